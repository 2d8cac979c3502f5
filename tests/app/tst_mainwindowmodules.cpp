// The module tabs and their setup transfer, the master settings, the
// command buttons and the About dialog, as the console sees them.

#include "windowfixture.h"

#include "cabout.h"

#include <QAction>
#include <QApplication>
#include <QPointer>
#include <QTimer>

namespace {

const char *const MasterBoxes[] = {"checkBox_autoCueReset", "checkBox_cueToCrm", "checkBox_AutoCommunication",
                                   "checkBox_EnableSetup"};

QCheckBox *option(QWidget *page, int n)
{
    return page->findChild<QCheckBox *>(QStringLiteral("checkBox_%1").arg(n));
}

// The options checked on a page, by number.
QList<int> checkedOptions(QWidget *page)
{
    QList<int> out;
    for (int n = 1; n <= 29; ++n)
        if (option(page, n)->isChecked())
            out << n;
    return out;
}

int visibleOptions(QWidget *page)
{
    int count = 0;
    for (int n = 1; n <= 29; ++n)
        count += option(page, n)->isVisibleTo(page) ? 1 : 0;
    return count;
}

QList<bool> masterBoxes(const WindowFixture &w)
{
    QList<bool> out;
    for (const char *name : MasterBoxes)
        out << w.box(name)->isChecked();
    return out;
}

} // namespace

class TestMainWindowModules final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void firstConfigBuildsSixteenTabs();
    void secondConfigRebuildsWithOneRequest();
    void pageIsNotClickableUntilItsSetupArrived();
    void emptyPlaceSaysSo();
    void masterBoxesWaitForTheMasterSetup();
    void moduleSetupFillsItsPage_data();
    void moduleSetupFillsItsPage();
    void optionClickSendsTheRecord();
    void pickingATabRequestsItsModule();
    void stopWithTabsSendsNothing();
    void masterSetupSetsBoxesQuietly_data();
    void masterSetupSetsBoxesQuietly();
    void operatorBoxChangeSendsAllFour_data();
    void operatorBoxChangeSendsAllFour();
    void commandButtons_data();
    void commandButtons();
    void nothingIsWrittenWithoutALink();
    void aboutOpensFreshEachTime();
};

void TestMainWindowModules::initTestCase()
{
    QApplication::setQuitOnLastWindowClosed(false);
}

void TestMainWindowModules::firstConfigBuildsSixteenTabs()
{
    WindowFixture w;
    QVERIFY(w.start());
    QCOMPARE(w.tabs()->count(), 0);

    MessageCapture capture;
    QByteArray types(16, '\x01');
    types[2] = 0x02;
    types[15] = 0x00;
    QVERIFY(w.pty.write(configFrame(types)));
    QCOMPARE(hex(w.read(3, 5000)), QByteArray("B3 00 00"));
    QVERIFY(w.settle());
    QVERIFY(w.silent());

    QCOMPARE(w.tabs()->count(), 16);
    for (int i = 0; i < 16; ++i)
        QCOMPARE(w.tabs()->tabText(i), QStringLiteral("Module %1").arg(i + 1));
    QCOMPARE(w.tabs()->currentIndex(), 0);
    QCOMPARE(capture.linesStartingWith(QStringLiteral("TAB CHANGE")),
             QStringList{QStringLiteral("TAB CHANGE: req module:  1")});

    // Each page gets the type reported for its own place.
    QCOMPARE(visibleOptions(w.tabs()->widget(0)), 29);
    QCOMPARE(visibleOptions(w.tabs()->widget(2)), 9);
    QCOMPARE(visibleOptions(w.tabs()->widget(3)), 29);
    QCOMPARE(visibleOptions(w.tabs()->widget(15)), 0);
}

// With module 4 current, rebuilding the tabs moves the current index;
// none of that may reach the console. Pages whose type is unchanged stay.
void TestMainWindowModules::secondConfigRebuildsWithOneRequest()
{
    WindowFixture w;
    QVERIFY(w.configure());
    QVERIFY(w.pty.write(moduleSetupFrame(0, {{1, 1}, {29, 1}}) + moduleSetupFrame(1, {{2, 1}})));
    QVERIFY(w.settle());
    QCOMPARE(checkedOptions(w.tabs()->widget(0)), (QList<int>{1, 29}));
    w.tabs()->setCurrentIndex(3);
    QCOMPARE(hex(w.read(3, 5000)), QByteArray("B3 03 00"));
    const QPointer<QWidget> changedPage = w.tabs()->widget(0);
    const QPointer<QWidget> samePage = w.tabs()->widget(1);

    MessageCapture capture;
    QByteArray types(16, '\x01');
    types[0] = 0x02;
    QVERIFY(w.pty.write(configFrame(types)));
    QVERIFY(w.settle());
    QCOMPARE(hex(w.read(3, 5000)), QByteArray("B3 00 00"));
    QVERIFY(w.silent());
    QCOMPARE(capture.linesStartingWith(QStringLiteral("TAB CHANGE")),
             QStringList{QStringLiteral("TAB CHANGE: req module:  1")});

    QCOMPARE(w.tabs()->count(), 16);
    QCOMPARE(w.tabs()->currentIndex(), 0);
    QVERIFY2(changedPage.isNull(), "a page whose module type changed is replaced and deleted");
    QCOMPARE(checkedOptions(w.tabs()->widget(0)), QList<int>{});
    QVERIFY(!w.tabs()->widget(0)->isEnabled());
    QCOMPARE(visibleOptions(w.tabs()->widget(0)), 9);
    QCOMPARE(w.tabs()->widget(1), samePage.data());
    QCOMPARE(checkedOptions(w.tabs()->widget(1)), QList<int>{2});
    QVERIFY(w.tabs()->widget(1)->isEnabled());
    for (int i = 0; i < 16; ++i)
        QCOMPARE(w.tabs()->tabText(i), QStringLiteral("Module %1").arg(i + 1));
}

// A page still holding zeros would write them all over the module's setup.
void TestMainWindowModules::pageIsNotClickableUntilItsSetupArrived()
{
    WindowFixture w;
    QVERIFY(w.configure());
    QWidget *page = w.tabs()->widget(0);
    QVERIFY(!page->isEnabled());
    QTest::mouseClick(option(page, 3), Qt::LeftButton);
    QVERIFY(w.silent());

    QVERIFY(w.pty.write(moduleSetupFrame(0, {{1, 1}, {28, 0x7F}})));
    QVERIFY(w.settle());
    QVERIFY(page->isEnabled());
    QVERIFY(!w.tabs()->widget(1)->isEnabled());
    QTest::mouseClick(option(page, 3), Qt::LeftButton);
    QCOMPARE(hex(w.read(31, 5000)), hex(moduleSetupFrame(0, {{1, 1}, {3, 1}, {28, 1}})));
}

void TestMainWindowModules::emptyPlaceSaysSo()
{
    WindowFixture w;
    QByteArray types(16, '\x01');
    types[5] = 0x00;
    QVERIFY(w.configure(types));
    auto *empty = w.tabs()->widget(5)->findChild<QLabel *>(QStringLiteral("label_empty"));
    QVERIFY(empty);
    QCOMPARE(empty->text(), QStringLiteral("No module in this place"));
    QVERIFY(empty->isVisibleTo(w.tabs()->widget(5)));
    QVERIFY(!w.tabs()->widget(4)->findChild<QLabel *>(QStringLiteral("label_empty")));
}

void TestMainWindowModules::masterBoxesWaitForTheMasterSetup()
{
    WindowFixture w;
    for (const char *name : MasterBoxes)
        QVERIFY2(!w.box(name)->isEnabled(), name);
    QVERIFY(w.start());
    for (const char *name : MasterBoxes) {
        QVERIFY2(!w.box(name)->isEnabled(), name);
        QTest::mouseClick(w.box(name), Qt::LeftButton);
    }
    QVERIFY(w.silent());
    QVERIFY(w.pty.write(fromHex("94 00 00 00 00 01 00")));
    QVERIFY(w.settle());
    for (const char *name : MasterBoxes)
        QVERIFY2(w.box(name)->isEnabled(), name);
    w.clickStop();
    for (const char *name : MasterBoxes)
        QVERIFY2(!w.box(name)->isEnabled(), name);
}

void TestMainWindowModules::moduleSetupFillsItsPage_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<int>("currentBefore");
    QTest::addColumn<int>("filledTab"); // -1: the frame names no tab

    const auto row = [](const QByteArray &frame, int currentBefore, int filledTab) {
        QTest::newRow(hex(frame).constData()) << frame << currentBefore << filledTab;
    };
    // Module 1 while it is current, module 5 while module 2 is.
    row(moduleSetupFrame(0x00, {{1, 1}, {7, 0x7F}, {29, 1}}), 0, 0);
    row(moduleSetupFrame(0x04, {{1, 1}, {7, 0x7F}, {29, 1}}), 1, 4);
    // Module 0 (index FF) and module 17.
    row(moduleSetupFrame(0xFF, {{1, 1}, {7, 0x7F}, {29, 1}}), 1, -1);
    row(moduleSetupFrame(0x10, {{1, 1}, {7, 0x7F}, {29, 1}}), 1, -1);
}

void TestMainWindowModules::moduleSetupFillsItsPage()
{
    QFETCH(QByteArray, frame);
    QFETCH(int, currentBefore);
    QFETCH(int, filledTab);

    WindowFixture w;
    QVERIFY(w.configure());
    if (currentBefore != 0) {
        w.tabs()->setCurrentIndex(currentBefore);
        QCOMPARE(hex(w.read(3, 5000)), hex(bytes({0xB3, currentBefore, 0x00})));
    }

    QVERIFY(w.pty.write(frame));
    QVERIFY(w.settle());
    QCOMPARE(w.tabs()->currentIndex(), filledTab >= 0 ? filledTab : currentBefore);
    for (int i = 0; i < 16; ++i) {
        const QList<int> expected = i == filledTab ? QList<int>{1, 7, 29} : QList<int>{};
        QCOMPARE(checkedOptions(w.tabs()->widget(i)), expected);
    }
    QVERIFY(w.silent());
}

void TestMainWindowModules::optionClickSendsTheRecord()
{
    WindowFixture w;
    QVERIFY(w.configure());
    w.tabs()->setCurrentIndex(6);
    QCOMPARE(hex(w.read(3, 5000)), QByteArray("B3 06 00"));
    QWidget *page = w.tabs()->widget(6);
    QVERIFY(w.pty.write(moduleSetupFrame(0x06, {{2, 1}})));
    QVERIFY(w.settle());

    MessageCapture capture;
    option(page, 3)->click();
    QCOMPARE(hex(w.read(31, 5000)), hex(moduleSetupFrame(0x06, {{2, 1}, {3, 1}})));
    QVERIFY(w.silent());
    QCOMPARE(capture.linesStartingWith(QStringLiteral("SET MODULE SETUP")),
             QStringList{QStringLiteral("SET MODULE SETUP 7")});
}

void TestMainWindowModules::pickingATabRequestsItsModule()
{
    WindowFixture w;
    QVERIFY(w.configure());
    MessageCapture capture;
    w.tabs()->setCurrentIndex(11);
    QCOMPARE(hex(w.read(3, 5000)), QByteArray("B3 0B 00"));
    QVERIFY(w.silent());
    QCOMPARE(capture.linesStartingWith(QStringLiteral("TAB CHANGE")),
             QStringList{QStringLiteral("TAB CHANGE: req module:  12")});
}

void TestMainWindowModules::stopWithTabsSendsNothing()
{
    WindowFixture w;
    QVERIFY(w.configure());
    w.tabs()->setCurrentIndex(4);
    QCOMPARE(hex(w.read(3, 5000)), QByteArray("B3 04 00"));

    MessageCapture capture;
    w.clickStop();
    QCOMPARE(w.tabs()->count(), 0);
    QCOMPARE(w.tabs()->currentIndex(), -1);
    QVERIFY(w.silent(500));
    // The worker drops what comes after Stop, so ask the window itself.
    QCOMPARE(capture.linesStartingWith(QStringLiteral("TAB CHANGE")), QStringList{});
}

void TestMainWindowModules::masterSetupSetsBoxesQuietly_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QList<bool>>("boxes");

    QTest::newRow("94 00 01 00 00 00 01") << QByteArray() << fromHex("94 00 01 00 00 00 01")
                                          << QList<bool>{true, false, false, true};
    QTest::newRow("94 00 00 7F 01 01 00") << QByteArray() << fromHex("94 00 00 7F 01 01 00")
                                          << QList<bool>{false, true, true, false};
    // Byte 3 is no box's.
    QTest::newRow("94 00 01 01 01 00 01 then 94 00 00 00 00 01 00")
        << fromHex("94 00 01 01 01 00 01") << fromHex("94 00 00 00 00 01 00")
        << QList<bool>{false, false, false, false};
}

void TestMainWindowModules::masterSetupSetsBoxesQuietly()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, frame);
    QFETCH(QList<bool>, boxes);

    WindowFixture w;
    QVERIFY(w.start());
    if (!before.isEmpty()) {
        QVERIFY(w.pty.write(before));
        QVERIFY(w.settle());
        QCOMPARE(masterBoxes(w), QList<bool>(4, true));
    }
    QVERIFY(w.pty.write(frame));
    QVERIFY(w.settle());
    QCOMPARE(masterBoxes(w), boxes);
    QVERIFY(w.silent());
}

void TestMainWindowModules::operatorBoxChangeSendsAllFour_data()
{
    QTest::addColumn<QByteArray>("console"); // master setup reported first
    QTest::addColumn<QString>("box");
    QTest::addColumn<QByteArray>("frame");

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
    row("94 00 01 01 01 7F 01", "checkBox_AutoCommunication", "94 00 01 01 00 01 01");
}

void TestMainWindowModules::operatorBoxChangeSendsAllFour()
{
    QFETCH(QByteArray, console);
    QFETCH(QString, box);
    QFETCH(QByteArray, frame);

    WindowFixture w;
    QVERIFY(w.start());
    QVERIFY(w.pty.write(console));
    QVERIFY(w.settle());
    QVERIFY(w.silent(100));
    QTest::mouseClick(w.box(box.toLatin1().constData()), Qt::LeftButton);
    QCOMPARE(hex(w.read(int(frame.size()), 5000)), hex(frame));
    QVERIFY(w.silent());
}

void TestMainWindowModules::commandButtons_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QByteArray>("frame");

    QTest::newRow("90 00 00") << QStringLiteral("pushButton_timerStart") << fromHex("90 00 00");
    QTest::newRow("91 00 00") << QStringLiteral("pushButton_timerStop") << fromHex("91 00 00");
    QTest::newRow("92 00 00") << QStringLiteral("pushButton_timerReset") << fromHex("92 00 00");
    QTest::newRow("96 00 00") << QStringLiteral("pushButton_saveInternal") << fromHex("96 00 00");
    QTest::newRow("97 00 00") << QStringLiteral("pushButton_saveChipcard") << fromHex("97 00 00");
}

void TestMainWindowModules::commandButtons()
{
    QFETCH(QString, button);
    QFETCH(QByteArray, frame);

    WindowFixture w;
    QVERIFY(w.start());
    QTest::mouseClick(w.button(button.toLatin1().constData()), Qt::LeftButton);
    QCOMPARE(hex(w.read(int(frame.size()), 5000)), hex(frame));
    QVERIFY(w.silent());
}

// Before the first link and after a link has gone, every control is dead to
// the console: the next link opens with its three requests and nothing else.
void TestMainWindowModules::nothingIsWrittenWithoutALink()
{
    WindowFixture w;
    const char *const buttons[] = {"pushButton_timerStart", "pushButton_timerStop", "pushButton_timerReset",
                                   "pushButton_saveInternal", "pushButton_saveChipcard"};
    const auto pressEverything = [&] {
        for (const char *name : buttons)
            QTest::mouseClick(w.button(name), Qt::LeftButton);
        for (const char *name : MasterBoxes)
            QTest::mouseClick(w.box(name), Qt::LeftButton);
    };

    pressEverything();
    QCOMPARE(masterBoxes(w), QList<bool>(4, false)); // nothing to click without a link
    QVERIFY(w.start());
    QVERIFY(w.silent());

    // Stopping, then the link running out while the operator keeps going.
    w.clickStop();
    for (int round = 0; round < 10; ++round) {
        pressEverything();
        QTest::qWait(20);
    }
    QCOMPARE(hex(w.startOn(w.pty)), hex(initialRequests()));
    QVERIFY(w.silent());
}

void TestMainWindowModules::aboutOpensFreshEachTime()
{
    WindowFixture w;
    QAction *about = w.child<QAction>("actionAbout");
    QVERIFY(about);
    for (int round = 0; round < 2; ++round) {
        QString title;
        bool seen = false;
        QTimer::singleShot(0, this, [&] {
            auto *dialog = qobject_cast<CAbout *>(QApplication::activeModalWidget());
            if (!dialog) {
                // Whatever did open must not leave the test waiting.
                if (auto *other = qobject_cast<QDialog *>(QApplication::activeModalWidget()))
                    other->reject();
                return;
            }
            seen = true;
            title = dialog->findChild<QLabel *>(QStringLiteral("label_title"))->text();
            dialog->reject();
        });
        about->trigger();
        QVERIFY2(seen, "Help > About opens a modal About dialog");
        QCOMPARE(title, QStringLiteral("Kavrel Control Center V3.1"));
        QCOMPARE(w.window.findChildren<CAbout *>().size(), 0);
    }
}

QTEST_MAIN(TestMainWindowModules)
#include "tst_mainwindowmodules.moc"
