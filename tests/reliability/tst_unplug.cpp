// The console's cable pulled while linked: the window must notice, end the
// link without burning CPU, and link again on another port.

#include "ptypair.h"
#include "processfigures.h"
#include "windowfixture.h"

#include <QElapsedTimer>

namespace {

QByteArray hex(const char *text) { return QByteArray::fromHex(text); }

} // namespace

class TestUnplug final : public QObject
{
    Q_OBJECT

private slots:
    void unplugEndsLinkWithoutSpinningAndNewPortWorks_data();
    void unplugEndsLinkWithoutSpinningAndNewPortWorks();
};

void TestUnplug::unplugEndsLinkWithoutSpinningAndNewPortWorks_data()
{
    QTest::addColumn<QByteArray>("partialFrame");
    QTest::addColumn<int>("burstClicks");

    // 10 of a CONFIG frame's 18 bytes, then the cable goes.
    QTest::newRow("95 00 01 01 02 00 01 01 02 00 (cut)") << hex("95000101020001010200") << 0;
    // The console stops reading; 3000 clicks queue 9000 bytes, more than the
    // pseudo-terminal holds, so the window is still writing when it goes.
    QTest::newRow("90 00 00 x3000 (cut while writing)") << QByteArray() << 3000;
}

void TestUnplug::unplugEndsLinkWithoutSpinningAndNewPortWorks()
{
    QFETCH(QByteArray, partialFrame);
    QFETCH(int, burstClicks);

    WindowFixture gui;
    gui.window.setReconnectForThisRun(false); // the link is to end, not to come back
    const int baselineThreads = ProcessFigures::threadCount();

    auto console = std::make_unique<PtyPair>();
    QVERIFY(console->isValid());
    QCOMPARE(gui.startOn(*console), InitialRequests);
    console->closeSlave();

    if (!partialFrame.isEmpty()) {
        QVERIFY(console->write(partialFrame));
        QTest::qWait(50); // let the worker take the partial frame in
        console->closeMaster();
    }
    for (int i = 0; i < burstClicks; ++i) {
        gui.click("pushButton_timerStart");
        if (i == burstClicks / 2) {
            QTest::qWait(20); // the worker is blocked on a full pseudo-terminal now
            console->closeMaster();
        }
    }

    QTRY_VERIFY2_WITH_TIMEOUT(gui.status().startsWith(QLatin1String("Communication: error:")),
                              qPrintable(gui.status()), 5000);
    QVERIFY(gui.portChoice()->isEnabled());

    // A dead descriptor left in a poll set keeps waking the process.
    const double cpu0 = ProcessFigures::cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QTest::qWait(500);
    const double cpu = ProcessFigures::cpuSeconds() - cpu0;
    const double elapsed = double(wall.nsecsElapsed()) / 1e9;
    qInfo("after unplug: \"%s\", %.0f ms CPU in %.0f ms", qPrintable(gui.status()), cpu * 1000,
          elapsed * 1000);
    QVERIFY2(cpu < 0.3 * elapsed, qPrintable(QStringLiteral("%1 s CPU in %2 s").arg(cpu).arg(elapsed)));

    // The worker's thread is gone, not left running or parked.
    QTRY_COMPARE_WITH_TIMEOUT(ProcessFigures::threadCount(), baselineThreads, 5000);

    PtyPair replacement;
    QVERIFY(replacement.isValid());
    QCOMPARE(gui.startOn(replacement), InitialRequests);
    QVERIFY2(!gui.portChoice()->isEnabled(), qPrintable(gui.status()));
    gui.click("pushButton_timerReset");
    QCOMPARE(replacement.read(3, 5000), hex("920000"));
    gui.click("pushButton_stop");
}

QTEST_MAIN(TestUnplug)
#include "tst_unplug.moc"
