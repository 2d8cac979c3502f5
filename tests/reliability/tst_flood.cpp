// The console talking at the full line rate for half a minute while the
// operator works the window: nothing may be lost either way, and the window
// must keep answering.

#include "ptypair.h"
#include "processfigures.h"
#include "windowfixture.h"

#include <QCheckBox>
#include <QElapsedTimer>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

constexpr int FramesPerSecond = 1920; // 57600 baud, 10 bits a byte, 3 bytes a frame
constexpr int Seconds = 30;
constexpr int TotalFrames = FramesPerSecond * Seconds;

// Even frames start a channel (1 to 16), odd ones switch On Air 1, so every
// other frame leaves a debug line to count.
QByteArray consoleFrame(int i)
{
    const int n = i / 2;
    if (i % 2 == 0)
        return QByteArray::fromHex("820000").replace(1, 1, QByteArray(1, char(n % 16)));
    return QByteArray::fromHex("840000").replace(2, 1, QByteArray(1, char(n % 3 != 0)));
}

std::vector<int> g_channels; // from the "Start: " debug lines, in order
QtMessageHandler g_previousHandler = nullptr;

void countStarts(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtDebugMsg) {
        if (message.startsWith(QLatin1String("Start: ")))
            g_channels.push_back(message.mid(7).trimmed().toInt());
        return; // tens of thousands of lines otherwise
    }
    g_previousHandler(type, context, message);
}

QByteArray readNow(int fd)
{
    QByteArray out;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
            return out;
        out.append(buf, int(n));
    }
}

} // namespace

class TestFlood final : public QObject
{
    Q_OBJECT

private slots:
    void fullRateFramesWhileOperatorWorksLoseNothing();
};

void TestFlood::fullRateFramesWhileOperatorWorksLoseNothing()
{
    PtyPair console;
    QVERIFY(console.isValid());
    WindowFixture gui;
    QCOMPARE(gui.startOn(console), InitialRequests);
    console.closeSlave();
    // Sixteen full modules; the first tab asks for its module at once.
    // and the master setup, so the operator may change it.
    QVERIFY(console.write(QByteArray::fromHex("9500") + QByteArray(16, 1) + QByteArray::fromHex("94000000000100")));
    QVERIFY(waitUntil([&] { return gui.tabs()->count() == 16 && gui.box("checkBox_EnableSetup")->isEnabled(); }, 5000));
    QByteArray expectedCommands = QByteArray::fromHex("B30000");

    g_channels.clear();
    g_channels.reserve(TotalFrames / 2);
    g_previousHandler = qInstallMessageHandler(countStarts);
    const auto restoreHandler = qScopeGuard([] { qInstallMessageHandler(g_previousHandler); });

    // The console: frames paced to the line rate; whatever the window writes
    // is collected meanwhile so that it never blocks on a full line.
    std::atomic_bool consoleDone{false};
    std::atomic_bool writeFailed{false};
    QByteArray commands;
    std::thread consoleThread([&] {
        const int sent = console.writePaced(TotalFrames, FramesPerSecond, consoleFrame,
                                            [&](int) { commands += readNow(console.masterFd()); });
        writeFailed = sent < TotalFrames;
        consoleDone = true;
    });
    const auto joinConsole = qScopeGuard([&] {
        if (consoleThread.joinable())
            consoleThread.join();
    });

    // The operator, every 50 ms: one of the command buttons, the Enable
    // Setup box, or the next tab.
    const char *const buttons[] = {"pushButton_timerStart", "pushButton_timerStop", "pushButton_timerReset",
                                   "pushButton_saveInternal", "pushButton_saveChipcard"};
    const QByteArray buttonFrames[] = {QByteArray::fromHex("900000"), QByteArray::fromHex("910000"),
                                       QByteArray::fromHex("920000"), QByteArray::fromHex("960000"),
                                       QByteArray::fromHex("970000")};
    auto *enableSetup = gui.window.findChild<QCheckBox *>(QStringLiteral("checkBox_EnableSetup"));
    QVERIFY(enableSetup);
    int action = 0;
    QTimer operatorTimer;
    QObject::connect(&operatorTimer, &QTimer::timeout, [&] {
        const int k = action++ % 7;
        if (k < 5) {
            gui.click(buttons[k]);
            expectedCommands += buttonFrames[k];
        } else if (k == 5) {
            const bool on = !enableSetup->isChecked();
            QTest::mouseClick(enableSetup, Qt::LeftButton);
            expectedCommands += QByteArray::fromHex("94000000000100");
            expectedCommands[expectedCommands.size() - 1] = char(on);
        } else {
            // Most tabs lie beyond the bar's scroll buttons; pick it as the bar would.
            const int next = (gui.tabs()->currentIndex() + 1) % gui.tabs()->count();
            gui.tabs()->setCurrentIndex(next);
            expectedCommands += QByteArray::fromHex("B30000");
            expectedCommands[expectedCommands.size() - 2] = char(next);
        }
    });

    // A stalled GUI thread shows as a long gap between ticks.
    qint64 longestGapMs = 0;
    QElapsedTimer sinceTick;
    QTimer heartbeat;
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        longestGapMs = std::max(longestGapMs, sinceTick.restart());
    });

    sinceTick.start();
    heartbeat.start(10);
    operatorTimer.start(50);
    QVERIFY(waitUntil([&] { return consoleDone.load(); }, (Seconds + 15) * 1000));
    operatorTimer.stop();
    heartbeat.stop();
    consoleThread.join();
    QVERIFY(!writeFailed);

    QVERIFY2(waitUntil([&] { return g_channels.size() >= size_t(TotalFrames / 2); }, 10000),
             qPrintable(QStringLiteral("%1 of %2 channel starts shown").arg(g_channels.size()).arg(TotalFrames / 2)));
    commands += console.read(int(expectedCommands.size() - commands.size()), 5000);
    commands += console.read(1 << 20, 200); // anything beyond what was asked for

    qInfo("flood: %d frames in, %zu channel starts counted, %d operator actions, %lld bytes out; "
          "longest gap between 10 ms ticks %lld ms",
          TotalFrames, g_channels.size(), action, qint64(commands.size()), longestGapMs);

    size_t firstWrong = 0;
    while (firstWrong < g_channels.size() && g_channels[firstWrong] == int(firstWrong % 16) + 1)
        ++firstWrong;
    QVERIFY2(firstWrong == g_channels.size() && g_channels.size() == size_t(TotalFrames / 2),
             qPrintable(QStringLiteral("channel starts: %1 shown, first out of order at %2")
                            .arg(g_channels.size())
                            .arg(firstWrong)));
    // The last lamp frame: frame TotalFrames - 1, n = (TotalFrames - 1) / 2.
    const bool lastLampOn = ((TotalFrames - 1) / 2) % 3 != 0;
    // Lamps are redrawn at most once per display frame; the last state shows by the next one.
    const auto lampOn = [&] { return gui.lamp("label_onair1") == QLatin1String("On Air 1: on"); };
    QVERIFY(waitUntil([&] { return lampOn() == lastLampOn; }, 1000));
    QCOMPARE(lampOn(), lastLampOn);

    QVERIFY(action >= Seconds * 1000 / 50 / 2); // the operator really got to work
    if (commands != expectedCommands) {
        qsizetype i = 0;
        while (i < commands.size() && i < expectedCommands.size() && commands[i] == expectedCommands[i])
            ++i;
        QFAIL(qPrintable(QStringLiteral("%1 bytes written, %2 expected; first difference at byte %3: %4 instead of %5")
                             .arg(commands.size())
                             .arg(expectedCommands.size())
                             .arg(i)
                             .arg(QString::fromLatin1(commands.mid(i, 12).toHex(' ')),
                                  QString::fromLatin1(expectedCommands.mid(i, 12).toHex(' ')))));
    }
    QVERIFY2(longestGapMs < 500, qPrintable(QStringLiteral("GUI thread stalled for %1 ms").arg(longestGapMs)));
    QCOMPARE(gui.status(), QStringLiteral("Communication: started"));
    gui.click("pushButton_stop");
}

QTEST_MAIN(TestFlood)
#include "tst_flood.moc"
