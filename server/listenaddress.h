#pragma once

#include <QHostAddress>
#include <QString>

#include <optional>

// Where the server listens: "127.0.0.1", "127.0.0.1:7411", "[::1]:7411",
// "::1". The address is a numeric one; the port defaults to DefaultPort.
struct ListenAddress
{
    static constexpr quint16 DefaultPort = 7411;

    QHostAddress address;
    quint16 port = DefaultPort;

    static std::optional<ListenAddress> parse(const QString &text, QString *error);
    // "host", "host:7411", "[::1]:7411", "::1" split into host and port
    // text (null when left out), before either is checked; false, with
    // *error, when the brackets or the colon are out of place.
    static bool split(const QString &text, QString *host, QString *port, QString *error);
    bool isLoopback() const { return address.isLoopback(); }
    // "127.0.0.1:7411", "[::1]:7411": how a URL names it.
    QString hostPort() const;
};
