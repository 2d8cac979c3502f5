// kavrel-gateway: a console's session and outputs as a service, without a
// desktop. One instance per console.

#include "gateway.h"
#include "helpoption.h"
#include "kavrelversion.h"
#include "language.h"
#include "listenaddress.h"
#include "outputsconfig.h"
#include "quitsignals.h"
#include "stdstreams.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QLoggingCategory>
#include <QThread>

#include <csignal>
#include <cstdio>

namespace {

// How long SIGUSR1 holds the event loop with --debug.
constexpr int HoldMs = 3000;

int usageError(const QString &message)
{
    std::fprintf(stderr, "kavrel-gateway: %s\n%s\n", qPrintable(message),
                 qPrintable(QCoreApplication::translate("kavrel-gateway", "Try kavrel-gateway --help.")));
    return 2;
}

const char *const Epilog = QT_TRANSLATE_NOOP(
    "kavrel-gateway", "\nSIGHUP reads the outputs file again (the link stays); SIGTERM and SIGINT end\n"
                      "the gateway cleanly; with --debug, SIGUSR1 holds its event loop for 3 s (to\n"
                      "try a watchdog). Without --outputs, the file is read from the user's\n"
                      "configuration folder if it is there.\n"
                      "\nWith --listen, other programs attach to the console through the gateway at\n"
                      "ws://ADDR:PORT/v1/console (kavrel://ADDR:PORT as their target). Without\n"
                      "--access only loopback addresses are allowed and every client operates.\n"
                      "\nExit status: 0 after SIGTERM or SIGINT; 2 for a bad option, outputs file,\n"
                      "access file, target or listen address, or a port in use. With --check: 0\n"
                      "when the file is good, 2 otherwise.\n");

} // namespace

int main(int argc, char *argv[])
{
    ProgramShell::ensureStandardDescriptors();
    const ProgramShell::LanguageChoice language = ProgramShell::takeLanguage(argc, argv);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kavrel-gateway"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KAVREL_VERSION));
    ProgramShell::installLanguage(language.code);
    if (!language.error.isEmpty())
        return usageError(language.error);

    QCommandLineParser parser;
    parser.setApplicationDescription(QCoreApplication::translate(
        "kavrel-gateway",
        "Runs a Kavrel console's link and its outputs (on-air lights, tally, playout fader start, MQTT) "
        "without a window."));
    const QCommandLineOption helpOption = ProgramShell::addHelpOption(parser);
    const QCommandLineOption versionOption = parser.addVersionOption();
    const QCommandLineOption portOption(
        QStringLiteral("port"),
        QCoreApplication::translate("kavrel-gateway",
                                    "The console: a device path, tcp://HOST:PORT or rfc2217://HOST:PORT."),
        QStringLiteral("TARGET"));
    const QCommandLineOption outputsOption(
        QStringLiteral("outputs"),
        QCoreApplication::translate("kavrel-gateway", "The outputs file (default: %1).")
            .arg(OutputsConfig::defaultPath()),
        QStringLiteral("FILE"));
    const QCommandLineOption nameOption(
        QStringLiteral("name"),
        QCoreApplication::translate("kavrel-gateway",
                                    "The console's name in topics and addresses, instead of the file's."),
        QStringLiteral("NAME"));
    const QCommandLineOption checkOption(
        QStringLiteral("check"),
        QCoreApplication::translate("kavrel-gateway", "Checks the outputs file FILE (and the --access file, if given) "
                                                      "and exits: prints \"FILE: ok\" or what is wrong, exit 0 or 2. "
                                                      "Starts nothing."),
        QStringLiteral("FILE"));
    const QCommandLineOption listenOption(
        QStringLiteral("listen"),
        QCoreApplication::translate("kavrel-gateway", "Serve the console to other programs at ADDR[:PORT] "
                                                      "(127.0.0.1, [::1]:7411; default port 7411). May be repeated."),
        QStringLiteral("ADDR[:PORT]"));
    const QCommandLineOption accessOption(
        QStringLiteral("access"),
        QCoreApplication::translate("kavrel-gateway",
                                    "Who may attach, with which role (a JSON file of tokens' SHA-256). "
                                    "Needed to listen on other addresses than loopback."),
        QStringLiteral("FILE"));
    const QCommandLineOption maxClientsOption(
        QStringLiteral("max-clients"),
        QCoreApplication::translate("kavrel-gateway", "At most N attached clients (default: %1).")
            .arg(ConsoleServer::DefaultMaxClients),
        QStringLiteral("N"));
    const QCommandLineOption tlsCertOption(
        QStringLiteral("tls-cert"),
        QCoreApplication::translate("kavrel-gateway", "Serve wss:// with this PEM certificate (with --tls-key)."),
        QStringLiteral("FILE"));
    const QCommandLineOption tlsKeyOption(
        QStringLiteral("tls-key"),
        QCoreApplication::translate("kavrel-gateway", "The certificate's PEM private key, unencrypted."),
        QStringLiteral("FILE"));
    const QCommandLineOption advertiseOption(
        QStringLiteral("advertise"),
        QCoreApplication::translate("kavrel-gateway", "Tell clients (on MQTT, state/server) to attach at HOST[:PORT] "
                                                      "instead of the listen address (NAT, containers)."),
        QStringLiteral("HOST[:PORT]"));
    parser.addOption(portOption);
    parser.addOption(outputsOption);
    parser.addOption(nameOption);
    const QCommandLineOption debugOption(QStringLiteral("debug"),
                                         QCoreApplication::translate("kavrel-gateway",
                                                                     "Also logs the console's debug lines (telco and "
                                                                     "director frames)."));
    for (const QCommandLineOption &option : {checkOption, debugOption, listenOption, advertiseOption, accessOption,
                                             maxClientsOption, tlsCertOption, tlsKeyOption})
        parser.addOption(option);
    parser.addOption(ProgramShell::languageOption());

    if (!parser.parse(QCoreApplication::arguments()))
        return usageError(parser.errorText());
    if (parser.isSet(helpOption)) {
        std::fputs(qPrintable(parser.helpText() + QCoreApplication::translate("kavrel-gateway", Epilog)), stdout);
        return 0;
    }
    if (parser.isSet(versionOption)) {
        std::printf("kavrel-gateway %s\n", KAVREL_VERSION);
        return 0;
    }
    if (!parser.positionalArguments().isEmpty())
        return usageError(QCoreApplication::translate("kavrel-gateway", "unexpected argument \"%1\"")
                              .arg(parser.positionalArguments().first()));
    if (parser.isSet(checkOption)) {
        bool ok = false;
        const QStringList lines = Gateway::check({parser.value(checkOption), parser.value(accessOption)}, &ok);
        std::fputs(qPrintable(lines.join(QLatin1Char('\n')) + QLatin1Char('\n')), ok ? stdout : stderr);
        return ok ? 0 : 2;
    }
    if (!parser.isSet(portOption))
        return usageError(QCoreApplication::translate("kavrel-gateway", "--port is missing: which console?"));
    if (!parser.isSet(debugOption))
        QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));

    // One line per message, as journald takes them: under systemd it reads
    // the priority from a "<N>" in front.
    qSetMessagePattern(qEnvironmentVariableIsSet("JOURNAL_STREAM")
                           ? QStringLiteral("%{if-critical}<2>%{endif}%{if-warning}<4>%{endif}"
                                            "%{if-info}<6>%{endif}%{if-debug}<7>%{endif}%{message}")
                           : QStringLiteral("%{message}"));
    ProgramShell::installMessageWriter();

    Gateway::Options options;
    options.target = parser.value(portOption);
    options.outputsGiven = parser.isSet(outputsOption);
    options.outputsPath = options.outputsGiven ? parser.value(outputsOption) : OutputsConfig::defaultPath();
    options.name = parser.value(nameOption);
    for (const QString &text : parser.values(listenOption)) {
        QString why;
        const std::optional<ListenAddress> listen = ListenAddress::parse(text, &why);
        if (!listen)
            return usageError(QStringLiteral("--listen ") + why);
        options.listen.append(*listen);
    }
    const bool serving = !options.listen.isEmpty();
    for (const QCommandLineOption &option : {accessOption, maxClientsOption, tlsCertOption, tlsKeyOption, advertiseOption})
        if (parser.isSet(option) && !serving)
            return usageError(
                QCoreApplication::translate("kavrel-gateway", "--%1 needs --listen").arg(option.names().constFirst()));
    options.accessPath = parser.value(accessOption);
    if (parser.isSet(advertiseOption)) {
        QString why;
        if (!Gateway::isAdvertisable(parser.value(advertiseOption), &why))
            return usageError(QStringLiteral("--advertise ") + why);
        options.advertise = parser.value(advertiseOption);
    }
    if (parser.isSet(maxClientsOption)) {
        bool ok = false;
        options.maxClients = parser.value(maxClientsOption).toInt(&ok);
        if (!ok || options.maxClients < 1 || options.maxClients > 10000)
            return usageError(QCoreApplication::translate("kavrel-gateway", "--max-clients must be 1 to 10000"));
    }
    options.tlsCert = parser.value(tlsCertOption);
    options.tlsKey = parser.value(tlsKeyOption);
    if (parser.isSet(tlsCertOption) != parser.isSet(tlsKeyOption))
        return usageError(QCoreApplication::translate("kavrel-gateway", "--tls-cert and --tls-key go together"));

    int status = 0;
    {
        Gateway gateway(options);
        QString error;
        if (!gateway.start(&error)) {
            qCritical().noquote() << QStringLiteral("kavrel-gateway: ") + error;
            status = 2;
        } else {
            const auto onSignal = [&gateway](int signal) {
                if (signal == SIGHUP) {
                    gateway.reload();
                    return;
                }
                if (signal == SIGUSR1) {
                    // Only with --debug: the event loop held on purpose, so
                    // that a station can see systemd's watchdog act.
                    qWarning().noquote() << QStringLiteral("debug: holding the event loop for %1 ms").arg(HoldMs);
                    QThread::msleep(HoldMs);
                    return;
                }
                gateway.stop(QString::fromLatin1(sigabbrev_np(signal)).prepend(QLatin1String("SIG")));
                QCoreApplication::quit();
            };
            if (parser.isSet(debugOption))
                ProgramShell::handleSignals(&app, {SIGTERM, SIGINT, SIGHUP, SIGUSR1}, onSignal);
            else
                ProgramShell::handleSignals(&app, {SIGTERM, SIGINT, SIGHUP}, onSignal);
            status = app.exec();
        }
    }
    ProgramShell::flushMessages();
    return status;
}
