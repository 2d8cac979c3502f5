#include "linktarget.h"

#include <QDir>
#include <QFileInfo>

namespace {

bool fail(QString *error, const QString &message)
{
    if (error)
        *error = message;
    return false;
}

// HOST:PORT, with [v6-address]:PORT for IPv6.
bool parseHostPort(const QString &rest, const QString &target, LinkTarget *out, QString *error)
{
    QString host;
    QString port;
    if (rest.startsWith(QLatin1Char('['))) {
        const qsizetype close = rest.indexOf(QLatin1Char(']'));
        if (close < 0)
            return fail(error, QStringLiteral("%1: unclosed [ in the address").arg(target));
        host = rest.mid(1, close - 1);
        const QString after = rest.mid(close + 1);
        if (!after.startsWith(QLatin1Char(':')))
            return fail(error, QStringLiteral("%1: no port number").arg(target));
        port = after.mid(1);
    } else {
        const qsizetype colon = rest.lastIndexOf(QLatin1Char(':'));
        if (colon < 0)
            return fail(error, QStringLiteral("%1: no port number (write HOST:PORT)").arg(target));
        host = rest.left(colon);
        port = rest.mid(colon + 1);
    }
    if (host.isEmpty())
        return fail(error, QStringLiteral("%1: no host").arg(target));
    if (host.contains(QLatin1Char('/')) || host.contains(QLatin1Char(' ')))
        return fail(error, QStringLiteral("%1: not a host name").arg(target));
    if (port.isEmpty())
        return fail(error, QStringLiteral("%1: no port number").arg(target));
    bool ok = false;
    const uint number = port.toUInt(&ok, 10);
    if (!ok || number < 1 || number > 65535)
        return fail(error, QStringLiteral("%1: port number out of range (1 to 65535)").arg(target));
    out->host = host;
    out->port = quint16(number);
    return true;
}

} // namespace

std::optional<LinkTarget> LinkTarget::parse(const QString &text, QString *error)
{
    const QString target = text.trimmed();
    if (target.isEmpty()) {
        fail(error, QStringLiteral("no port given"));
        return std::nullopt;
    }

    LinkTarget out;
    const qsizetype scheme = target.indexOf(QLatin1String("://"));
    if (scheme >= 0) {
        const QString name = target.left(scheme).toLower();
        if (name == QLatin1String("tcp"))
            out.kind = Kind::Tcp;
        else if (name == QLatin1String("rfc2217"))
            out.kind = Kind::Rfc2217;
        else {
            fail(error, QStringLiteral("%1: unknown kind of port (use a device path, tcp://HOST:PORT "
                                       "or rfc2217://HOST:PORT)").arg(target));
            return std::nullopt;
        }
        if (!parseHostPort(target.mid(scheme + 3), target, &out, error))
            return std::nullopt;
        return out;
    }

    QString path = target;
    if (QDir::isRelativePath(path)) {
        const QFileInfo here(QDir::current(), path);
        if (!path.contains(QLatin1Char('/')) && !here.exists()
            && QFileInfo::exists(QStringLiteral("/dev/") + path)) {
            path = QStringLiteral("/dev/") + path;
        } else {
            path = here.absoluteFilePath();
        }
    }
    out.path = QDir::cleanPath(path);
    return out;
}

QString LinkTarget::text() const
{
    switch (kind) {
    case Kind::Serial:
        return path;
    case Kind::Tcp:
        return QStringLiteral("tcp://") + displayName();
    case Kind::Rfc2217:
        return QStringLiteral("rfc2217://") + displayName();
    }
    return path;
}

QString LinkTarget::displayName() const
{
    if (kind == Kind::Serial)
        return path.startsWith(QLatin1String("/dev/")) ? path.mid(5) : path;
    const QString shownHost = host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    return shownHost + QLatin1Char(':') + QString::number(port);
}
