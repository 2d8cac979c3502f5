// The whole application: start-up time of the real program, GUI-thread CPU
// while lamp frames arrive at the full line rate, and resident memory of a
// linked, idle window with its sixteen module tabs.

#include "mainwindow.h"
#include "processfigures.h"
#include "ptypair.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <thread>
#include <vector>

namespace {

const QByteArray InitialRequests = QByteArray::fromHex("B50000B40000BA0000");

void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

template <typename Predicate>
bool runUntil(Predicate done, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!done() && !deadline.hasExpired())
        runFor(5);
    return done();
}

// The real program with --port and --connect writes its three requests right
// after its window is shown; their arrival marks the end of start-up.
double startupMs()
{
    PtyPair pty;
    if (!pty.isValid())
        return NAN;
    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    clock.start();
    app.start(QStringLiteral(KAVREL_CONTROL),
              {QStringLiteral("--port"), pty.slavePath(), QStringLiteral("--connect")});
    const QByteArray seen = pty.read(InitialRequests.size(), 10000);
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    app.terminate();
    if (!app.waitForFinished(3000)) {
        app.kill();
        app.waitForFinished(1000);
    }
    return seen == InitialRequests ? ms : NAN;
}

double medianStartupMs()
{
    startupMs(); // the first run pays for cold caches
    std::vector<double> runs;
    for (int i = 0; i < 7; ++i) {
        const double ms = startupMs();
        if (std::isnan(ms))
            return NAN;
        runs.push_back(ms);
    }
    std::sort(runs.begin(), runs.end());
    std::fprintf(stderr, "startup: %zu runs, %.1f to %.1f ms\n", runs.size(), runs.front(), runs.back());
    return runs[runs.size() / 2];
}

QByteArray lamp(int i)
{
    const char f[3] = {char(0x84), 0, char(i & 1)};
    return QByteArray(f, 3);
}

QByteArray config(int i)
{
    // Every other report changes each place's type, so each one shown
    // rebuilds pages: the worst a console can send.
    return QByteArray::fromHex("9500") + QByteArray(16, char(i % 2 ? 1 : 2));
}

// CONFIG frames at the full line rate (320 a second) for ten seconds: the
// longest the GUI thread goes without turning its event loop, and how long
// Stop takes to show, pressed halfway.
bool configFlood(double *stallMs, double *stopMs)
{
    PtyPair pty;
    MainWindow window;
    window.addPort(pty.slavePath());
    window.show();
    window.startCommunication();
    if (pty.read(InitialRequests.size(), 5000) != InitialRequests)
        return false;
    pty.closeSlave();

    constexpr int rate = 320;
    constexpr int seconds = 10;
    std::atomic_int sent{0};
    std::thread console([&] {
        pty.writePaced(rate * seconds, rate, config, [&](int n) {
            sent = n;
            pty.read(1 << 16, 0);
        });
    });
    qint64 longest = 0;
    QElapsedTimer sinceTick;
    QTimer heartbeat;
    QObject::connect(&heartbeat, &QTimer::timeout, [&] { longest = std::max(longest, sinceTick.nsecsElapsed()); sinceTick.restart(); });
    sinceTick.start();
    heartbeat.start(10);
    runUntil([&] { return sent >= rate * seconds / 2; }, seconds * 2000);
    auto *status = window.statusBar()->findChild<QLabel *>();
    auto *stop = window.findChild<QPushButton *>(QStringLiteral("pushButton_stop"));
    QElapsedTimer stopping;
    stopping.start();
    stop->click();
    runUntil([&] { return status->text() == QLatin1String("Communication: stopped"); }, 10000);
    *stopMs = double(stopping.nsecsElapsed()) / 1e6;
    runUntil([&] { return sent >= rate * seconds; }, seconds * 2000);
    console.join();
    heartbeat.stop();
    *stallMs = double(longest) / 1e6;
    std::fprintf(stderr, "config flood: %d frames, Stop showed after %.1f ms, longest gap between 10 ms ticks %.1f ms\n",
                 sent.load(), *stopMs, *stallMs);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);

    const double startup = medianStartupMs();

    PtyPair pty;
    MainWindow window;
    window.addPort(pty.slavePath());
    window.show();
    window.startCommunication();
    const bool linked = pty.read(InitialRequests.size(), 5000) == InitialRequests;
    pty.closeSlave();
    auto *tabs = window.findChild<QTabWidget *>(QStringLiteral("tabWidget"));
    pty.write(QByteArray::fromHex("9500") + QByteArray(16, 1));
    const bool built = runUntil([&] { return tabs && tabs->count() == 16; }, 5000);
    pty.drain();
    runFor(1000);
    const double idleRss = linked && built ? double(ProcessFigures::rssKb()) / 1024 : NAN;

    // Lamp frames at the full line rate, alternating, so every one changes
    // what the window shows.
    constexpr int rate = 1920;
    constexpr int seconds = 5;
    constexpr int total = rate * seconds;
    std::atomic_bool done{false};
    std::thread console([&] {
        pty.writePaced(total, rate, lamp, [](int) {});
        done = true;
    });
    const double cpu0 = ProcessFigures::threadCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    runUntil([&] { return done.load(); }, (seconds + 5) * 1000);
    const double floodCpu = 100.0 * (ProcessFigures::threadCpuSeconds() - cpu0) / (double(wall.nsecsElapsed()) / 1e9);
    console.join();
    window.stopCommunication();
    runFor(200);

    double stallMs = NAN;
    double stopMs = NAN;
    const bool flooded = configFlood(&stallMs, &stopMs);

    std::printf("startup_ms=%.0f\n", startup);
    std::printf("gui_flood_cpu_percent=%.1f\n", linked ? floodCpu : NAN);
    std::printf("idle_rss_mb=%.1f\n", idleRss);
    std::printf("config_flood_max_gui_stall_ms=%.0f\n", stallMs);
    std::printf("config_flood_stop_ms=%.0f\n", stopMs);
    return !std::isnan(startup) && linked && built && flooded ? 0 : 1;
}
