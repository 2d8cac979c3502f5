#include "eventlog.h"
#include "kavrelversion.h"
#include "linktarget.h"
#include "mainwindow.h"
#include "quitsignals.h"
#include "stdstreams.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>

#include <csignal>
#include <cstdio>

namespace {

struct Options
{
    QCommandLineOption port{QStringLiteral("port"),
                            QStringLiteral("Adds TARGET to the port list and selects it: a device path (e.g. a "
                                           "pseudo-terminal or a /dev/serial/by-id path), tcp://HOST:PORT or "
                                           "rfc2217://HOST:PORT for a serial server."),
                            QStringLiteral("TARGET")};
    QCommandLineOption connect{QStringLiteral("connect"),
                               QStringLiteral("Starts communication once the window is shown, as if Start were pressed.")};
    QCommandLineOption noReconnect{QStringLiteral("no-reconnect"),
                                   QStringLiteral("Does not reconnect when the link is lost, for this run only.")};
};

void describe(QCommandLineParser &parser, const Options &options)
{
    parser.setApplicationDescription(QStringLiteral(
        "Kavrel Control Center: operates a Kavrel mixing console over a serial port or a serial server."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption(options.port);
    parser.addOption(options.connect);
    parser.addOption(options.noReconnect);
}

int usageError(const QString &message)
{
    std::fprintf(stderr, "kavrel-control: %s\nTry kavrel-control --help.\n", qPrintable(message));
    return 2;
}

// Help and version need no display: they are answered before the GUI
// application (and its platform plugin) exists.
bool answeredWithoutDisplay(int argc, char *argv[], int *status)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    QCommandLineParser parser;
    const Options options;
    describe(parser, options);
    parser.parse(arguments); // Qt's own options are unknown here; only help and version count
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all"))) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        *status = 0;
        return true;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        std::printf("kavrel-control %s\n", KAVREL_VERSION);
        *status = 0;
        return true;
    }
    return false;
}

} // namespace

int main(int argc, char *argv[])
{
    ProgramShell::ensureStandardDescriptors();
    int status = 0;
    if (answeredWithoutDisplay(argc, argv, &status))
        return status;
    ProgramShell::installMessageWriter();

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kavrel-control"));
    QApplication::setApplicationVersion(QStringLiteral(KAVREL_VERSION));

    QCommandLineParser parser;
    const Options options;
    describe(parser, options);
    if (!parser.parse(QApplication::arguments()))
        return usageError(parser.errorText());
    if (!parser.positionalArguments().isEmpty())
        return usageError(QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().first()));
    QString target;
    if (parser.isSet(options.port)) {
        QString error;
        const auto parsed = LinkTarget::parse(parser.value(options.port), &error);
        if (!parsed)
            return usageError(QStringLiteral("--port: ") + error);
        target = parsed->text();
    }

    // Ending the event loop like closing the window does stops the link and
    // joins its thread on the way out.
    ProgramShell::handleSignals(&app, {SIGINT, SIGTERM, SIGHUP, SIGQUIT},
                                [](int) { QCoreApplication::quit(); });

    int result = 0;
    {
        // Outlives the window: the link's last events are recorded as the
        // window stops it, and destroying the log writes them all.
        EventLog log;
        MainWindow window;
        window.setEventLog(&log);
        if (!target.isEmpty())
            window.addPort(target);
        if (parser.isSet(options.noReconnect))
            window.setReconnectForThisRun(false);
        window.show();
        if (parser.isSet(options.connect))
            QTimer::singleShot(0, &window, &MainWindow::startCommunication);
        result = app.exec();
    }
    ProgramShell::flushMessages();
    return result;
}
