// Configuration reports at the full line rate: each one used to rebuild
// all 16 pages, the backlog grew faster than the window could work it off,
// and Stop, Close and signals waited for minutes. Reports waiting to be
// shown are merged now, and pages of an unchanged type are kept.

#include "processfigures.h"
#include "windowfixture.h"

#include <QElapsedTimer>

#include <atomic>
#include <thread>

namespace {

// 320 CONFIG frames (18 bytes) fill a second of the line. Every other one
// changes the type of each place, so every report shown rebuilds pages.
constexpr int FramesPerSecond = 320;

QByteArray config(int i)
{
    return configFrame(QByteArray(16, char(i % 2 ? 0x01 : 0x02)));
}

} // namespace

class TestConfigFlood final : public QObject
{
    Q_OBJECT

private slots:
    void windowKeepsUpAndStopsAtOnce();
};

void TestConfigFlood::windowKeepsUpAndStopsAtOnce()
{
    PtyPair console;
    QVERIFY(console.isValid());
    WindowFixture gui;
    QCOMPARE(gui.startOn(console), InitialRequests);
    console.closeSlave();

    const int total = FramesPerSecond * 3;
    std::atomic_int sent{0};
    std::thread consoleThread([&] {
        // What the window writes is taken away, so it never waits for room.
        console.writePaced(total, FramesPerSecond, config, [&](int n) {
            sent = n;
            console.read(1 << 16, 0);
        });
    });

    qint64 longestGapMs = 0;
    QElapsedTimer sinceTick;
    QTimer heartbeat;
    QObject::connect(&heartbeat, &QTimer::timeout, [&] { longestGapMs = std::max(longestGapMs, sinceTick.restart()); });
    sinceTick.start();
    heartbeat.start(10);

    // Two seconds into the flood, the operator presses Stop.
    QVERIFY(waitUntil([&] { return sent >= FramesPerSecond * 2; }, 10000));
    const int tabsBefore = gui.tabs()->count();
    QElapsedTimer stopping;
    stopping.start();
    gui.clickStop();
    const qint64 stopMs = stopping.elapsed();
    QCOMPARE(gui.status(), QStringLiteral("Communication: stopped"));
    // Reports still on their way must not rebuild tabs or ask for modules.
    MessageCapture capture;
    QVERIFY(waitUntil([&] { return sent >= total; }, 10000));
    consoleThread.join();
    QTest::qWait(200);
    heartbeat.stop();

    qInfo("config flood: %d frames, %d tabs before Stop, Stop took %lld ms, longest gap between 10 ms ticks %lld ms",
          total, tabsBefore, stopMs, longestGapMs);
    QCOMPARE(tabsBefore, 16);
    QCOMPARE(gui.tabs()->count(), 0);
    QCOMPARE(capture.linesStartingWith(QStringLiteral("TAB CHANGE")), QStringList());
    // The benchmark measures the stall; this only catches a window that
    // falls behind for good (seconds, as before merging).
    QVERIFY2(longestGapMs < 1000, qPrintable(QStringLiteral("GUI thread stalled for %1 ms").arg(longestGapMs)));
}

QTEST_MAIN(TestConfigFlood)
#include "tst_configflood.moc"
