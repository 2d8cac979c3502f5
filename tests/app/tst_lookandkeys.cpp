// The window under a dark desktop palette, and worked from the keyboard:
// tab order along the screen, focus that shows, keys that act.

#include "cabout.h"
#include "windowfixture.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QGroupBox>
#include <QImage>
#include <QPalette>

namespace {

// A dark window and base with light text, like a dark desktop theme.
QPalette darkPalette()
{
    QPalette p;
    const QColor window(0x20, 0x20, 0x24), text(0xF0, 0xF0, 0xF0), base(0x10, 0x10, 0x12);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, window);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::ToolTipBase, window);
    p.setColor(QPalette::ToolTipText, text);
    return p;
}

// Texts drawn straight on the metal: labels, check boxes, group titles.
QStringList lightTexts(QWidget *top)
{
    QStringList out;
    for (QWidget *w : top->findChildren<QWidget *>()) {
        // Only labels, check boxes and group boxes are checked, the texts drawn on the window's
        // own background.
        const bool onGround = qobject_cast<QLabel *>(w) || qobject_cast<QCheckBox *>(w) || qobject_cast<QGroupBox *>(w);
        // isVisibleTo(top) leaves out widgets hidden within the window, such as the pages of tabs
        // not shown.
        if (!onGround || !w->isVisibleTo(top))
            continue;
        const QColor c = w->palette().color(QPalette::Active, QPalette::WindowText);
        // Lightness runs from 0 to 255. The dark palette's text F0F0F0 has lightness 240, so any
        // widget that takes the desktop's text colour is listed with its name and colour.
        if (c.lightness() > 100)
            out << QStringLiteral("%1 (%2)").arg(w->objectName(), c.name());
    }
    return out;
}

QImage look(QWidget *w)
{
    return w->grab().toImage();
}

} // namespace

class TestLookAndKeys final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void darkDesktopPaletteLeavesTextsDark();
    void tabOrderFollowsTheScreen();
    void focusShows_data();
    void focusShows();
    void spaceTogglesAMasterSetting();
};

void TestLookAndKeys::initTestCase()
{
    QApplication::setQuitOnLastWindowClosed(false);
}

void TestLookAndKeys::darkDesktopPaletteLeavesTextsDark()
{
    const QDir out(QCoreApplication::applicationDirPath());
    // The application's palette is kept so the second pass can be compared with it and restored at
    // the end.
    const QPalette original = QApplication::palette();
    // One pass runs under the application's own palette and one under the dark one. Texts must
    // stay dark in both, so they do not take the desktop's text colour.
    for (const bool dark : {false, true}) {
        QApplication::setPalette(dark ? darkPalette() : original);
        WindowFixture w;
        QVERIFY(w.configure());
        // The frames fill a module page, the master settings and the id "Studio B", so the picture
        // and the text check cover a linked, filled window.
        QVERIFY(w.pty.write(moduleSetupFrame(0, {{1, 1}, {7, 1}}) + fromHex("94 00 01 00 01 01 00") + idFrame("Studio B")));
        QVERIFY(w.settle());
        QVERIFY(QTest::qWaitForWindowExposed(&w.window));
        const QStringList light = lightTexts(&w.window);
        QVERIFY2(light.isEmpty(), qPrintable(light.join(QLatin1String(", "))));
        QVERIFY(look(&w.window).save(out.filePath(dark ? QStringLiteral("mainwindow-dark-palette.png")
                                                        : QStringLiteral("mainwindow-own-palette.png"))));
        CAbout about;
        about.show();
        QVERIFY(QTest::qWaitForWindowExposed(&about));
        const QStringList lightAbout = lightTexts(&about);
        QVERIFY2(lightAbout.isEmpty(), qPrintable(lightAbout.join(QLatin1String(", "))));
        // The about dialog keeps a light background, lightness above 150, even under the dark
        // palette.
        QVERIFY(about.palette().color(QPalette::Window).lightness() > 150);
        QVERIFY(look(&about).save(out.filePath(dark ? QStringLiteral("about-dark-palette.png")
                                                    : QStringLiteral("about-own-palette.png"))));
    }
    // Restored so later tests run under the palette they started with.
    QApplication::setPalette(original);
}

// Port, Start, Stop, the master settings, the timer, the storage, then the
// module page: down the right column, then into the tabs.
void TestLookAndKeys::tabOrderFollowsTheScreen()
{
    WindowFixture w;
    QVERIFY(w.configure());
    QVERIFY(w.pty.write(moduleSetupFrame(0) + fromHex("94 00 00 00 00 01 00")));
    QVERIFY(w.settle());
    QApplication::setActiveWindow(&w.window);
    QVERIFY(QTest::qWaitForWindowActive(&w.window));
    w.window.setFocus();

    // The port choice is locked while linked; it leads the right column
    // when free. The lamps (read-only Tab stops) come before it.
    QCOMPARE(w.portChoice()->nextInFocusChain(), static_cast<QWidget *>(w.button("pushButton_start")));
    // From the first lamp, four Tabs must pass through the other three lamps and land on Start,
    // which gives five names in all.
    w.label("label_onair1")->setFocus(Qt::TabFocusReason);
    QStringList lamps{QApplication::focusWidget()->objectName()};
    for (int i = 0; i < 4; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        lamps << QApplication::focusWidget()->objectName();
    }
    QCOMPARE(lamps, (QStringList{"label_onair1", "label_onair2", "label_crmmute", "label_studiomute", "pushButton_start"}));

    w.button("pushButton_start")->setFocus(Qt::TabFocusReason);
    QStringList visited{QApplication::focusWidget()->objectName()};
    // Twelve Tabs from Start visit thirteen widgets. The last two are the module tab bar and then
    // the first option of the page.
    for (int i = 0; i < 12; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget *f = QApplication::focusWidget();
        // "(none)" records a lost focus in the list instead of dereferencing null.
        visited << (f ? f->objectName() : QStringLiteral("(none)"));
    }
    const QStringList expected = {"pushButton_start", "pushButton_stop", "checkBox_autoCueReset",
                                  "checkBox_cueToCrm", "checkBox_AutoCommunication", "checkBox_EnableSetup",
                                  "pushButton_timerStart", "pushButton_timerStop", "pushButton_timerReset",
                                  "pushButton_saveInternal", "pushButton_saveChipcard", "qt_tabwidget_tabbar",
                                  "checkBox_1"};
    QCOMPARE(visited, expected);
}

void TestLookAndKeys::focusShows_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("Start") << "pushButton_start";
    QTest::newRow("master setting") << "checkBox_EnableSetup";
    QTest::newRow("command button") << "pushButton_saveInternal";
    QTest::newRow("module tabs") << "qt_tabwidget_tabbar";
    // "page/" rows name a control inside the first module page, not one found anywhere in the
    // window.
    QTest::newRow("module option") << "page/checkBox_7";
}

// A control that takes keyboard focus looks different while it has it.
void TestLookAndKeys::focusShows()
{
    QFETCH(QString, name);
    WindowFixture w;
    QVERIFY(w.configure());
    QVERIFY(w.pty.write(moduleSetupFrame(0) + fromHex("94 00 00 00 00 01 00")));
    QVERIFY(w.settle());
    QApplication::setActiveWindow(&w.window);
    QVERIFY(QTest::qWaitForWindowActive(&w.window));
    // "page/..." names a control of the first module page.
    QWidget *control = name.startsWith(QLatin1String("page/"))
        ? w.tabs()->widget(0)->findChild<QWidget *>(name.mid(5))
        : w.window.findChild<QWidget *>(name);
    QVERIFY(control);
    // A control that is disabled or refuses Tab focus would never be a Tab stop, so it is not
    // worth testing here.
    QVERIFY(control->isEnabled() && control->focusPolicy() & Qt::TabFocus);
    // Focus shows once the keyboard has moved it, as for any Qt window.
    w.button("pushButton_start")->setFocus();
    // One Tab from Start must land on Stop, so the focus has been moved by the keyboard before the
    // picture is taken.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("pushButton_stop"));
    const QImage before = look(control);
    control->setFocus(Qt::TabFocusReason);
    QVERIFY(control->hasFocus());
    // The picture with focus must differ from the one without.
    QVERIFY2(look(control) != before, "no visible focus");
}

void TestLookAndKeys::spaceTogglesAMasterSetting()
{
    WindowFixture w;
    QVERIFY(w.start());
    QVERIFY(w.pty.write(fromHex("94 00 00 00 00 01 00")));
    QVERIFY(w.settle());
    QApplication::setActiveWindow(&w.window);
    QCheckBox *box = w.box("checkBox_cueToCrm");
    box->setFocus(Qt::TabFocusReason);
    QTest::keyClick(box, Qt::Key_Space);
    // Space on the box must send a seven-byte frame that differs from the one fed in only in its
    // fourth byte, which goes from 00 to 01.
    QCOMPARE(hex(w.read(7, 5000)), hex(fromHex("94 00 00 01 00 01 00")));
}

QTEST_MAIN(TestLookAndKeys)
#include "tst_lookandkeys.moc"
