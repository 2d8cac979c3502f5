#include "mainwindow.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

// SIGINT and SIGTERM end the event loop like closing the window does, so the
// link is stopped and its thread joined on the way out.
void quitOnSignals(QApplication &app)
{
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
        char byte;
        while (::read(signalPipe[0], &byte, 1) > 0) {
        }
        QCoreApplication::quit();
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kavrel-control"));
    QApplication::setApplicationVersion(QStringLiteral("3.1"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Kavrel Control Center: operates a Kavrel mixing console over a serial port."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption portOption(
        QStringLiteral("port"),
        QStringLiteral("Adds DEVICE to the port list (e.g. a pseudo-terminal or a /dev/serial/by-id path) and selects it."),
        QStringLiteral("DEVICE"));
    const QCommandLineOption connectOption(
        QStringLiteral("connect"),
        QStringLiteral("Starts communication once the window is shown, as if Start were pressed."));
    parser.addOption(portOption);
    parser.addOption(connectOption);
    parser.process(app);

    quitOnSignals(app);

    MainWindow window;
    if (parser.isSet(portOption))
        window.addPort(parser.value(portOption));
    window.show();
    if (parser.isSet(connectOption))
        QTimer::singleShot(0, &window, &MainWindow::startCommunication);

    return app.exec();
}
