// The master settings, the command buttons and the About dialog, as the
// console and the operator see them.

#include "windowfixture.h"

#include "cabout.h"

#include <QAction>
#include <QApplication>
#include <QTimer>

namespace {

// The order matches both the order of masterBoxes()'s result and the order of the boxes' bytes in
// a 94 frame. Counting the 94 as byte 0, the rows below tie the first box to byte 2, the second to
// byte 3, the third to byte 4 and the last to byte 6.
const char *const MasterBoxes[] = {"checkBox_autoCueReset", "checkBox_cueToCrm", "checkBox_AutoCommunication",
                                   "checkBox_EnableSetup"};

// Collects the four checked states in MasterBoxes order, so a test can compare all four against
// one QList<bool>.
QList<bool> masterBoxes(const WindowFixture &w)
{
    QList<bool> out;
    for (const char *name : MasterBoxes)
        out << w.box(name)->isChecked();
    return out;
}

} // namespace

class TestMainWindowMaster final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void masterBoxesWaitForTheMasterSetup();
    void masterSetupSetsBoxesQuietly_data();
    void masterSetupSetsBoxesQuietly();
    void operatorBoxChangeSendsAllFour_data();
    void operatorBoxChangeSendsAllFour();
    void commandButtons_data();
    void commandButtons();
    void nothingIsWrittenWithoutALink();
    void aboutOpensFreshEachTime();
};

void TestMainWindowMaster::initTestCase()
{
    // Tests here stop links, close windows and reject dialogs. With this set to false, closing the
    // last window does not make the application quit, and the later test functions still run.
    QApplication::setQuitOnLastWindowClosed(false);
}

// The boxes are disabled before start, and stay disabled after start until the console reports its
// master setup. Stop disables them again.
void TestMainWindowMaster::masterBoxesWaitForTheMasterSetup()
{
    WindowFixture w;
    for (const char *name : MasterBoxes)
        QVERIFY2(!w.box(name)->isEnabled(), name);
    QVERIFY(w.start());
    for (const char *name : MasterBoxes) {
        QVERIFY2(!w.box(name)->isEnabled(), name);
        // A click on a disabled box changes nothing, so the silent() check that follows proves
        // none of these four clicks reached the console.
        QTest::mouseClick(w.box(name), Qt::LeftButton);
    }
    QVERIFY(w.silent());
    // This frame checks no box, because its only nonzero byte belongs to none of them. Even so, it
    // enables all four.
    QVERIFY(w.pty.write(fromHex("94 00 00 00 00 01 00")));
    QVERIFY(w.settle());
    for (const char *name : MasterBoxes)
        QVERIFY2(w.box(name)->isEnabled(), name);
    w.clickStop();
    for (const char *name : MasterBoxes)
        QVERIFY2(!w.box(name)->isEnabled(), name);
}

void TestMainWindowMaster::masterSetupSetsBoxesQuietly_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QList<bool>>("boxes");

    QTest::newRow("94 00 01 00 00 00 01") << QByteArray() << fromHex("94 00 01 00 00 00 01")
                                          << QList<bool>{true, false, false, true};
    // In the second row, 7F in cueToCrm's byte counts as checked, just like 01. The third row
    // shows that a later frame unchecks boxes that an earlier frame had checked.
    QTest::newRow("94 00 00 7F 01 01 00") << QByteArray() << fromHex("94 00 00 7F 01 01 00")
                                          << QList<bool>{false, true, true, false};
    // Byte 3 is no box's.
    QTest::newRow("94 00 01 01 01 00 01 then 94 00 00 00 00 01 00")
        << fromHex("94 00 01 01 01 00 01") << fromHex("94 00 00 00 00 01 00")
        << QList<bool>{false, false, false, false};
}

void TestMainWindowMaster::masterSetupSetsBoxesQuietly()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, frame);
    QFETCH(QList<bool>, boxes);

    WindowFixture w;
    QVERIFY(w.start());
    // The earlier frame must leave all four boxes checked. Only then do the second frame's zeros
    // visibly uncheck them, rather than merely leaving them unchecked.
    if (!before.isEmpty()) {
        QVERIFY(w.pty.write(before));
        QVERIFY(w.settle());
        QCOMPARE(masterBoxes(w), QList<bool>(4, true));
    }
    QVERIFY(w.pty.write(frame));
    QVERIFY(w.settle());
    QCOMPARE(masterBoxes(w), boxes);
    // Setting the boxes from a console frame must be quiet: no frame goes back to the console.
    QVERIFY(w.silent());
}

void TestMainWindowMaster::operatorBoxChangeSendsAllFour_data()
{
    QTest::addColumn<QByteArray>("console"); // master setup reported first
    QTest::addColumn<QString>("box");
    QTest::addColumn<QByteArray>("frame");

    // Each data tag joins the console frame and the expected reply. This keeps tags unique when
    // two rows click the same box.
    const auto row = [](const char *console, const char *box, const char *frame) {
        const QByteArray name = QByteArray(console) + " then " + frame;
        QTest::newRow(name.constData()) << fromHex(console) << QString::fromLatin1(box) << fromHex(frame);
    };
    row("94 00 00 00 00 01 00", "checkBox_autoCueReset", "94 00 01 00 00 01 00");
    row("94 00 00 00 00 01 00", "checkBox_cueToCrm", "94 00 00 01 00 01 00");
    row("94 00 00 00 00 01 00", "checkBox_AutoCommunication", "94 00 00 00 01 01 00");
    row("94 00 00 00 00 01 00", "checkBox_EnableSetup", "94 00 00 00 00 01 01");
    // Byte 5 goes out as 01 whatever the console said there.
    row("94 00 01 00 00 00 01", "checkBox_cueToCrm", "94 00 01 01 00 01 01");
    // Worked case: the console reports 01 for all four boxes and 7F in byte 5. Clicking the third
    // box unchecks it, giving 00 in byte 4, and byte 5 goes out as 01.
    row("94 00 01 01 01 7F 01", "checkBox_AutoCommunication", "94 00 01 01 00 01 01");
}

void TestMainWindowMaster::operatorBoxChangeSendsAllFour()
{
    QFETCH(QByteArray, console);
    QFETCH(QString, box);
    QFETCH(QByteArray, frame);

    WindowFixture w;
    QVERIFY(w.start());
    QVERIFY(w.pty.write(console));
    QVERIFY(w.settle());
    // This confirms that the console's frame drew no reply. The bytes read after the click can
    // then only be the frame the click caused.
    QVERIFY(w.silent(100));
    QTest::mouseClick(w.box(box.toLatin1().constData()), Qt::LeftButton);
    // The read takes exactly the frame's length. Comparing hex text prints readable bytes on a
    // mismatch, and the final silent() rules out a second frame.
    QCOMPARE(hex(w.read(int(frame.size()), 5000)), hex(frame));
    QVERIFY(w.silent());
}

// Each button sends one fixed three-byte frame, and nothing after it.
void TestMainWindowMaster::commandButtons_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QByteArray>("frame");

    QTest::newRow("90 00 00") << QStringLiteral("pushButton_timerStart") << fromHex("90 00 00");
    QTest::newRow("91 00 00") << QStringLiteral("pushButton_timerStop") << fromHex("91 00 00");
    QTest::newRow("92 00 00") << QStringLiteral("pushButton_timerReset") << fromHex("92 00 00");
    QTest::newRow("96 00 00") << QStringLiteral("pushButton_saveInternal") << fromHex("96 00 00");
    QTest::newRow("97 00 00") << QStringLiteral("pushButton_saveChipcard") << fromHex("97 00 00");
}

void TestMainWindowMaster::commandButtons()
{
    QFETCH(QString, button);
    QFETCH(QByteArray, frame);

    WindowFixture w;
    QVERIFY(w.start());
    // These buttons need no master setup first, so the click follows start() directly.
    QTest::mouseClick(w.button(button.toLatin1().constData()), Qt::LeftButton);
    QCOMPARE(hex(w.read(int(frame.size()), 5000)), hex(frame));
    QVERIFY(w.silent());
}

// Before the first link and after a link has gone, every control is dead to
// the console: the next link opens with its three requests and nothing else.
void TestMainWindowMaster::nothingIsWrittenWithoutALink()
{
    WindowFixture w;
    const char *const buttons[] = {"pushButton_timerStart", "pushButton_timerStop", "pushButton_timerReset",
                                   "pushButton_saveInternal", "pushButton_saveChipcard"};
    // Clicks all five buttons and all four boxes. A disabled box ignores the click, so before any
    // link the boxes stay unchecked.
    const auto pressEverything = [&] {
        for (const char *name : buttons)
            QTest::mouseClick(w.button(name), Qt::LeftButton);
        for (const char *name : MasterBoxes)
            QTest::mouseClick(w.box(name), Qt::LeftButton);
    };

    pressEverything();
    QCOMPARE(masterBoxes(w), QList<bool>(4, false)); // nothing to click without a link
    QVERIFY(w.start());
    // Checks that no click made before the link was held back and then sent once the link came up.
    QVERIFY(w.silent());

    // Stopping, then the link running out while the operator keeps going.
    w.clickStop();
    // Ten rounds, 20 ms apart, keep clicks coming while the stopped link winds down.
    for (int round = 0; round < 10; ++round) {
        pressEverything();
        QTest::qWait(20);
    }
    // startOn() returns what the next link sends first. It must equal initialRequests() byte for
    // byte, so any click that got queued during the rounds would show up as extra bytes.
    QCOMPARE(hex(w.startOn(w.pty)), hex(initialRequests()));
    QVERIFY(w.silent());
}

void TestMainWindowMaster::aboutOpensFreshEachTime()
{
    WindowFixture w;
    QAction *about = w.child<QAction>("actionAbout");
    QVERIFY(about);
    // Two rounds: the second shows that About still opens after the first dialog is gone.
    for (int round = 0; round < 2; ++round) {
        QString title;
        bool seen = false;
        // The zero-delay timer fires inside the modal event loop that trigger() enters. That lets
        // it read the dialog and close it; without a reject(), trigger() would not return.
        QTimer::singleShot(0, this, [&] {
            auto *dialog = qobject_cast<CAbout *>(QApplication::activeModalWidget());
            if (!dialog) {
                // Whatever did open must not leave the test waiting.
                if (auto *other = qobject_cast<QDialog *>(QApplication::activeModalWidget()))
                    other->reject();
                return;
            }
            seen = true;
            // The title is read before reject(), while the dialog still exists.
            title = dialog->findChild<QLabel *>(QStringLiteral("label_title"))->text();
            dialog->reject();
        });
        about->trigger();
        QVERIFY2(seen, "Help > About opens a modal About dialog");
        QCOMPARE(title, QStringLiteral("Kavrel Control Center V3.1"));
        // No CAbout is left among the window's children after a round. The second round therefore
        // gets a newly made dialog, not an old one shown again.
        QCOMPARE(w.window.findChildren<CAbout *>().size(), 0);
    }
}

QTEST_MAIN(TestMainWindowMaster)
#include "tst_mainwindowmaster.moc"
