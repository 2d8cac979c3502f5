#pragma once

#include "outputrules.h"
#include "tslconfig.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

// The outputs file as plain values: the console's name and one entry per
// output. Reading it (strictly) is OutputsConfigReader's job.

struct OutputConfig
{
    enum class Type { Udp, Osc, Http, Mqtt, Tsl };

    Type type = Type::Udp;
    QString host;            // udp, osc, mqtt, tsl
    quint16 port = 0;
    QString url;             // http: the target, or the GET template for every passed event
    bool get = false;        // http: GET of the URL instead of a POST of the event
    QString caFile;          // http, mqtt: extra certificate authorities (PEM)
    bool tls = false;        // mqtt
    QString username;        // mqtt
    QByteArray password;     // mqtt: read from the file, the environment or the config; never shown
    int qos = 1;             // mqtt
    QString topicPrefix;     // mqtt: empty for "kavrel/<name>"
    int repeatSeconds = 0;   // osc: every state message again this often; 0: never
    bool commands = false;   // mqtt: takes commands on <prefix>/command and <prefix>/set/...
    bool homeAssistant = false; // mqtt: Home Assistant discovery
    QString discoveryPrefix; // mqtt: empty for "homeassistant"
    QList<OutputRule> rules; // empty: every event (all but udp and tsl)
    TslConfig tsl;           // tsl: version, transport, displays

    // "udp 127.0.0.1:3310", "http http://host/path", "tsl 5.0 tcp 127.0.0.1:8900";
    // never holds a password.
    QString label() const;
    static QString typeName(Type type);
    // Passed on at all, by the rules (tsl: the events its lamps follow).
    bool passes(const OutputEvent &e) const;

    bool operator==(const OutputConfig &) const = default;
};

// One input: where it takes messages from and what its senders may do.
struct InputConfig
{
    enum class Type { Osc, Emberplus };
    using Subnet = QPair<QHostAddress, int>;

    static constexpr const char *DefaultAddress = "127.0.0.1";

    Type type = Type::Osc;
    quint16 port = 0;
    QString address = QLatin1String(DefaultAddress); // the local address to bind
    QList<Subnet> allow;     // the senders taken; the reader fills in loopback when none is given
    bool operate = false;    // false: watch, runs no command

    // "osc 127.0.0.1:9010", "emberplus 127.0.0.1:9000".
    QString label() const;
    static QString typeName(Type type);
    static QList<Subnet> loopback();
    // Whether a sender is among allow; an IPv4-mapped IPv6 sender matches
    // its IPv4 entry.
    bool allows(const QHostAddress &sender) const;

    bool operator==(const InputConfig &) const = default;
};

struct OutputsConfig
{
    QString name;                 // the console's name in topics, addresses and event bodies
    QList<OutputConfig> outputs;
    QList<InputConfig> inputs;
    QStringList warnings;         // things that work but should not stay so (a password readable by others)

    bool operator==(const OutputsConfig &) const = default;

    // ~/.config/Kavrel/outputs.json, or its place under $XDG_CONFIG_HOME.
    static QString defaultPath();
    // A name fit for topics and addresses when none is configured: the
    // host's name, reduced to the characters a name may hold.
    static QString defaultName();
    static bool isValidName(const QString &name);
};

namespace OutputsConfigReader {

inline constexpr qint64 MaxFileBytes = 1 << 20;

// Reads and checks the file; on failure *error says what and where
// ("outputs[1].port: 0 is not a whole number from 1 to 65535"), naming the file.
std::optional<OutputsConfig> readFile(const QString &path, QString *error);

// The same for text already read. filePermissions (QFileDevice::Permissions
// as an int, -1 unknown) decides the warning about a readable password.
std::optional<OutputsConfig> parse(const QByteArray &text, QString *error, int filePermissions = -1);

} // namespace OutputsConfigReader
