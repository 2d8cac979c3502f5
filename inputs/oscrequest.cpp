/*
 * Turns one OSC message's address and arguments into a request: a refusal with its reason, a state
 * query, a button release or a console command. parse checks, in this order, the time tag, this
 * console's address prefix, the number of arguments and the state address. It then reads an
 * optional switch value and lets CommandPath map the rest of the path to a command.
 */
#include "oscrequest.h"

#include "commandpath.h"

namespace {

// Builds a request that carries only a reason; every other field keeps its default.
OscRequest refused(const QString &why)
{
    OscRequest r;
    r.error = why;
    return r;
}

// A switch value as surfaces send it: 0 or 1 as a whole number or a real,
// true or false, "on", "off" and their kin as text. Nothing, with *error,
// for anything else.
std::optional<bool> switchOf(const OscArgument &a, QString *error)
{
    switch (a.type) {
    // Whole and real numbers must be exactly 0 or 1; a value such as 2 or 0.5 is refused rather
    // than rounded.
    case 'i':
    case 'h':
        if (a.whole == 0 || a.whole == 1)
            return a.whole == 1;
        *error = QStringLiteral("value %1 is neither 0 nor 1").arg(a.whole);
        return std::nullopt;
    case 'f':
    case 'd':
        if (a.real == 0.0 || a.real == 1.0)
            return a.real == 1.0;
        *error = QStringLiteral("value %1 is neither 0.0 nor 1.0").arg(a.real);
        return std::nullopt;
    case 'T':
        return true;
    case 'F':
        return false;
    case 's':
    case 'S':
        if (const std::optional<bool> on = CommandPath::switchValue(a.text))
            return on;
        *error = QStringLiteral("value \"%1\" is not on or off").arg(a.text.left(64));
        return std::nullopt;
    default:
        *error = QStringLiteral("a value of OSC type '%1' is not on or off").arg(QLatin1Char(a.type));
        return std::nullopt;
    }
}

} // namespace

OscRequest OscRequest::parse(const QByteArray &address, const QList<OscArgument> &arguments, const QString &console,
                             quint64 timeTag)
{
    if (timeTag != Immediately)
        return refused(QStringLiteral("a bundle timed for a moment other than \"immediately\" is not run; "
                                      "send it untimed"));
    // For console "a" the prefix is "/kavrel/a/", and a message to "/kavrel/a/state" leaves the
    // path "state".
    const QByteArray prefix = "/kavrel/" + console.toUtf8() + '/';
    if (!address.startsWith(prefix))
        return refused(QStringLiteral("unknown address %1 (this console's start with %2)")
                           .arg(QString::fromUtf8(address.left(128)), QString::fromUtf8(prefix)));
    const QString path = QString::fromUtf8(address.mid(prefix.size()));
    if (arguments.size() > 1)
        return refused(QStringLiteral("%1 takes at most one value, not %2").arg(path).arg(arguments.size()));

    if (path == QLatin1String("state")) {
        if (!arguments.isEmpty())
            return refused(QStringLiteral("state takes no value"));
        OscRequest r;
        r.kind = Kind::State;
        return r;
    }

    std::optional<bool> on;
    if (!arguments.isEmpty()) {
        QString why;
        on = switchOf(arguments.first(), &why);
        if (!on)
            return refused(path + QStringLiteral(": ") + why);
    }
    // A no-value command takes an on or none; off is a button let go.
    const bool release = on && !*on && !CommandPath::takesValue(path);
    if (!CommandPath::takesValue(path))
        on.reset();

    OscRequest r;
    // fromPath fills r.error when it fails, so returning r gives a refusal with CommandPath's
    // reason; on success any text it may have set is cleared.
    std::optional<ConsoleCommand> command = CommandPath::fromPath(path, on, &r.error);
    if (!command)
        return r;
    r.error.clear();
    r.kind = release ? Kind::Release : Kind::Command;
    r.command = std::move(*command);
    return r;
}
