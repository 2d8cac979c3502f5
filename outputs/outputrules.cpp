/*
 * Decides whether an output rule fits an event, and turns template texts into strings.
 * OutputRule::matches compares the event's name and any state or channel the rule pins. In
 * TextTemplate, walk splits a text into literal pieces and brace-delimited words. check uses it to
 * test each word against the known fields and, when an event is given, against what that event
 * carries; expand uses it to append the literals and each field's value.
 */
#include "outputrules.h"

#include <QUrl>

bool OutputRule::matches(const OutputEvent &e) const
{
    // Every constraint must hold: the name always, state and channel only when the rule sets them,
    // so a rule with neither matches each event of that name.
    if (e.name() != event)
        return false;
    if (state && *state != e.state)
        return false;
    if (channel && *channel != e.channel)
        return false;
    return true;
}

namespace TextTemplate {

namespace {

enum class Field { Name, Event, State, Channel, Text, Value, Time, Unknown };

// Exact, case-sensitive comparison; any other word, including the empty word of "{}", is Unknown.
Field field(QStringView word)
{
    if (word == QLatin1String("name"))
        return Field::Name;
    if (word == QLatin1String("event"))
        return Field::Event;
    if (word == QLatin1String("state"))
        return Field::State;
    if (word == QLatin1String("channel"))
        return Field::Channel;
    if (word == QLatin1String("text"))
        return Field::Text;
    if (word == QLatin1String("value"))
        return Field::Value;
    if (word == QLatin1String("time"))
        return Field::Time;
    return Field::Unknown;
}

bool carries(Field f, const EventInfo &event)
{
    // Whether this kind of event can ever fill the field: state only when it has states, while
    // channel, text and value follow the event table; name, event and time always can.
    switch (f) {
    case Field::State:
        return !OutputEvents::statesOf(event).isEmpty();
    case Field::Channel:
        return OutputEvents::hasChannel(event);
    case Field::Text:
        return OutputEvents::hasText(event);
    case Field::Value:
        return OutputEvents::hasValue(event);
    case Field::Name:
    case Field::Event:
    case Field::Time:
        return true;
    case Field::Unknown:
        break;
    }
    return false;
}

QString valueOf(Field f, const OutputEvent &e, const QString &console)
{
    switch (f) {
    case Field::Name:
        return console;
    case Field::Event:
        return QString(e.name());
    case Field::State:
        return e.state;
    case Field::Channel:
        // A negative channel or value means the event has none, so the placeholder expands to
        // nothing rather than "-1".
        return e.channel >= 0 ? QString::number(e.channel) : QString();
    case Field::Text:
        return e.text;
    case Field::Value:
        return e.value >= 0 ? QString::number(e.value) : QString();
    case Field::Time:
        return e.time.toString(Qt::ISODateWithMs);
    case Field::Unknown:
        break;
    }
    return QString();
}

// Walks the text: literal pieces and placeholders in order. Returns false
// with the reason at the first mistake.
template <typename Literal, typename Placeholder>
bool walk(const QString &text, Literal literal, Placeholder placeholder, QString *error)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        const QChar c = text.at(i);
        // A doubled brace is one literal brace, and a lone "}" is kept as a literal too; only a
        // lone "{" opens a placeholder.
        if (c == QLatin1Char('{') || c == QLatin1Char('}')) {
            if (i + 1 < n && text.at(i + 1) == c) {
                literal(QStringView(text).mid(i, 1));
                i += 2;
                continue;
            }
            if (c == QLatin1Char('}')) {
                literal(QStringView(text).mid(i, 1));
                ++i;
                continue;
            }
            // The word runs to the first "}" after the opening brace, so "{na{me}" gives the word
            // "na{me", which check rejects as unknown.
            const qsizetype close = text.indexOf(QLatin1Char('}'), i + 1);
            // The position is one-based: in "x{y" the brace sits at index 1 and is reported as
            // character 2.
            if (close < 0) {
                if (error)
                    *error = QStringLiteral("unclosed \"{\" at character %1").arg(i + 1);
                return false;
            }
            const QStringView word = QStringView(text).mid(i + 1, close - i - 1);
            if (!placeholder(word, error))
                return false;
            i = close + 1;
            continue;
        }
        qsizetype end = i;
        while (end < n && text.at(end) != QLatin1Char('{') && text.at(end) != QLatin1Char('}'))
            ++end;
        literal(QStringView(text).mid(i, end - i));
        i = end;
    }
    return true;
}

} // namespace

bool check(const QString &text, const EventInfo *event, QString *error)
{
    return walk(
        text, [](QStringView) {},
        [event](QStringView word, QString *why) {
            const Field f = field(word);
            if (f == Field::Unknown) {
                if (why)
                    *why = QStringLiteral("unknown placeholder \"{%1}\"").arg(word);
                return false;
            }
            if (event && !carries(f, *event)) {
                if (why)
                    *why = QStringLiteral("\"{%1}\" is never filled for %2").arg(word, QLatin1String(event->name));
                return false;
            }
            return true;
        },
        error);
}

QString expand(const QString &text, const OutputEvent &e, const QString &console, Escape escape)
{
    QString out;
    out.reserve(text.size() + 16);
    // The walk's result is ignored, so the text should already have passed check; an unknown word
    // expands to empty, and at an unclosed brace out keeps only what came before it.
    walk(
        text, [&out](QStringView piece) { out += piece; },
        [&](QStringView word, QString *) {
            const QString value = valueOf(field(word), e, console);
            // Only the filled values are percent-encoded, not the literal text, so a template's
            // own slashes and query marks stay as written.
            if (escape == Escape::Url)
                out += QString::fromLatin1(QUrl::toPercentEncoding(value));
            else
                out += value;
            return true;
        },
        nullptr);
    return out;
}

} // namespace TextTemplate
