// The main window's link: Start and Stop, failures of the port, the live
// status (lamps, id text, channel lines) and closing while linked.

#include "windowfixture.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <poll.h>

namespace {

const char *const LampLabels[] = {"label_onair1", "label_onair2", "label_crmmute", "label_studiomute"};
const char *const LampTitles[] = {"On Air 1", "On Air 2", "CRM Mute", "Studio Mute"};

QString lampState(int lamp, const char *state)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(LampTitles[lamp]), QLatin1String(state));
}

// True once every slave descriptor of the pair is closed.
bool masterSeesHangUp(const PtyPair &pty, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        pollfd p{pty.masterFd(), POLLIN, 0};
        if (::poll(&p, 1, 20) > 0 && (p.revents & POLLHUP))
            return true;
        QTest::qWait(10);
    }
    return false;
}

} // namespace

class TestMainWindowLink final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void startSendsTheThreeRequests();
    void startTwiceMakesOneLink();
    void startRightAfterStopLinksOnceTheOldLinkHasEnded();
    void lampFrameSwitchesOnlyItsLamp_data();
    void lampFrameSwitchesOnlyItsLamp();
    void idTextShownAsLatin1_data();
    void idTextShownAsLatin1();
    void channelEventsWriteDebugLines_data();
    void channelEventsWriteDebugLines();
    void lampsAreUnknownUntilReported();
    void stopClearsVersionAndLampsShowUnknown();
    void unopenablePortReportsAndUnlocks();
    void hangUpReportsAndStartWorksOnANewPort();
    void hangUpWithReconnectKeepsPagesButDisablesThem();
    void commandButtonsOnlyWithALink();
    void nothingQueuedBeforeStopShowsAfterIt();
    void portNamesShowAsPlainText();
    void targetsAreRememberedForTheNextStart();
    void titleNamesTheLinkedConsole();
    void startWithoutPortsOnlySaysSo();
    void closingWhileLinkedReleasesThePort();
};

void TestMainWindowLink::initTestCase()
{
    // Closing a window here must not end the test's own event loops.
    QApplication::setQuitOnLastWindowClosed(false);
}

void TestMainWindowLink::startSendsTheThreeRequests()
{
    WindowFixture w;
    QVERIFY(w.pty.isValid());
    QCOMPARE(w.status(), QStringLiteral("Communication: stopped"));
    QVERIFY(w.portChoiceEnabled());

    w.clickStart();
    QCOMPARE(hex(w.read(9, 5000)), hex(initialRequests()));
    QVERIFY(w.silent());
    QCOMPARE(w.status(), QStringLiteral("Communication: started"));
    QVERIFY(!w.portChoiceEnabled());
    // Start and Stop stay usable whatever the link does.
    QVERIFY(w.button("pushButton_start")->isEnabled());
    QVERIFY(w.button("pushButton_stop")->isEnabled());
}

void TestMainWindowLink::startTwiceMakesOneLink()
{
    WindowFixture w;
    // Twice before the thread has even run, and once more on a live link.
    w.clickStart();
    w.clickStart();
    QCOMPARE(hex(w.read(9, 5000)), hex(initialRequests()));
    w.clickStart();
    QVERIFY(w.silent(500));
}

void TestMainWindowLink::startRightAfterStopLinksOnceTheOldLinkHasEnded()
{
    WindowFixture w;
    QVERIFY(w.start());

    // No event runs between the two clicks, so the old link cannot have
    // ended: the new one opens the port once the old one has let it go.
    w.clickStop();
    w.clickStart();
    QCOMPARE(w.status(), QStringLiteral("Communication: started"));
    QVERIFY(!w.portChoiceEnabled());
    QCOMPARE(hex(w.read(9, 5000)), hex(initialRequests()));
    QVERIFY(w.silent());
    QTRY_COMPARE_WITH_TIMEOUT(w.window.session().state(), ConsoleSession::State::Linked, 5000);
}

void TestMainWindowLink::lampFrameSwitchesOnlyItsLamp_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<int>("lamp"); // index into LampLabels, -1 for none
    QTest::addColumn<bool>("active");
    QTest::addColumn<QString>("description");

    const auto row = [](const char *frame, int lamp, bool active, const char *description) {
        const QByteArray bytes = fromHex(frame);
        QTest::newRow(hex(bytes).constData()) << bytes << lamp << active << QString::fromLatin1(description);
    };
    row("84 00 01", 0, true, "On Air 1: on");
    row("84 00 00", 0, false, "On Air 1: off");
    row("85 00 7F", 1, true, "On Air 2: on");
    row("85 00 00", 1, false, "On Air 2: off");
    row("D0 00 01", 2, true, "CRM Mute: on");
    row("D0 00 00", 2, false, "CRM Mute: off");
    row("D0 01 01", 3, true, "Studio Mute: on");
    row("D0 01 00", 3, false, "Studio Mute: off");
    // The cue-by-mic-remote mute has no lamp.
    row("D0 02 01", -1, true, "");
    row("D0 02 00", -1, false, "");
}

void TestMainWindowLink::lampFrameSwitchesOnlyItsLamp()
{
    QFETCH(QByteArray, frame);
    QFETCH(int, lamp);
    QFETCH(bool, active);
    QFETCH(QString, description);

    WindowFixture w;
    QVERIFY(w.start());
    QVERIFY(w.pty.write(frame));
    QVERIFY(w.settle());
    for (int i = 0; i < 4; ++i) {
        const QString expected = i == lamp ? description : lampState(i, "unknown");
        QCOMPARE(w.lamp(LampLabels[i]), expected);
    }
    if (lamp >= 0) {
        // And back: the other state is drawn from the other picture.
        const QImage first = w.label(LampLabels[lamp])->pixmap().toImage();
        QVERIFY(w.pty.write(QByteArray(frame).replace(2, 1, QByteArray(1, active ? 0x00 : 0x01))));
        QVERIFY(w.settle());
        QCOMPARE(w.lamp(LampLabels[lamp]), lampState(lamp, active ? "off" : "on"));
        QVERIFY(w.label(LampLabels[lamp])->pixmap().toImage() != first);
    }
    // The lamps speak to the console only by listening.
    QVERIFY(w.silent());
}

void TestMainWindowLink::lampsAreUnknownUntilReported()
{
    WindowFixture w;
    for (int i = 0; i < 4; ++i)
        QCOMPARE(w.lamp(LampLabels[i]), lampState(i, "unknown"));
    QVERIFY(w.start());
    QVERIFY(w.settle());
    for (int i = 0; i < 4; ++i)
        QCOMPARE(w.lamp(LampLabels[i]), lampState(i, "unknown"));
    // The three pictures of a lamp are three different pictures.
    QVERIFY(w.pty.write(fromHex("84 00 01")));
    QVERIFY(w.settle());
    const QImage on = w.label("label_onair1")->pixmap().toImage();
    const QImage unknown = w.label("label_onair2")->pixmap().toImage();
    QVERIFY(w.pty.write(fromHex("84 00 00")));
    QVERIFY(w.settle());
    const QImage off = w.label("label_onair1")->pixmap().toImage();
    QVERIFY(!on.isNull() && !off.isNull() && !unknown.isNull());
    QVERIFY(on != off);
    QVERIFY(off != unknown && on != unknown);
}

void TestMainWindowLink::idTextShownAsLatin1_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QString>("shown");

    const QByteArray full = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";
    QTest::newRow(hex(idFrame(full)).constData()) << idFrame(full) << QString::fromLatin1(full);

    QByteArray none = idFrame("x hidden behind the zero");
    none[2] = '\0';
    QTest::newRow(hex(none).constData()) << none << QString();

    QByteArray high;
    for (int b = 0xF1; b <= 0xFF; ++b)
        high.append(char(b));
    QTest::newRow(hex(idFrame(high)).constData())
        << idFrame(high) << QString::fromUtf8("ñòóôõö÷øùúûüýþÿ");
}

void TestMainWindowLink::idTextShownAsLatin1()
{
    QFETCH(QByteArray, frame);
    QFETCH(QString, shown);

    WindowFixture w;
    QVERIFY(w.start());
    QVERIFY(w.pty.write(idFrame("before")));
    QTRY_COMPARE_WITH_TIMEOUT(w.versionText(), QStringLiteral("before"), 5000);

    QVERIFY(w.pty.write(frame));
    QTRY_COMPARE_WITH_TIMEOUT(w.versionText(), shown, 5000);
    auto *field = w.child<QLineEdit>("lineEdit_version");
    QVERIFY(!field->isEnabled());
    // The field is narrower than a full id: its start must be the part in view.
    QCOMPARE(field->cursorPosition(), 0);
}

void TestMainWindowLink::channelEventsWriteDebugLines_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QString>("line");

    QTest::newRow("82 0B 00") << fromHex("82 0B 00") << QStringLiteral("Start:  12");
    QTest::newRow("83 7F 00") << fromHex("83 7F 00") << QStringLiteral("Stop:  128");
    QTest::newRow("82 00 00") << fromHex("82 00 00") << QStringLiteral("Start:  1");
}

void TestMainWindowLink::channelEventsWriteDebugLines()
{
    QFETCH(QByteArray, frame);
    QFETCH(QString, line);

    WindowFixture w;
    QVERIFY(w.start());
    MessageCapture capture;
    QVERIFY(w.pty.write(frame));
    QVERIFY(w.settle());
    const QString kind = line.section(QLatin1Char(' '), 0, 0);
    QCOMPARE(capture.linesStartingWith(kind), QStringList{line});
}

void TestMainWindowLink::stopClearsVersionAndLampsShowUnknown()
{
    WindowFixture w;
    QVERIFY(w.start());
    QVERIFY(w.pty.write(fromHex("84 00 01 D0 01 01") + idFrame("Desk 7")));
    QTRY_COMPARE_WITH_TIMEOUT(w.versionText(), QStringLiteral("Desk 7"), 5000);
    QCOMPARE(w.lamp("label_onair1"), lampState(0, "on"));

    w.clickStop();
    QCOMPARE(w.versionText(), QString());
    QCOMPARE(w.status(), QStringLiteral("Communication: stopped"));
    QVERIFY(w.portChoiceEnabled());
    // A console nobody listens to may have switched its lamps since.
    for (int i = 0; i < 4; ++i)
        QCOMPARE(w.lamp(LampLabels[i]), lampState(i, "unknown"));
    QVERIFY(w.silent());
}

void TestMainWindowLink::unopenablePortReportsAndUnlocks()
{
    WindowFixture w;
    const QString missing = QDir::temp().filePath(QStringLiteral("kavrel-no-such-port"));
    QVERIFY(!QFileInfo::exists(missing));
    w.window.addPort(missing);
    QCOMPARE(w.child<QComboBox>("comboBox_serial")->currentText(), missing);

    w.clickStart();
    QTRY_COMPARE_WITH_TIMEOUT(w.status(),
                              QStringLiteral("Communication: error: cannot open %1: not found").arg(missing),
                              5000);
    QVERIFY(w.portChoiceEnabled());

    // Back to the pseudo-terminal: the failed link must not block the next.
    auto *ports = w.child<QComboBox>("comboBox_serial");
    ports->setCurrentIndex(ports->findText(w.pty.slavePath()));
    QCOMPARE(hex(w.startOn(w.pty)), hex(initialRequests()));
    QCOMPARE(w.status(), QStringLiteral("Communication: started"));
}

void TestMainWindowLink::hangUpReportsAndStartWorksOnANewPort()
{
    WindowFixture w;
    w.window.setReconnectForThisRun(false);
    QVERIFY(w.configure());
    w.pty.closeSlave();
    w.pty.closeMaster();

    QTRY_VERIFY_WITH_TIMEOUT(w.status().startsWith(QStringLiteral("Communication: error: ")), 5000);
    const QString port = QFileInfo(w.pty.slavePath()).fileName();
    QVERIFY2(w.status().contains(port), qPrintable(w.status()));
    QVERIFY(w.portChoiceEnabled());
    QCOMPARE(w.tabs()->count(), 0);

    PtyPair next;
    QVERIFY(next.isValid());
    w.window.addPort(next.slavePath());
    QCOMPARE(hex(w.startOn(next)), hex(initialRequests()));
    QCOMPARE(w.status(), QStringLiteral("Communication: started"));
    QVERIFY(!w.portChoiceEnabled());
}

void TestMainWindowLink::hangUpWithReconnectKeepsPagesButDisablesThem()
{
    WindowFixture w;
    w.window.setReconnectForThisRun(true);
    // By a name that can come back; a bare /dev/pts/N never does.
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("console"));
    QVERIFY(QFile::link(w.pty.slavePath(), name));
    QVERIFY(w.window.addPort(name));
    QVERIFY(w.configure());
    QVERIFY(w.pty.write(moduleSetupFrame(0, {{1, 1}}) + fromHex("84 00 01 94 00 01 00 00 01 00")));
    QVERIFY(w.settle());
    QVERIFY(w.tabs()->widget(0)->isEnabled());
    QVERIFY(w.box("checkBox_autoCueReset")->isEnabled());
    w.pty.closeSlave();
    w.pty.closeMaster();

    QTRY_VERIFY2_WITH_TIMEOUT(w.status().startsWith(QStringLiteral("Communication: lost ") + name),
                              qPrintable(w.status()), 5000);
    QVERIFY2(w.status().contains(QStringLiteral("; reconnecting (attempt 1)")), qPrintable(w.status()));
    QCOMPARE(w.tabs()->count(), 16);
    QVERIFY(!w.tabs()->widget(0)->isEnabled());
    QVERIFY(!w.box("checkBox_autoCueReset")->isEnabled());
    QVERIFY(!w.button("pushButton_timerStart")->isEnabled());
    QCOMPARE(w.lamp("label_onair1"), lampState(0, "unknown"));
    QVERIFY(!w.portChoiceEnabled());
    QCOMPARE(w.window.windowTitle(), QStringLiteral("Kavrel Control Center V3.1"));

    // Stop ends the reconnecting at once.
    w.clickStop();
    QCOMPARE(w.status(), QStringLiteral("Communication: stopped"));
    QCOMPARE(w.tabs()->count(), 0);
    QTest::qWait(ConsoleSession::FirstRetryMs * 2);
    QCOMPARE(w.window.session().state(), ConsoleSession::State::Idle);
}

void TestMainWindowLink::commandButtonsOnlyWithALink()
{
    WindowFixture w;
    const char *const buttons[] = {"pushButton_timerStart", "pushButton_timerStop", "pushButton_timerReset",
                                   "pushButton_saveInternal", "pushButton_saveChipcard"};
    for (const char *b : buttons)
        QVERIFY2(!w.button(b)->isEnabled(), b);
    QVERIFY(w.start());
    for (const char *b : buttons)
        QVERIFY2(w.button(b)->isEnabled(), b);
    w.click("pushButton_saveChipcard");
    QCOMPARE(hex(w.read(3, 5000)), QByteArray("97 00 00"));
    QCOMPARE(w.window.statusBar()->currentMessage(), QStringLiteral("Sent: Save to ChipCard"));
    w.clickStop();
    for (const char *b : buttons)
        QVERIFY2(!w.button(b)->isEnabled(), b);
}

// The console's frames are read and queued while the window is busy; Stop
// comes before the window gets to them. None may show after "stopped".
void TestMainWindowLink::nothingQueuedBeforeStopShowsAfterIt()
{
    WindowFixture w;
    QVERIFY(w.start());
    MessageCapture capture;
    QVERIFY(w.pty.write(configFrame(QByteArray(16, '\x01')) + idFrame("Late desk") + fromHex("84 00 01")));
    QThread::msleep(300); // no event handled meanwhile
    w.clickStop();
    QCOMPARE(w.status(), QStringLiteral("Communication: stopped"));
    QTest::qWait(300);
    QCOMPARE(w.status(), QStringLiteral("Communication: stopped"));
    QCOMPARE(w.tabs()->count(), 0);
    QCOMPARE(w.versionText(), QString());
    QCOMPARE(w.lamp("label_onair1"), lampState(0, "unknown"));
    QCOMPARE(capture.linesStartingWith(QStringLiteral("TAB CHANGE")), QStringList());
    QVERIFY(w.silent());
}

// A port's name comes from outside: markup in it is shown, not obeyed.
void TestMainWindowLink::portNamesShowAsPlainText()
{
    WindowFixture w;
    const QString odd = QStringLiteral("/tmp/<b>no</b>&amp;such-port");
    QVERIFY(w.window.addPort(odd));
    w.clickStart();
    const QString expected = QStringLiteral("Communication: error: cannot open %1: not found").arg(odd);
    QTRY_COMPARE_WITH_TIMEOUT(w.status(), expected, 5000);
    auto *status = w.window.statusBar()->findChild<QLabel *>();
    QCOMPARE(status->textFormat(), Qt::PlainText);
    // Drawn as plain text, the label needs the room of every character.
    QVERIFY(status->sizeHint().width() >= status->fontMetrics().horizontalAdvance(expected));
}

// Typed targets stay in the port box, and the last one used is chosen when
// the window opens again.
void TestMainWindowLink::targetsAreRememberedForTheNextStart()
{
    QString used;
    {
        WindowFixture w;
        QVERIFY(w.window.addPort(QStringLiteral("tcp://studio-b.invalid:2001")));
        QVERIFY(w.window.addPort(QStringLiteral("rfc2217://[::1]:2002")));
        QString error;
        QVERIFY(!w.window.addPort(QStringLiteral("tcp://studio-b"), &error));
        QVERIFY2(error.contains(QStringLiteral("no port number")), qPrintable(error));
        // Start on the pair makes it the last target used.
        w.portChoice()->setCurrentIndex(w.portChoice()->findText(w.pty.slavePath()));
        QVERIFY(w.start());
        used = w.pty.slavePath();
    }
    MainWindow again;
    auto *ports = again.findChild<QComboBox *>(QStringLiteral("comboBox_serial"));
    QCOMPARE(ports->currentText(), used);
    QVERIFY(ports->findText(QStringLiteral("tcp://studio-b.invalid:2001")) >= 0);
    QVERIFY(ports->findText(QStringLiteral("rfc2217://[::1]:2002")) >= 0);
    QCOMPARE(ports->findText(QStringLiteral("tcp://studio-b")), -1);
}

void TestMainWindowLink::titleNamesTheLinkedConsole()
{
    WindowFixture w;
    const QString bare = QStringLiteral("Kavrel Control Center V3.1");
    QCOMPARE(w.window.windowTitle(), bare);
    QVERIFY(w.start());
    const QString port = w.pty.slavePath().mid(5);
    QTRY_COMPARE_WITH_TIMEOUT(w.window.windowTitle(), bare + QStringLiteral(" - ") + port, 5000);
    QVERIFY(w.pty.write(idFrame("Studio B")));
    QTRY_COMPARE_WITH_TIMEOUT(w.window.windowTitle(), bare + QStringLiteral(" - Studio B (%1)").arg(port), 5000);
    w.clickStop();
    QCOMPARE(w.window.windowTitle(), bare);
}

void TestMainWindowLink::startWithoutPortsOnlySaysSo()
{
    MainWindow window;
    auto *ports = window.findChild<QComboBox *>(QStringLiteral("comboBox_serial"));
    if (ports->count() != 0)
        QSKIP("this machine lists serial ports, so the port list is never empty here");

    QTest::mouseClick(window.findChild<QAbstractButton *>(QStringLiteral("pushButton_start")), Qt::LeftButton);
    const QString status = window.statusBar()->findChild<QLabel *>()->text();
    QVERIFY2(status != QStringLiteral("Communication: started") && status.contains(QStringLiteral("port")),
             qPrintable(status));
    QVERIFY(ports->isEnabled());

    // No link was begun, so the very next Start opens the port at once.
    PtyPair pty;
    window.addPort(pty.slavePath());
    QTest::mouseClick(window.findChild<QAbstractButton *>(QStringLiteral("pushButton_start")), Qt::LeftButton);
    QCOMPARE(hex(readWritten(pty, 9, 5000)), hex(initialRequests()));
    window.stopCommunication();
}

// File > Close, then the window goes as main() lets it go at the end.
void TestMainWindowLink::closingWhileLinkedReleasesThePort()
{
    PtyPair pty;
    auto *window = new MainWindow;
    window->addPort(pty.slavePath());
    window->show();
    QTest::mouseClick(window->findChild<QAbstractButton *>(QStringLiteral("pushButton_start")), Qt::LeftButton);
    QCOMPARE(hex(readWritten(pty, 9, 5000)), hex(initialRequests()));
    QVERIFY(pty.write(configFrame(QByteArray(16, '\x01'))));
    QCOMPARE(hex(readWritten(pty, 3, 5000)), QByteArray("B3 00 00"));
    pty.closeSlave(); // the application's descriptor is the only one left
    QVERIFY(!masterSeesHangUp(pty, 100));

    window->findChild<QAction *>(QStringLiteral("actionClose"))->trigger();
    QVERIFY(!window->isVisible());
    delete window;
    QVERIFY(masterSeesHangUp(pty, 3000));
}

QTEST_MAIN(TestMainWindowLink)
#include "tst_mainwindowlink.moc"
