// The main window's link: Start and Stop, failures of the port,
// reconnecting, remembered targets and closing while linked.

#include "windowfixture.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>

#include <poll.h>

namespace {

// True once every slave descriptor of the pair is closed.
bool masterSeesHangUp(const PtyPair &pty, int timeoutMs)
{
    // Polls the master for 20 ms at a time, with a 10 ms qWait in between so the application's
    // events run and it can close its end. A pty master reports POLLHUP only once no slave
    // descriptor is open. The function returns false when the deadline passes first.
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
    void unopenablePortReportsAndUnlocks();
    void hangUpReportsAndStartWorksOnANewPort();
    void hangUpWithReconnectKeepsPagesButDisablesThem();
    void commandButtonsOnlyWithALink();
    void targetsAreRememberedForTheNextStart();
    void startWithoutPortsOnlySaysSo();
    void closingWhileLinkedReleasesThePort();
    void addPortWhileLinkedKeepsTheRunningPortShown();
    void addPortDialogKeepsAMistake();
    void linkKeysAndNames();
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
    // Start writes nine bytes, the three requests. They are compared as hex, so a mismatch prints
    // readable bytes.
    QCOMPARE(hex(w.read(9, 5000)), hex(initialRequests()));
    // Nothing more follows the three requests.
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
    // Two clicks before the thread runs still give a single set of nine bytes.
    QCOMPARE(hex(w.read(9, 5000)), hex(initialRequests()));
    w.clickStart();
    // A third Start on the live link writes nothing within 500 ms.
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
    // The second link reaches Linked, not just a started status.
    QTRY_COMPARE_WITH_TIMEOUT(w.window.session().state(), ConsoleSession::State::Linked, 5000);
}

void TestMainWindowLink::unopenablePortReportsAndUnlocks()
{
    WindowFixture w;
    // A path in the temp directory that must not exist, so opening it fails with "not found".
    const QString missing = QDir::temp().filePath(QStringLiteral("kavrel-no-such-port"));
    QVERIFY(!QFileInfo::exists(missing));
    w.window.addPort(missing);
    // addPort takes a missing path and selects it. Only Start finds that it cannot be opened.
    QCOMPARE(w.child<QComboBox>("comboBox_serial")->currentText(), missing);

    w.clickStart();
    QTRY_COMPARE_WITH_TIMEOUT(w.status(),
                              QStringLiteral("Communication: error: cannot open %1: not found").arg(missing),
                              5000);
    QVERIFY(w.portChoiceEnabled());

    // Back to the pseudo-terminal: the failed link must not block the next.
    auto *ports = w.child<QComboBox>("comboBox_serial");
    // startOn reads what the pair receives, which proves the failed link did not keep the port
    // choice or the session busy.
    ports->setCurrentIndex(ports->findText(w.pty.slavePath()));
    QCOMPARE(hex(w.startOn(w.pty)), hex(initialRequests()));
    QCOMPARE(w.status(), QStringLiteral("Communication: started"));
}

void TestMainWindowLink::hangUpReportsAndStartWorksOnANewPort()
{
    WindowFixture w;
    // With reconnecting off, closing both ends of the pair is a plain hang-up that ends the link.
    w.window.setReconnectForThisRun(false);
    QVERIFY(w.configure());
    w.pty.closeSlave();
    w.pty.closeMaster();

    QTRY_VERIFY_WITH_TIMEOUT(w.status().startsWith(QStringLiteral("Communication: error: ")), 5000);
    const QString port = QFileInfo(w.pty.slavePath()).fileName();
    // The error names the port by its file name.
    QVERIFY2(w.status().contains(port), qPrintable(w.status()));
    QVERIFY(w.portChoiceEnabled());
    // Without reconnecting, the pages are dropped along with the link.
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
    // The link is a symbolic link to the pair's slave. The reconnect keeps trying this name rather
    // than the slave path.
    QVERIFY(QFile::link(w.pty.slavePath(), name));
    QVERIFY(w.window.addPort(name));
    QVERIFY(w.configure());
    // These frames tick option 1 of the first page and Auto CUE Reset, which the checks below
    // confirm before the hang-up.
    QVERIFY(w.pty.write(moduleSetupFrame(0, {{1, 1}}) + fromHex("84 00 01 94 00 01 00 00 01 00")));
    QVERIFY(w.settle());
    QVERIFY(w.tabs()->widget(0)->isEnabled());
    QVERIFY(w.box("checkBox_autoCueReset")->isEnabled());
    QVERIFY(w.box("checkBox_autoCueReset")->isChecked());
    QVERIFY(w.tabs()->widget(0)->findChild<QCheckBox *>(QStringLiteral("checkBox_1"))->isChecked());
    w.pty.closeSlave();
    w.pty.closeMaster();

    QTRY_VERIFY2_WITH_TIMEOUT(w.status().startsWith(QStringLiteral("Communication: lost ") + name),
                              qPrintable(w.status()), 5000);
    // The first retry is already announced in the status.
    QVERIFY2(w.status().contains(QStringLiteral("; reconnecting (attempt 1)")), qPrintable(w.status()));
    QCOMPARE(w.tabs()->count(), 16);
    QVERIFY(!w.tabs()->widget(0)->isEnabled());
    QVERIFY(!w.box("checkBox_autoCueReset")->isEnabled());
    // Nothing of the ended link is shown as if it still were so.
    for (const char *name : {"checkBox_autoCueReset", "checkBox_cueToCrm", "checkBox_AutoCommunication", "checkBox_EnableSetup"}) {
        QVERIFY2(!w.box(name)->isChecked(), name);
        QVERIFY2(w.box(name)->toolTip().startsWith(QStringLiteral("Not known")), name);
    }
    for (QCheckBox *option : w.tabs()->widget(0)->findChildren<QCheckBox *>())
        QVERIFY2(!option->isChecked(), qPrintable(option->objectName()));
    QVERIFY(w.tabs()->widget(0)->findChild<QLabel *>(QStringLiteral("label_notKnown"))->isVisibleTo(w.tabs()->widget(0)));
    QCOMPARE(w.versionText(), QString());
    QVERIFY(!w.button("pushButton_timerStart")->isEnabled());
    QCOMPARE(w.lamp("label_onair1"), QStringLiteral("On Air 1: no link"));
    QVERIFY(!w.portChoiceEnabled());
    QCOMPARE(w.window.windowTitle(), QStringLiteral("Kavrel Control Center V3.1"));

    // Stop ends the reconnecting at once.
    w.clickStop();
    QCOMPARE(w.status(), QStringLiteral("Communication: stopped"));
    QCOMPARE(w.tabs()->count(), 0);
    // Waiting twice the first retry delay gives any leftover retry time to fire. The state must
    // still be Idle afterwards.
    QTest::qWait(ConsoleSession::FirstRetryMs * 2);
    QCOMPARE(w.window.session().state(), ConsoleSession::State::Idle);
}

void TestMainWindowLink::commandButtonsOnlyWithALink()
{
    WindowFixture w;
    const char *const buttons[] = {"pushButton_timerStart", "pushButton_timerStop", "pushButton_timerReset",
                                   "pushButton_saveInternal", "pushButton_saveChipcard"};
    // The five command buttons are off before Start, on while linked and off again after Stop.
    for (const char *b : buttons)
        QVERIFY2(!w.button(b)->isEnabled(), b);
    QVERIFY(w.start());
    for (const char *b : buttons)
        QVERIFY2(w.button(b)->isEnabled(), b);
    w.click("pushButton_saveChipcard");
    // Save to ChipCard writes the three bytes 97 00 00 and names itself in the status bar.
    QCOMPARE(hex(w.read(3, 5000)), QByteArray("97 00 00"));
    QCOMPARE(w.window.statusBar()->currentMessage(), QStringLiteral("Sent: Save to ChipCard"));
    w.clickStop();
    for (const char *b : buttons)
        QVERIFY2(!w.button(b)->isEnabled(), b);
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
        // A target with no port number is refused with a reason and is not added, which the last
        // check confirms.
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

void TestMainWindowLink::startWithoutPortsOnlySaysSo()
{
    MainWindow window;
    auto *ports = window.findChild<QComboBox *>(QStringLiteral("comboBox_serial"));
    // With real serial ports listed, the empty case cannot be set up, so the test is skipped
    // rather than failed.
    if (ports->count() != 0)
        QSKIP("this machine lists serial ports, so the port list is never empty here");

    QTest::mouseClick(window.findChild<QAbstractButton *>(QStringLiteral("pushButton_start")), Qt::LeftButton);
    // The first label in the status bar holds the communication status.
    const QString status = window.statusBar()->findChild<QLabel *>()->text();
    QVERIFY2(status != QStringLiteral("Communication: started") && status.contains(QStringLiteral("port")),
             qPrintable(status));
    QVERIFY(ports->isEnabled());

    // No link was begun, so the very next Start opens the port at once.
    PtyPair pty;
    window.addPort(pty.slavePath());
    QTest::mouseClick(window.findChild<QAbstractButton *>(QStringLiteral("pushButton_start")), Qt::LeftButton);
    QCOMPARE(hex(readWritten(pty, 9, 5000)), hex(initialRequests()));
    // The pair is declared after the window and so is destroyed first. Stopping here ends the link
    // before the pair goes away.
    window.stopCommunication();
}

// File > Close, then the window goes as main() lets it go at the end.
void TestMainWindowLink::closingWhileLinkedReleasesThePort()
{
    PtyPair pty;
    // Made on the heap so the test chooses the moment the window is deleted.
    auto *window = new MainWindow;
    window->addPort(pty.slavePath());
    window->show();
    QTest::mouseClick(window->findChild<QAbstractButton *>(QStringLiteral("pushButton_start")), Qt::LeftButton);
    QCOMPARE(hex(readWritten(pty, 9, 5000)), hex(initialRequests()));
    // A configuration frame of sixteen 01 bytes is answered with B3 00 00, which shows the link is
    // fully up before the port is closed.
    QVERIFY(pty.write(configFrame(QByteArray(16, '\x01'))));
    QCOMPARE(hex(readWritten(pty, 3, 5000)), QByteArray("B3 00 00"));
    pty.closeSlave(); // the application's descriptor is the only one left
    // While the application still holds the slave open, no hang-up may show.
    QVERIFY(!masterSeesHangUp(pty, 100));

    // Close only hides the window. Only deleting it releases the port, which the hang-up within 3
    // s then shows.
    window->findChild<QAction *>(QStringLiteral("actionClose"))->trigger();
    QVERIFY(!window->isVisible());
    delete window;
    QVERIFY(masterSeesHangUp(pty, 3000));
}

QTEST_MAIN(TestMainWindowLink)
#include "tst_mainwindowlink.moc"

void TestMainWindowLink::addPortWhileLinkedKeepsTheRunningPortShown()
{
    WindowFixture w;
    QVERIFY(w.start());
    const QString running = w.portChoice()->currentText();
    // A target added while linked joins the list without changing the running port that is shown.
    QVERIFY(w.window.addPort(QStringLiteral("tcp://127.0.0.1:4001")));
    QCOMPARE(w.portChoice()->currentText(), running);
    QVERIFY(w.portChoice()->findText(QStringLiteral("tcp://127.0.0.1:4001")) >= 0);
    // Once stopped, the added one can be chosen.
    w.clickStop();
    // Once stopped, the added target can be chosen.
    QVERIFY(w.window.selectPort(QStringLiteral("tcp://127.0.0.1:4001")));
    QCOMPARE(w.portChoice()->currentText(), QStringLiteral("tcp://127.0.0.1:4001"));
}

// A mistake keeps the typed text, says what is wrong under the field, and
// adds nothing; a good target closes the dialog and is chosen.
void TestMainWindowLink::addPortDialogKeepsAMistake()
{
    WindowFixture w;
    auto *action = w.window.findChild<QAction *>(QStringLiteral("actionAddPort"));
    const int before = w.portChoice()->count();
    bool checked = false;
    QTimer::singleShot(0, [&] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        const QList<QLabel *> labels = dialog->findChildren<QLabel *>();
        QVERIFY(std::any_of(labels.cbegin(), labels.cend(), [](const QLabel *l) {
            return l->text() == QStringLiteral("Device path, tcp://HOST:PORT, rfc2217://HOST:PORT or kavrel://HOST[:PORT]");
        }));
        auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("lineEdit_target"));
        auto *problem = dialog->findChild<QLabel *>(QStringLiteral("label_problem"));
        QTest::keyClicks(field, QStringLiteral("tcp://127.0.0.1"));
        dialog->accept();
        QVERIFY(dialog->isVisible());
        QCOMPARE(field->text(), QStringLiteral("tcp://127.0.0.1"));
        QVERIFY(problem->isVisible() && !problem->text().isEmpty());
        QCOMPARE(w.portChoice()->count(), before);
        field->setText(QStringLiteral("tcp://127.0.0.1:4002"));
        // Editing the field hides the problem again.
        QVERIFY(!problem->isVisible());
        dialog->accept();
        QVERIFY(!dialog->isVisible());
        checked = true;
    });
    action->trigger();
    QVERIFY(checked);
    QCOMPARE(w.portChoice()->currentText(), QStringLiteral("tcp://127.0.0.1:4002"));
}

// F5 starts the link and Shift+F5 stops it; the timer's buttons of the same
// words are told apart by their names.
void TestMainWindowLink::linkKeysAndNames()
{
    WindowFixture w;
    QApplication::setActiveWindow(&w.window);
    QVERIFY(QTest::qWaitForWindowActive(&w.window));
    // F5 writes the initial requests just as the Start button does.
    QTest::keyClick(&w.window, Qt::Key_F5);
    QCOMPARE(w.read(int(InitialRequests.size()), 5000), InitialRequests);
    QTest::keyClick(&w.window, Qt::Key_F5, Qt::ShiftModifier);
    QTRY_COMPARE_WITH_TIMEOUT(w.status(), QStringLiteral("Communication: stopped"), 5000);

    // The link and timer buttons share their visible words, so each accessible name and tooltip
    // must say which one is meant.
    const std::pair<const char *, const char *> names[] = {
        {"pushButton_start", "Start link"}, {"pushButton_stop", "Stop link"},
        {"pushButton_timerStart", "Start timer"}, {"pushButton_timerStop", "Stop timer"}};
    for (const auto &[button, name] : names) {
        QCOMPARE(w.button(button)->accessibleName(), QString::fromLatin1(name));
        QVERIFY2(w.button(button)->toolTip().startsWith(QString::fromLatin1(name)), button);
    }
    // The tooltips also name the keys, F5 and Shift+F5.
    QVERIFY(w.button("pushButton_start")->toolTip().contains(QStringLiteral("F5")));
    QVERIFY(w.button("pushButton_stop")->toolTip().contains(QStringLiteral("Shift+F5")));
}
