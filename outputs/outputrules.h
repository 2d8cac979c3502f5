#pragma once

#include "outputevent.h"

#include <QString>

#include <optional>

// Which events an output passes on, and the texts it makes of them. Plain
// values and functions, no I/O.

struct OutputRule
{
    QString event;                 // an event name of the outputs' table
    std::optional<QString> state;  // none: every state
    std::optional<int> channel;    // none: every channel
    QString text;                  // the datagram (udp) or the URL (http GET); may hold placeholders

    bool matches(const OutputEvent &e) const;
    bool operator==(const OutputRule &) const = default;
};

// Texts with placeholders: {name} (the console's name), {event}, {state},
// {channel}, {text}, {value} and {time}; "{{" and "}}" stand for a brace.
namespace TextTemplate {

enum class Escape { None, Url };

// False, with the reason in *error, for an unknown placeholder, one the
// event never fills (event given), or an unclosed brace.
bool check(const QString &text, const EventInfo *event, QString *error);

// The text with every placeholder replaced; a field the event does not
// carry becomes empty. Url: the values are percent-encoded.
QString expand(const QString &text, const OutputEvent &e, const QString &console, Escape escape = Escape::None);

} // namespace TextTemplate
