#pragma once

#include "consolecommand.h"

#include <QByteArray>
#include <QList>
#include <QString>

// One OSC message as the input reads it, and what it asks for: a plain
// value, no I/O. The part of the address after /kavrel/<name>/ is a command
// path (commands/commandpath.h), so every check and refusal text is the
// command table's; /kavrel/<name>/state asks for the lamps.
struct OscArgument
{
    char type = 0;      // OSC type tag: i h f d T F s S, or another one the input refuses
    qint64 whole = 0;   // i, h
    double real = 0;    // f, d
    QString text;       // s, S
};

struct OscRequest
{
    enum class Kind {
        Command,  // run command
        Release,  // a button let go: a no-value command with an off value; nothing is sent
        State,    // answer the sender with every state message
        Refused,  // malformed: error says why
    };

    Kind kind = Kind::Refused;
    ConsoleCommand command;
    QString error;

    // The OSC time tag "immediately": a message on its own, or a bundle to
    // run at once.
    static constexpr quint64 Immediately = 1;

    // timeTag: the bundle's, as its 64 bits (seconds since 1900 above,
    // fractions below). Only bundles for "immediately" are run: one timed
    // for another moment is refused, not run early or late.
    static OscRequest parse(const QByteArray &address, const QList<OscArgument> &arguments, const QString &console,
                            quint64 timeTag = Immediately);
};
