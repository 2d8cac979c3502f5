// The module tabs and their setup transfer, as the console sees them.

#include "windowfixture.h"

#include <QApplication>
#include <QPointer>

namespace {

// Options are named checkBox_1 to checkBox_29 on each page.
QCheckBox *option(QWidget *page, int n)
{
    return page->findChild<QCheckBox *>(QStringLiteral("checkBox_%1").arg(n));
}

// The options checked on a page, by number.
QList<int> checkedOptions(QWidget *page)
{
    // Walks options 1 to 29 in order, so the result is sorted ascending, for example {1, 7, 29}.
    QList<int> out;
    for (int n = 1; n <= 29; ++n)
        if (option(page, n)->isChecked())
            out << n;
    return out;
}

int visibleOptions(QWidget *page)
{
    // isVisibleTo(page) asks whether a box would show once its page is shown. That makes the count
    // right for tabs that are not current.
    int count = 0;
    for (int n = 1; n <= 29; ++n)
        count += option(page, n)->isVisibleTo(page) ? 1 : 0;
    return count;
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
    void moduleSetupFillsItsPage_data();
    void moduleSetupFillsItsPage();
    void optionClickSendsTheRecord();
    void pickingATabRequestsItsModule();
    void stopWithTabsSendsNothing();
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
    // Place 3 gets type 02 and place 16 gets type 00; every other place gets 01. The counts below
    // expect 29 visible options for 01, 9 for 02 and none for 00.
    QByteArray types(16, '\x01');
    types[2] = 0x02;
    types[15] = 0x00;
    QVERIFY(w.pty.write(configFrame(types)));
    // The config draws one request, for tab index 00 in the second byte. silent() after settle()
    // rules out any second request.
    QCOMPARE(hex(w.read(3, 5000)), QByteArray("B3 00 00"));
    QVERIFY(w.settle());
    QVERIFY(w.silent());

    QCOMPARE(w.tabs()->count(), 16);
    for (int i = 0; i < 16; ++i)
        QCOMPARE(w.tabs()->tabText(i), QStringLiteral("Module %1").arg(i + 1));
    QCOMPARE(w.tabs()->currentIndex(), 0);
    // The debug line counts modules from 1, so tab index 0 prints as module 1.
    QCOMPARE(capture.linesStartingWith(QStringLiteral("TAB CHANGE")),
             QStringList{QStringLiteral("TAB CHANGE: req module:  1")});

    // Each page gets the type reported for its own place.
    QCOMPARE(visibleOptions(w.tabs()->widget(0)), 29);
    QCOMPARE(visibleOptions(w.tabs()->widget(2)), 9);
    QCOMPARE(visibleOptions(w.tabs()->widget(3)), 29);
    QCOMPARE(visibleOptions(w.tabs()->widget(15)), 0);
}

// With module 4 current, rebuilding the tabs moves the current index;
// none of that may reach the console. Pages stay; a changed type re-types
// its page, which forgets its options and waits for the module's setup.
void TestMainWindowModules::secondConfigRebuildsWithOneRequest()
{
    WindowFixture w;
    QVERIFY(w.configure());
    // Pages 1 and 2 get setups first, so the test can tell a page that keeps its options from one
    // that loses them.
    QVERIFY(w.pty.write(moduleSetupFrame(0, {{1, 1}, {29, 1}}) + moduleSetupFrame(1, {{2, 1}})));
    QVERIFY(w.settle());
    QCOMPARE(checkedOptions(w.tabs()->widget(0)), (QList<int>{1, 29}));
    w.tabs()->setCurrentIndex(3);
    // Picking tab 4 sends its request at once. Reading it here keeps it out of the bytes checked
    // after the second config.
    QCOMPARE(hex(w.read(3, 5000)), QByteArray("B3 03 00"));
    // A QPointer turns null when its page is deleted. Comparing it with the page now in the tab
    // therefore shows the very same object was kept.
    const QPointer<QWidget> changedPage = w.tabs()->widget(0);
    const QPointer<QWidget> samePage = w.tabs()->widget(1);

    MessageCapture capture;
    QByteArray types(16, '\x01');
    // Only place 1 changes type, from 01 to 02; the other fifteen places match the first config.
    types[0] = 0x02;
    QVERIFY(w.pty.write(configFrame(types)));
    QVERIFY(w.settle());
    // The rebuild moves the current index back to 0, and only that one request reaches the
    // console.
    QCOMPARE(hex(w.read(3, 5000)), QByteArray("B3 00 00"));
    QVERIFY(w.silent());
    QCOMPARE(capture.linesStartingWith(QStringLiteral("TAB CHANGE")),
             QStringList{QStringLiteral("TAB CHANGE: req module:  1")});

    QCOMPARE(w.tabs()->count(), 16);
    QCOMPARE(w.tabs()->currentIndex(), 0);
    QCOMPARE(w.tabs()->widget(0), changedPage.data());
    // The retyped page has no options checked, stays disabled until module 1's setup arrives, and
    // shows the 9 options of type 02. Page 2 keeps option 2 and stays enabled.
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
    // configure() delivers no module setup, so page 1 starts disabled and the click on option 3
    // writes nothing.
    QVERIFY(!page->isEnabled());
    QTest::mouseClick(option(page, 3), Qt::LeftButton);
    QVERIFY(w.silent());

    // Option 28 arrives as 7F. The frame enables page 1 only; page 2 stays disabled.
    QVERIFY(w.pty.write(moduleSetupFrame(0, {{1, 1}, {28, 0x7F}})));
    QVERIFY(w.settle());
    QVERIFY(page->isEnabled());
    QVERIFY(!w.tabs()->widget(1)->isEnabled());
    QTest::mouseClick(option(page, 3), Qt::LeftButton);
    // 31 bytes is one whole setup record. Clicking option 3 sends options 1, 3 and 28 set, and
    // 28's 7F goes out as 1.
    QCOMPARE(hex(w.read(31, 5000)), hex(moduleSetupFrame(0, {{1, 1}, {3, 1}, {28, 1}})));
}

void TestMainWindowModules::emptyPlaceSaysSo()
{
    WindowFixture w;
    QByteArray types(16, '\x01');
    types[5] = 0x00;
    QVERIFY(w.configure(types));
    // Only an empty place gets label_empty. A type 01 page has no such label at all, not merely a
    // hidden one.
    auto *empty = w.tabs()->widget(5)->findChild<QLabel *>(QStringLiteral("label_empty"));
    QVERIFY(empty);
    QCOMPARE(empty->text(), QStringLiteral("No module in this place"));
    QVERIFY(empty->isVisibleTo(w.tabs()->widget(5)));
    QVERIFY(!w.tabs()->widget(4)->findChild<QLabel *>(QStringLiteral("label_empty")));
}

void TestMainWindowModules::moduleSetupFillsItsPage_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<int>("currentBefore");
    QTest::addColumn<int>("filledTab"); // -1: the frame names no tab

    // Each tag is the frame in hex, so rows with different module indexes get distinct names.
    const auto row = [](const QByteArray &frame, int currentBefore, int filledTab) {
        QTest::newRow(hex(frame).constData()) << frame << currentBefore << filledTab;
    };
    // Module 1 while it is current, module 5 while module 2 is.
    row(moduleSetupFrame(0x00, {{1, 1}, {7, 0x7F}, {29, 1}}), 0, 0);
    // A setup for index 04 arrives while tab 2 is current. It fills page 5 and makes that page
    // current.
    row(moduleSetupFrame(0x04, {{1, 1}, {7, 0x7F}, {29, 1}}), 1, 4);
    // Module 0 (index FF) and module 17.
    row(moduleSetupFrame(0xFF, {{1, 1}, {7, 0x7F}, {29, 1}}), 1, -1);
    // FF and 10 name no tab: 10 is one past the last of the 16 tab indexes. No page is filled, and
    // the current tab stays at 1.
    row(moduleSetupFrame(0x10, {{1, 1}, {7, 0x7F}, {29, 1}}), 1, -1);
}

void TestMainWindowModules::moduleSetupFillsItsPage()
{
    QFETCH(QByteArray, frame);
    QFETCH(int, currentBefore);
    QFETCH(int, filledTab);

    WindowFixture w;
    QVERIFY(w.configure());
    // Choosing a tab sends a request. Reading it here keeps it apart from whatever the setup frame
    // might cause.
    if (currentBefore != 0) {
        w.tabs()->setCurrentIndex(currentBefore);
        QCOMPARE(hex(w.read(3, 5000)), hex(bytes({0xB3, currentBefore, 0x00})));
    }

    QVERIFY(w.pty.write(frame));
    QVERIFY(w.settle());
    // Worked case: index 04 with tab 1 current gives current index 4, while FF gives 1 unchanged.
    // The final silent() shows this tab move sends no request.
    QCOMPARE(w.tabs()->currentIndex(), filledTab >= 0 ? filledTab : currentBefore);
    for (int i = 0; i < 16; ++i) {
        // Option 7 arrived as 7F and still counts as checked.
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
    // The record that goes out carries the page's whole option set: option 2 from the console plus
    // the newly clicked option 3.
    option(page, 3)->click();
    QCOMPARE(hex(w.read(31, 5000)), hex(moduleSetupFrame(0x06, {{2, 1}, {3, 1}})));
    QVERIFY(w.silent());
    // The debug line names the module from 1, so tab index 6 prints as 7.
    QCOMPARE(capture.linesStartingWith(QStringLiteral("SET MODULE SETUP")),
             QStringList{QStringLiteral("SET MODULE SETUP 7")});
}

void TestMainWindowModules::pickingATabRequestsItsModule()
{
    WindowFixture w;
    QVERIFY(w.configure());
    MessageCapture capture;
    // Tab index 11 sends 0B in the request. It prints as module 12 in the debug line, with two
    // spaces after the colon.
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
    // Stop removes every tab and leaves no current index. That index change must not turn into a
    // request.
    QCOMPARE(w.tabs()->count(), 0);
    QCOMPARE(w.tabs()->currentIndex(), -1);
    QVERIFY(w.silent(500));
    // The worker drops what comes after Stop, so ask the window itself.
    QCOMPARE(capture.linesStartingWith(QStringLiteral("TAB CHANGE")), QStringList{});
}

QTEST_MAIN(TestMainWindowModules)
#include "tst_mainwindowmodules.moc"
