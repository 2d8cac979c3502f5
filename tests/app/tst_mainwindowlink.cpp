// The main window's link: Start and Stop, failures of the port, the live
// status (lamps, id text, channel lines) and closing while linked.

#include "windowfixture.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>

#include <poll.h>

namespace {

const char *const LampLabels[] = {"label_onair1", "label_onair2", "label_crmmute", "label_studiomute"};

QString lampSheet(const char *picture, bool active)
{
    return QStringLiteral("image: url(:/resources/png/%1_%2.png);")
        .arg(QLatin1String(picture), QLatin1String(active ? "active" : "inactive"));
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
    void startWhileEndingIsIgnored();
    void lampFrameSwitchesOnlyItsLamp_data();
    void lampFrameSwitchesOnlyItsLamp();
    void idTextShownAsLatin1_data();
    void idTextShownAsLatin1();
    void channelEventsWriteDebugLines_data();
    void channelEventsWriteDebugLines();
    void stopClearsVersionAndKeepsLamps();
    void unopenablePortReportsAndUnlocks();
    void hangUpReportsAndStartWorksOnANewPort();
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
    LinkedWindow w;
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
    LinkedWindow w;
    // Twice before the thread has even run, and once more on a live link.
    w.clickStart();
    w.clickStart();
    QCOMPARE(hex(w.read(9, 5000)), hex(initialRequests()));
    w.clickStart();
    QVERIFY(w.silent(500));
}

void TestMainWindowLink::startWhileEndingIsIgnored()
{
    LinkedWindow w;
    QVERIFY(w.start());

    // No event runs between the two clicks, so the link cannot have ended.
    w.clickStop();
    w.clickStart();
    QCOMPARE(w.status(), QStringLiteral("Communication: stopped"));
    QVERIFY(w.portChoiceEnabled());
    QVERIFY(w.silent(500));

    QCOMPARE(hex(LinkedWindow::startOnceEnded(w, w.pty)), hex(initialRequests()));
    QVERIFY(w.silent());
    QCOMPARE(w.status(), QStringLiteral("Communication: started"));
    QVERIFY(!w.portChoiceEnabled());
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

    LinkedWindow w;
    QVERIFY(w.start());
    const char *const pictures[] = {"onair1", "onair2", "crmmute", "studiomute"};

    // Switching off is only seen on lamps that are on.
    if (!active) {
        QVERIFY(w.pty.write(fromHex("84 00 01 85 00 01 D0 00 01 D0 01 01")));
        for (int i = 0; i < 4; ++i)
            QTRY_COMPARE_WITH_TIMEOUT(w.label(LampLabels[i])->styleSheet(), lampSheet(pictures[i], true), 5000);
    }

    QVERIFY(w.pty.write(frame));
    QVERIFY(w.settle());
    for (int i = 0; i < 4; ++i) {
        const bool expected = i == lamp ? active : !active;
        QCOMPARE(w.label(LampLabels[i])->styleSheet(), lampSheet(pictures[i], expected));
    }
    if (lamp >= 0)
        QCOMPARE(w.label(LampLabels[lamp])->accessibleDescription(), description);
    // The lamps speak to the console only by listening.
    QVERIFY(w.silent());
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

    LinkedWindow w;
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

    LinkedWindow w;
    QVERIFY(w.start());
    MessageCapture capture;
    QVERIFY(w.pty.write(frame));
    QVERIFY(w.settle());
    const QString kind = line.section(QLatin1Char(' '), 0, 0);
    QCOMPARE(capture.linesStartingWith(kind), QStringList{line});
}

void TestMainWindowLink::stopClearsVersionAndKeepsLamps()
{
    LinkedWindow w;
    QVERIFY(w.start());
    QVERIFY(w.pty.write(fromHex("84 00 01 D0 01 01") + idFrame("Desk 7")));
    QTRY_COMPARE_WITH_TIMEOUT(w.versionText(), QStringLiteral("Desk 7"), 5000);

    w.clickStop();
    QCOMPARE(w.versionText(), QString());
    QCOMPARE(w.status(), QStringLiteral("Communication: stopped"));
    QVERIFY(w.portChoiceEnabled());
    QCOMPARE(w.label("label_onair1")->styleSheet(), lampSheet("onair1", true));
    QCOMPARE(w.label("label_onair2")->styleSheet(), lampSheet("onair2", false));
    QCOMPARE(w.label("label_crmmute")->styleSheet(), lampSheet("crmmute", false));
    QCOMPARE(w.label("label_studiomute")->styleSheet(), lampSheet("studiomute", true));
    QVERIFY(w.silent());
}

void TestMainWindowLink::unopenablePortReportsAndUnlocks()
{
    LinkedWindow w;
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
    QCOMPARE(hex(LinkedWindow::startOnceEnded(w, w.pty)), hex(initialRequests()));
    QCOMPARE(w.status(), QStringLiteral("Communication: started"));
}

void TestMainWindowLink::hangUpReportsAndStartWorksOnANewPort()
{
    LinkedWindow w;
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
    QCOMPARE(hex(LinkedWindow::startOnceEnded(w, next)), hex(initialRequests()));
    QCOMPARE(w.status(), QStringLiteral("Communication: started"));
    QVERIFY(!w.portChoiceEnabled());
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
