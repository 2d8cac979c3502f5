/*
 * Runs the console gateway without a window. The constructor wires the console session to the
 * event log, the outputs, the command summary and the link-state logger. start() checks the name
 * and target, reads the outputs file, may start the server behind the web front, then applies
 * outputs and inputs before it opens the link. Commands from outputs go to the same runner the
 * server's clients use, and every command or refusal line reaches the session's action report.
 * Once the link is lost, Opening and Reconnecting states only feed counters and a timed reminder
 * until the link is back.
 */
#include "gateway.h"

#include "accesslist.h"
#include "gatewaymetrics.h"
#include "gatewaynote.h"
#include "linktarget.h"
#include "startchecks.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHostInfo>
#include <QRegularExpression>
#include <QLoggingCategory>

#include <functional>

Q_LOGGING_CATEGORY(lcGateway, "kavrel.gateway", QtInfoMsg)

Gateway::Gateway(Options options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_server(m_session)
    , m_web(m_server)
    , m_inputs(m_session, m_server.runner(), m_outputs)
{
    // The metrics text is built anew on each call, from the gateway's live state at that moment.
    m_web.setMetrics([this] { return GatewayMetrics::exposition(*this); });
    // With reconnect on, a lost link goes to Reconnecting, which linkStateChanged turns into one
    // down period instead of a line per attempt.
    m_session.setReconnect(true);
    // A service may start before its serial server or adapter is there.
    m_session.setRetryFirstOpen(true);
    // The outputs and the event log are attached here, before start(), so they already see the
    // session's first state change.
    m_outputs.attach(&m_session);
    m_log.attach(&m_session);
    // The message names the event log itself.
    connect(&m_log, &EventLog::writeFailed, this, [](const QString &message) {
        qCWarning(lcGateway).noquote() << message;
    });

    // Every state change passes through linkStateChanged, which also writes the holder note and
    // updates the service status.
    connect(&m_session, &ConsoleSession::stateChanged, this, &Gateway::linkStateChanged);
    // Every command a client sends is the operator's: the event log keeps it.
    connect(&m_server, &ConsoleServer::commandRecorded, &m_commandLines, &RefusalSummary::take);
    // So is every command an output takes: the same queue, the same log.
    connect(&m_outputs, &OutputHub::commandReceived, this, &Gateway::runOutputCommand);
    // An output's refusal is counted under the Mqtt door, as runOutputCommand counts its own, and
    // then summarised with the other command lines.
    connect(&m_outputs, &OutputHub::commandRefused, this, [this](const QString &what) {
        m_server.runner().tally().count(CommandTally::Door::Mqtt, CommandTally::Result::Refused);
        m_commandLines.take(what);
    });
    // Every summarised line, refusal or not, goes to the session's action report; only refusals
    // are also logged here.
    connect(&m_commandLines, &RefusalSummary::line, this, [this](const QString &text, bool refusal) {
        m_session.reportAction(text);
        if (refusal)
            qCInfo(lcGateway).noquote() << text;
    });
    // The timer only runs during a down period: linkStateChanged starts it on Reconnecting and
    // stops it on any state other than Opening.
    m_downReminder.setInterval(DownReminderMs);
    connect(&m_downReminder, &QTimer::timeout, this, &Gateway::remindLinkDown);
    // Only the start of a silence is logged; its end passes without a line.
    connect(&m_session, &ConsoleSession::silenceChanged, this, [this](bool silent) {
        if (silent)
            qCInfo(lcGateway).noquote() << QStringLiteral("link: no answer from the console on %1")
                                               .arg(m_session.targetName());
    });
    // A state that comes with an error text is logged as a warning, with the error after the
    // state's name.
    connect(&m_outputs, &OutputHub::outputStateChanged, this,
            [](const QString &label, Output::State state, const QString &error) {
                const QString line = QStringLiteral("output %1: %2").arg(label, Output::stateName(state));
                if (error.isEmpty())
                    qCInfo(lcGateway).noquote() << line;
                else
                    qCWarning(lcGateway).noquote() << line + QStringLiteral(": ") + error;
            });
}

// The note is removed with the pid start() recorded, which is 0 after stop().
Gateway::~Gateway()
{
    GatewayNote::remove(m_notePath, m_note.pid);
    // Members are destroyed after this body, so the session and outputs are cut off from this
    // gateway's slots first, and nothing they emit while being destroyed reaches a half-destroyed
    // gateway.
    m_session.disconnect(this);
    m_outputs.disconnect(this);
}

// A missing file that was not named on the command line gives an empty config under the default
// name. A file that was named must exist and read cleanly. A non-empty --name then overrides
// whichever name the config holds.
std::optional<OutputsConfig> Gateway::readOutputs(QString *error) const
{
    std::optional<OutputsConfig> config;
    if (!m_options.outputsGiven && !QFileInfo::exists(m_options.outputsPath)) {
        config = OutputsConfig();
        config->name = OutputsConfig::defaultName();
    } else {
        config = OutputsConfigReader::readFile(m_options.outputsPath, error);
        if (!config)
            return std::nullopt;
    }
    if (!m_options.name.isEmpty())
        config->name = m_options.name;
    return config;
}

bool Gateway::start(QString *error)
{
    // The name is checked before anything else is read, so a bad --name fails even when the target
    // and files are fine.
    if (!m_options.name.isEmpty() && !OutputsConfig::isValidName(m_options.name)) {
        *error = QStringLiteral("--name: \"%1\" is not a name: 1 to 64 letters, digits, \".\", \"_\" or \"-\"")
                     .arg(m_options.name);
        return false;
    }
    QString why;
    // The parse error is reported under --port, the option the target comes from.
    const std::optional<LinkTarget> target = LinkTarget::parse(m_options.target, &why);
    if (!target) {
        *error = QStringLiteral("--port: ") + why;
        return false;
    }
    const std::optional<OutputsConfig> config = readOutputs(error);
    if (!config)
        return false;

    for (const QString &warning : config->warnings)
        qCWarning(lcGateway).noquote() << warning;
    // The summary looks for the file again: a missing, unnamed file reads as "no outputs file at"
    // rather than as zero outputs.
    const QString outputs = QFileInfo::exists(m_options.outputsPath)
        ? QStringLiteral("%1 output(s) from %2").arg(config->outputs.size()).arg(m_options.outputsPath)
        : QStringLiteral("no outputs file at %1").arg(m_options.outputsPath);
    qCInfo(lcGateway).noquote() << QStringLiteral("console %1 as \"%2\"; %3")
                                       .arg(target->text(), config->name, outputs);
    // Without listen addresses, no server is started, no access list or certificate is read and
    // the web front is never given to a server.
    if (!m_options.listen.isEmpty()) {
        ConsoleServer::Options server;
        server.listen = m_options.listen;
        server.maxClients = m_options.maxClients;
        server.certFile = m_options.tlsCert;
        server.keyFile = m_options.tlsKey;
        server.console = config->name;
        server.front = &m_web;
        QStringList refusals;
        QStringList warnings;
        // Refusals stop start() before any server is made; warnings are only logged.
        StartChecks::checkFiles(m_options.accessPath, m_options.tlsCert, m_options.tlsKey, &refusals, &warnings);
        for (const QString &warning : std::as_const(warnings))
            qCWarning(lcGateway).noquote() << warning;
        if (!refusals.isEmpty()) {
            *error = refusals.join(QStringLiteral("; "));
            return false;
        }
        QString advertisedHost;
        QString unusedPort;
        QString unusedError;
        // A --advertise that does not split leaves the web service's host unset; only the host
        // part is used here, the port is ignored.
        if (ListenAddress::split(m_options.advertise, &advertisedHost, &unusedPort, &unusedError))
            m_web.setAdvertisedHost(advertisedHost);
        if (!m_options.accessPath.isEmpty()) {
            // A bad access list fails start() with its reader's error under the --access prefix.
            server.access = AccessList::readFile(m_options.accessPath, error);
            if (!server.access) {
                error->prepend(QStringLiteral("--access: "));
                return false;
            }
        }
        if (!m_server.start(server, error))
            return false;
    }
    // Where clients attach, on the broker (state/server); none: cleared.
    // The hub keeps it for the outputs a reload makes.
    const QString url = m_server.url();
    m_outputs.setServiceFact(ServiceFact::Server,
                             advertisedUrl(url.section(QLatin1String("://"), 0, 0), m_options.listen, m_options.advertise));
    m_outputs.apply(*config, m_options.outputsPath);
    m_inputs.apply(config->inputs, config->name);
    // The note is filled before the session starts, and its non-zero pid is what lets the first
    // Linked state write it.
    m_note = {target->text(), config->name, m_server.url(), QCoreApplication::applicationPid()};
    m_session.start(target->text());
    // The ready notice comes after the session has been started, with the status line of that
    // moment.
    m_notifier.ready(statusLine());
    return true;
}

namespace {

// HOST[:PORT] as --advertise takes it; port 0 when left out.
bool splitHostPort(const QString &text, QString *host, int *port)
{
    // A null port text leaves *port at 0, meaning "not given". Any other port text must be a whole
    // number from 1 to 65535.
    QString portText;
    QString unused;
    if (!ListenAddress::split(text, host, &portText, &unused))
        return false;
    *port = 0;
    if (portText.isNull())
        return true;
    bool ok = false;
    *port = portText.toInt(&ok);
    return ok && *port >= 1 && *port <= 65535;
}

QString urlHost(const QString &host)
{
    return host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
}

} // namespace

bool Gateway::isAdvertisable(const QString &text, QString *error)
{
    // Letters, digits, ".", "_", ":" and "-", 1 to 253 of them; the colon lets IPv6 literals
    // through.
    static const QRegularExpression hostName(QStringLiteral("^[A-Za-z0-9._:-]{1,253}$"));
    QString host;
    int port = 0;
    if (!splitHostPort(text, &host, &port) || !hostName.match(host).hasMatch()) {
        *error = QStringLiteral("\"%1\" is not HOST[:PORT] (a name or address, a port 1 to 65535)").arg(text);
        return false;
    }
    return true;
}

QString Gateway::advertisedUrl(const QString &scheme, const QList<ListenAddress> &listen, const QString &advertise)
{
    if (listen.isEmpty())
        return QString();
    const ListenAddress &first = listen.first();
    QString host;
    int port = 0;
    if (advertise.isEmpty() || !splitHostPort(advertise, &host, &port)) {
        const QHostAddress &a = first.address;
        const bool wildcard = a == QHostAddress::Any || a == QHostAddress::AnyIPv4 || a == QHostAddress::AnyIPv6
            || a == QHostAddress(QStringLiteral("::"));
        host = wildcard ? QHostInfo::localHostName() : a.toString();
    }
    if (port == 0)
        port = first.port;
    return QStringLiteral("%1://%2:%3").arg(scheme, urlHost(host)).arg(port);
}

// While the console is unlinked, the command is refused at once, counted, summarised, and answered
// with the reason and an empty object. Otherwise it joins the server's runner queue, and the
// callback counts it as done or failed, reports it to the session and answers with the runner's
// error and read values.
void Gateway::runOutputCommand(const QString &label, const ConsoleCommand &command, const MqttCommands::Reply &reply)
{
    const QString what = label + QStringLiteral(": ") + command.describe();
    if (!m_session.isLinked()) {
        const QString reason = QStringLiteral("console not linked");
        m_server.runner().tally().count(CommandTally::Door::Mqtt, CommandTally::Result::Refused);
        m_commandLines.take(what + QStringLiteral(": refused: ") + reason);
        reply(reason, {});
        return;
    }
    m_server.runner().submit(command, [this, what, reply](const QString &error, const QJsonObject &read) {
        m_server.runner().tally().countDone(CommandTally::Door::Mqtt, !error.isEmpty());
        m_session.reportAction(error.isEmpty() ? what : what + QStringLiteral(": failed: ") + error);
        reply(error, read);
    });
}

// A file that cannot be read leaves the running outputs and inputs as they are; the link is never
// touched.
void Gateway::reload()
{
    QString error;
    const std::optional<OutputsConfig> config = readOutputs(&error);
    if (!config) {
        qCWarning(lcGateway).noquote() << QStringLiteral("reload: %1; the running outputs stay").arg(error);
        return;
    }
    for (const QString &warning : config->warnings)
        qCWarning(lcGateway).noquote() << warning;
    m_outputs.apply(*config, m_options.outputsPath);
    m_inputs.apply(config->inputs, config->name);
    qCInfo(lcGateway).noquote() << QStringLiteral("reload: %1 output(s) from %2")
                                       .arg(config->outputs.size())
                                       .arg(m_options.outputsPath);
}

// Files with an empty path are skipped. A file that reads well adds its warnings and then "PATH:
// ok". One that fails adds only its reader's error and sets *ok to false, and the files after it
// are still checked.
QStringList Gateway::check(const CheckedFiles &files, bool *ok)
{
    QStringList lines;
    *ok = true;
    // One row per kind of file: the path given and its reader.
    const struct
    {
        QString path;
        std::function<bool(const QString &, QString *, QStringList *)> read;
    } rows[] = {
        {files.outputsPath,
         [](const QString &path, QString *error, QStringList *warnings) {
             const std::optional<OutputsConfig> config = OutputsConfigReader::readFile(path, error);
             if (config)
                 *warnings = config->warnings;
             return config.has_value();
         }},
        {files.accessPath,
         [](const QString &path, QString *error, QStringList *) {
             *error = StartChecks::whyUntrusted(path);
             // An access file the start checks do not accept is never parsed; its reason becomes
             // the error.
             return error->isEmpty() && AccessList::readFile(path, error).has_value();
         }},
    };
    for (const auto &row : rows) {
        if (row.path.isEmpty())
            continue;
        QString error;
        QStringList warnings;
        if (row.read(row.path, &error, &warnings)) {
            lines << warnings << row.path + QStringLiteral(": ok");
        } else {
            lines << error;
            *ok = false;
        }
    }
    return lines;
}

// Inputs are cleared before the server whose command queue they feed, then the link and the
// outputs end.
void Gateway::stop(const QString &why)
{
    qCInfo(lcGateway).noquote() << QStringLiteral("stopping: ") + why;
    m_notifier.stopping(QStringLiteral("stopping: ") + why);
    m_inputs.clear();
    m_server.stop();
    m_session.stop();
    m_outputs.clear();
    GatewayNote::remove(m_notePath, m_note.pid);
    m_notePath.clear();
    // Clearing the note zeroes its pid, so a later Linked state writes no note and the destructor
    // removes none.
    m_note = {};
}

// A line when the link's state changes; attempts to reconnect while it is
// down are counted and named in a reminder now and then, so a console that
// is off for a day leaves a few lines in the journal, not thousands.
void Gateway::linkStateChanged(ConsoleSession::State state, const QString &detail)
{
    // Written at most once per start: only while no note path is held and start() has set the pid.
    if (state == ConsoleSession::State::Linked && m_notePath.isEmpty() && m_note.pid != 0)
        m_notePath = GatewayNote::write(m_note);
    // systemd only hears of a change of state; the same state reported again with a new detail
    // sends nothing.
    if (state != m_toldState) {
        m_toldState = state;
        m_notifier.status(statusLine());
    }
    // During a down period, Opening and Reconnecting log nothing; each Reconnecting counts one
    // failed attempt, and a non-empty detail is kept for the reminder.
    if (m_linkDown && (state == ConsoleSession::State::Opening || state == ConsoleSession::State::Reconnecting)) {
        // Each failed attempt schedules the next one.
        if (state == ConsoleSession::State::Reconnecting)
            ++m_attempts;
        if (!detail.isEmpty())
            m_lastDetail = detail;
        return;
    }
    const QString name = OutputEvents::linkState(state, detail);
    QString line = QStringLiteral("link: ") + name;
    if (state == ConsoleSession::State::Opening || state == ConsoleSession::State::Linked)
        line += QLatin1Char(' ') + m_session.targetName();
    if (!detail.isEmpty())
        line += QStringLiteral(": ") + detail;
    // The line that ends a down period says since when the link was down and how many attempts
    // failed.
    if (state == ConsoleSession::State::Linked && m_linkDown)
        line += QStringLiteral(" (down since %1, %2 failed attempt(s))")
                    .arg(m_downSince.toString(Qt::ISODate))
                    .arg(m_attempts);

    // A Reconnecting that reaches here starts a down period: the time, a zero count and the
    // reminder timer. Opening leaves the flag as it is; any other state ends the period.
    if (state == ConsoleSession::State::Reconnecting) {
        m_linkDown = true;
        m_downSince = QDateTime::currentDateTime();
        m_attempts = 0;
        m_lastDetail = detail;
        m_downReminder.start();
    } else if (state != ConsoleSession::State::Opening) {
        m_linkDown = false;
        m_downReminder.stop();
    }

    // A loss, or any state that comes with a detail, is a warning; the rest are info.
    if (state == ConsoleSession::State::Reconnecting || !detail.isEmpty())
        qCWarning(lcGateway).noquote() << line;
    else
        qCInfo(lcGateway).noquote() << line;
}

// systemd's one status line: the console and its link's state.
QString Gateway::statusLine() const
{
    // The console's name and the link's state as OutputEvents names it, with its detail.
    return QStringLiteral("%1: link %2").arg(m_outputs.name(), OutputEvents::linkState(m_session.state(), m_session.detail()));
}

void Gateway::remindLinkDown()
{
    // Repeated each timer interval while the link stays down, with the attempt count so far and
    // the last detail seen.
    QString line = QStringLiteral("link: still down since %1 (%2 failed attempt(s) to reconnect to %3)")
                       .arg(m_downSince.toString(Qt::ISODate))
                       .arg(m_attempts)
                       .arg(m_session.targetName());
    if (!m_lastDetail.isEmpty())
        line += QStringLiteral("; last: ") + m_lastDetail;
    qCWarning(lcGateway).noquote() << line;
}
