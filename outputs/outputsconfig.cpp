/*
 * Gives output and input entries their display labels and event or sender filters, and supplies
 * the outputs file's default location and console name. Labels bracket IPv6 hosts; passes picks
 * events per output type; allows tests a sender against subnets; defaultName derives a name that
 * isValidName accepts from the host name.
 */
#include "outputsconfig.h"

#include <QDir>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSysInfo>

#include <algorithm>

QString OutputConfig::typeName(Type type)
{
    switch (type) {
    case Type::Udp: return QStringLiteral("udp");
    case Type::Osc: return QStringLiteral("osc");
    case Type::Http: return QStringLiteral("http");
    case Type::Mqtt: return QStringLiteral("mqtt");
    case Type::Tsl: return QStringLiteral("tsl");
    }
    return QString();
}

QString OutputConfig::label() const
{
    if (type == Type::Http)
        return typeName(type) + QLatin1Char(' ') + (get ? QStringLiteral("GET ") : QString()) + url;
    // A host with a colon is IPv6 and gets brackets so the port stays readable: "::1" with 9000
    // gives "[::1]:9000".
    const QString where = host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]:%2").arg(host).arg(port)
                                                          : QStringLiteral("%1:%2").arg(host).arg(port);
    if (type == Type::Mqtt && tls)
        return QStringLiteral("mqtt (TLS) ") + where;
    if (type == Type::Tsl)
        return QStringLiteral("tsl %1 %2 ").arg(TslConfig::versionName(tsl.version),
                                                 tsl.tcp ? QStringLiteral("tcp") : QStringLiteral("udp")) + where;
    return typeName(type) + QLatin1Char(' ') + where;
}

bool OutputConfig::passes(const OutputEvent &e) const
{
    if (type == Type::Tsl)
        return tsl.drives(e.info);
    // With no rules, every event passes except on udp, which sends nothing until a rule names an
    // event.
    if (rules.isEmpty())
        return type != Type::Udp;
    return std::any_of(rules.cbegin(), rules.cend(), [&](const OutputRule &r) { return r.matches(e); });
}

QString InputConfig::typeName(Type type)
{
    switch (type) {
    case Type::Osc: return QStringLiteral("osc");
    case Type::Emberplus: return QStringLiteral("emberplus");
    }
    return QString();
}

QString InputConfig::label() const
{
    const QString where = address.contains(QLatin1Char(':')) ? QStringLiteral("[%1]:%2").arg(address).arg(port)
                                                             : QStringLiteral("%1:%2").arg(address).arg(port);
    return typeName(type) + QLatin1Char(' ') + where;
}

QList<InputConfig::Subnet> InputConfig::loopback()
{
    return {QHostAddress::parseSubnet(QStringLiteral("127.0.0.0/8")), QHostAddress::parseSubnet(QStringLiteral("::1/128"))};
}

bool InputConfig::allows(const QHostAddress &sender) const
{
    QHostAddress plain = sender;
    bool mapped = false;
    const quint32 v4 = sender.toIPv4Address(&mapped);
    if (mapped && sender.protocol() == QAbstractSocket::IPv6Protocol)
        plain = QHostAddress(v4);
    plain.setScopeId(QString());
    return std::any_of(allow.cbegin(), allow.cend(), [&](const Subnet &s) { return plain.isInSubnet(s); });
}

QString OutputsConfig::defaultPath()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QStringLiteral("Kavrel/outputs.json"));
}

bool OutputsConfig::isValidName(const QString &name)
{
    static const QRegularExpression valid(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._-]{0,63}$"));
    return valid.match(name).hasMatch();
}

QString OutputsConfig::defaultName()
{
    // Only the first label of the host name is kept and each other character becomes "-": "my
    // host.local" gives "my-host"; a result that still fails isValidName, such as an empty one,
    // falls back to "kavrel".
    QString name = QSysInfo::machineHostName().section(QLatin1Char('.'), 0, 0);
    name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9._-]")), QStringLiteral("-"));
    name = name.left(64);
    return isValidName(name) ? name : QStringLiteral("kavrel");
}
