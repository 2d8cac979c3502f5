// Takes the picture of the main window the documentation shows: the real
// window, linked to the console simulator on a pseudo-terminal, with a few
// lamps switched, grabbed to a PNG. Runs under the offscreen platform.
// Optionally also a module page, the About box and the station view of a
// broker on this machine's PORT, and in another language.
//
//   kavrel-screenshot [--language de] SIMULATOR OUTPUT.png
//                     [MODULE.png ABOUT.png [STATION.png BROKER_PORT]]

#include "cabout.h"
#include "language.h"
#include "mainwindow.h"
#include "stationwindow.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPixmap>
#include <QProcess>
#include <QScopeGuard>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <functional>

namespace {

// Runs the event loop until done() holds or the time is up.
bool waitFor(const std::function<bool()> &done, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    return true;
}

void settle(int ms)
{
    waitFor([] { return false; }, ms);
}

int fail(const char *what)
{
    std::fprintf(stderr, "kavrel-screenshot: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    // Settings and logs of this run stay in a folder of its own, so the
    // user's remembered ports are untouched.
    QTemporaryDir dir;
    if (!dir.isValid())
        return fail("cannot make a temporary folder");
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        qputenv(name, QFile::encodeName(dir.path()));

    const ProgramShell::LanguageChoice language = ProgramShell::takeLanguage(argc, argv);
    if (!language.error.isEmpty())
        return fail("--language: en or de");
    QApplication app(argc, argv);
    ProgramShell::installLanguage(language.code);
    const QStringList args = QApplication::arguments();
    if (args.size() != 3 && args.size() != 5 && args.size() != 7)
        return fail("usage: kavrel-screenshot [--language de] SIMULATOR OUTPUT.png "
                    "[MODULE.png ABOUT.png [STATION.png BROKER_PORT]]");
    const QString simulator = QFileInfo(args.at(1)).absoluteFilePath();
    const QString output = QFileInfo(args.at(2)).absoluteFilePath();

    // The device under a familiar name, so the window's title reads as at
    // a station.
    const QString device = dir.filePath(QStringLiteral("ttyUSB0"));

    QProcess sim;
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sim.start(simulator, {QStringLiteral("--link"), device, QStringLiteral("--id"), QStringLiteral("Studio B")});
    if (!sim.waitForStarted(5000))
        return fail("the simulator did not start");
    const auto stopSim = qScopeGuard([&sim] {
        sim.write("quit\n");
        if (!sim.waitForFinished(3000)) {
            sim.kill();
            sim.waitForFinished(3000);
        }
    });
    if (!waitFor([&sim] { return sim.canReadLine(); }, 5000))
        return fail("the simulator named no device");

    int status = 0;
    {
        MainWindow window;
        window.addPort(device);
        window.show();
        window.startCommunication();
        if (!waitFor([&window] { return window.windowTitle().contains(QStringLiteral("Studio B")); }, 10000))
            return fail("the window did not link to the simulator");
        sim.write("onair1 on\nonair2 off\nmute crm off\nmute studio on\n");
        // The lamps and the first module page arrive within a few frames.
        settle(1500);
        if (!window.grab().save(output, "PNG"))
            status = fail("cannot write the picture");
        if (args.size() >= 5) {
            auto *tabs = window.findChild<QTabWidget *>(QStringLiteral("tabWidget"));
            tabs->setCurrentIndex(2); // a type 2 place in the simulator's setup
            settle(1000);
            if (!tabs->currentWidget()->grab().save(args.at(3), "PNG"))
                status = fail("cannot write the module page");
            CAbout about;
            about.show();
            settle(300);
            if (!about.grab().save(args.at(4), "PNG"))
                status = fail("cannot write the About box");
        }
        if (args.size() == 7) {
            StationFeed::Broker broker;
            broker.host = QStringLiteral("127.0.0.1");
            broker.port = quint16(args.at(6).toUInt());
            StationWindow station(broker);
            station.resize(1060, 420);
            station.show();
            settle(2500);
            if (!station.grab().save(args.at(5), "PNG"))
                status = fail("cannot write the station view");
        }
        window.stopCommunication();
        settle(200);
    }
    return status;
}
