// The application against the console simulator: module pages follow the
// console through a Stop and Start, and the window looks as laid out.

#include "consolesim.h"
#include "windowfixture.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QPixmap>

namespace {

// Walks checkBox_1 to checkBox_29 of a module page and returns the numbers of the ticked ones in
// ascending order, so the list compares directly with optionsInFrame. Every one of the 29 boxes
// must be on the page, as the result of findChild is used without a check.
QList<int> checkedOptions(QWidget *page)
{
    QList<int> out;
    for (int n = 1; n <= 29; ++n)
        if (page->findChild<QCheckBox *>(QStringLiteral("checkBox_%1").arg(n))->isChecked())
            out << n;
    return out;
}

// The frame of the last log line that starts with prefix ("-> 93 04"),
// read from its hex column.
QByteArray loggedFrame(ConsoleSim &sim, const QString &prefix)
{
    // Scans the log from its newest line backwards, so a frame logged twice yields its latest
    // copy. mid(3) drops the three-character direction mark such as "-> ", and section keeps the
    // text before the first double space. For "-> 93 04 01 00  ..." that leaves "93 04 01 00",
    // which fromHex turns into four bytes. With no matching line the result is empty.
    const QStringList log = sim.log();
    for (auto it = log.crbegin(); it != log.crend(); ++it)
        if (it->startsWith(prefix))
            return QByteArray::fromHex(it->mid(3).section(QStringLiteral("  "), 0, 0).toLatin1());
    return {};
}

// Option n is read from byte n + 1, so the two leading bytes are skipped and option 1 sits at
// index 2. The n + 1 < size test stops early on a short frame. Example: bytes 93 04 00 01 01 give
// options 2 and 3, since indices 3 and 4 are non-zero and index 2 is zero.
QList<int> optionsInFrame(const QByteArray &frame)
{
    QList<int> out;
    for (int n = 1; n <= 29 && n + 1 < frame.size(); ++n)
        if (frame.at(n + 1) != 0)
            out << n;
    return out;
}

// Counts strongly red pixels: red above 200 with green and blue both below 60. The loops include
// both edges because QRect's right() and bottom() are the last pixel inside the rectangle.
int redPixels(const QImage &image, const QRect &area)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            count += (c.red() > 200 && c.green() < 60 && c.blue() < 60) ? 1 : 0;
        }
    return count;
}

// Gives the widget's rectangle in the window's own coordinates, the frame that window.grab() draws
// into.
QRect areaOf(QWidget *window, const char *name)
{
    auto *widget = window->findChild<QWidget *>(QLatin1String(name));
    return QRect(widget->mapTo(window, QPoint(0, 0)), widget->size());
}

} // namespace

class TestEndToEnd final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void moduleChangeSurvivesStopStart();
    void windowPictures();
};

void TestEndToEnd::initTestCase()
{
    QApplication::setQuitOnLastWindowClosed(false);
}

void TestEndToEnd::moduleChangeSurvivesStopStart()
{
    ConsoleSim sim;
    QVERIFY2(sim.start(), qPrintable(sim.errorText()));
    MainWindow window;
    window.addPort(sim.devicePath());
    window.show();
    auto *tabs = window.findChild<QTabWidget *>(QStringLiteral("tabWidget"));
    auto *start = window.findChild<QAbstractButton *>(QStringLiteral("pushButton_start"));
    auto *stop = window.findChild<QAbstractButton *>(QStringLiteral("pushButton_stop"));

    // Sixteen module tabs and a non-empty version text are both waited for, as signs that the link
    // has read the console's configuration.
    QTest::mouseClick(start, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(tabs->count(), 16, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!window.findChild<QLineEdit *>(QStringLiteral("lineEdit_version"))->text().isEmpty(),
                             5000);

    // The log is cleared first, so waitForLog and loggedFrame see only frames that come after this
    // page is chosen.
    sim.clearLog();
    tabs->setCurrentIndex(4);
    QVERIFY(sim.waitForLog(QStringLiteral("-> 93 04 ")));
    // The frame that follows selecting the page carries the console's options, and the page must
    // come to show exactly these.
    const QList<int> reported = optionsInFrame(loggedFrame(sim, QStringLiteral("-> 93 04 ")));
    QVERIFY2(!reported.isEmpty(), "the simulator's module 5 has options set");
    QTRY_COMPARE_WITH_TIMEOUT(checkedOptions(tabs->widget(4)), reported, 5000);

    // The first option the console has off, ticked by the operator.
    int changed = 1;
    // With reported {1, 2, 5} the loop stops at 3.
    while (reported.contains(changed))
        ++changed;
    QWidget *page = tabs->widget(4);
    page->findChild<QCheckBox *>(QStringLiteral("checkBox_%1").arg(changed))->click();
    QVERIFY(sim.waitForLog(QStringLiteral("<- 93 04 ")));
    // The outgoing frame must carry the old options plus the ticked one. The list is sorted
    // because optionsInFrame returns numbers in ascending order.
    QList<int> expected = reported;
    expected.append(changed);
    std::sort(expected.begin(), expected.end());
    QCOMPARE(optionsInFrame(loggedFrame(sim, QStringLiteral("<- 93 04 "))), expected);

    QTest::mouseClick(stop, Qt::LeftButton);
    // Stop empties the tabs at once, with no wait.
    QCOMPARE(tabs->count(), 0);
    // Start right away: the new link opens once the old one has let go,
    // and the console's configuration brings the tabs back.
    QTest::mouseClick(start, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(tabs->count(), 16, 10000);

    // The pages were rebuilt from nothing after the restart, so the ticked option can only come
    // back by being read from the simulator again.
    sim.clearLog();
    tabs->setCurrentIndex(4);
    QVERIFY(sim.waitForLog(QStringLiteral("-> 93 04 ")));
    QTRY_COMPARE_WITH_TIMEOUT(checkedOptions(tabs->widget(4)), expected, 5000);
}

// Saves the window as drawn, idle and then linked with a lamp on, beside the
// test executable, and checks that the lamp pictures actually show.
void TestEndToEnd::windowPictures()
{
    ConsoleSim sim;
    QVERIFY2(sim.start(), qPrintable(sim.errorText()));
    MainWindow window;
    window.addPort(sim.devicePath());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The pictures are written into the executable's directory.
    const QDir out(QCoreApplication::applicationDirPath());

    const QImage idle = window.grab().toImage();
    QVERIFY(idle.save(out.filePath(QStringLiteral("mainwindow-idle.png"))));
    // Dividing by the device pixel ratio compares the logical size, so the check holds on a scaled
    // screen too.
    QCOMPARE(idle.size() / idle.devicePixelRatio(), QSize(773, 593));
    QCOMPARE(redPixels(idle, areaOf(&window, "label_onair1")), 0);

    QTest::mouseClick(window.findChild<QAbstractButton *>(QStringLiteral("pushButton_start")), Qt::LeftButton);
    auto *tabs = window.findChild<QTabWidget *>(QStringLiteral("tabWidget"));
    QTRY_COMPARE_WITH_TIMEOUT(tabs->count(), 16, 10000);
    // The simulator reports onair1 on, and the lamp's accessible description follows it.
    sim.send(QStringLiteral("onair1 on"));
    auto *lamp = window.findChild<QLabel *>(QStringLiteral("label_onair1"));
    QTRY_COMPARE_WITH_TIMEOUT(lamp->accessibleDescription(), QStringLiteral("On Air 1: on"), 5000);
    // Waiting for a ticked option on the first page makes the picture show a filled page.
    QTRY_VERIFY_WITH_TIMEOUT(checkedOptions(tabs->widget(0)).size() > 0, 5000);

    const QImage linked = window.grab().toImage();
    QVERIFY(linked.save(out.filePath(QStringLiteral("mainwindow-linked.png"))));
    const QRect onAir1 = areaOf(&window, "label_onair1");
    // At least a twentieth of the lamp's area must be red; for a 40 by 40 label that is more than
    // 80 pixels.
    QVERIFY2(redPixels(linked, onAir1) > onAir1.width() * onAir1.height() / 20, "the active lamp shows red");
    QCOMPARE(redPixels(linked, areaOf(&window, "label_onair2")), 0);
}

QTEST_MAIN(TestEndToEnd)
#include "tst_endtoend.moc"
