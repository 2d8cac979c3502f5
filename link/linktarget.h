#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

// Where the console is: a serial device, or a serial server on the network
// reached by raw TCP or by Telnet with the COM port option (RFC 2217). One
// string names it everywhere: on the command line, in the port box and in
// the remembered settings.
struct LinkTarget
{
    enum class Kind { Serial, Tcp, Rfc2217 };

    Kind kind = Kind::Serial;
    QString path;   // Serial: an absolute device path
    QString host;   // Tcp, Rfc2217
    quint16 port = 0;

    // A device path (relative ones are taken from the working directory; a
    // bare name such as "ttyUSB0" that is not there means /dev/ttyUSB0),
    // tcp://HOST:PORT or rfc2217://HOST:PORT. On failure *error says why
    // in words for the status bar.
    static std::optional<LinkTarget> parse(const QString &text, QString *error = nullptr);

    bool isNetwork() const { return kind != Kind::Serial; }
    // The string parse() takes back, e.g. "/dev/ttyUSB0" or "tcp://studio-b:2001".
    QString text() const;
    // What messages call it: "ttyUSB0", "studio-b:2001".
    QString displayName() const;

    bool operator==(const LinkTarget &) const = default;
};
