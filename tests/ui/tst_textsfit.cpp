// Every text of the main window, the module page and the About dialog fits
// the room its widget has, measured with the widget's own font metrics and
// its style's content rectangle. Registered once per display setting
// (scale factors, font DPI), and in German where the locale asks for it; a
// failure names every widget that is cut.

#include "cabout.h"
#include "ckavrelmodule.h"
#include "language.h"
#include "mainwindow.h"
#include "newsetupdialog.h"
#include "setupcomparedialog.h"
#include "stationbrokerdialog.h"
#include "stationwindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionFrame>
#include <QStyleOptionGroupBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include <functional>
#include <memory>

namespace {

// Room and need of one text, in logical pixels; empty when it fits.
QString misfit(const QString &name, const QString &text, QSize need, QSize room)
{
    if (need.width() <= room.width() && need.height() <= room.height())
        return QString();
    return QStringLiteral("%1 \"%2\": needs %3 x %4, has %5 x %6")
        .arg(name, text)
        .arg(need.width())
        .arg(need.height())
        .arg(room.width())
        .arg(room.height());
}

QSize lineSize(const QFontMetrics &fm, const QString &text)
{
    return QSize(fm.horizontalAdvance(text), fm.height());
}

QStringList checkLabel(QLabel *label)
{
    if (label->text().isEmpty())
        return {};
    const QFontMetrics fm(label->font());
    const QRect room = label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(),
                                                      -label->margin());
    QSize need = lineSize(fm, label->text());
    if (label->wordWrap()) {
        // Every word must fit a line, and the wrapped lines the height.
        const QRect wrapped = fm.boundingRect(QRect(0, 0, room.width(), 100000),
                                              int(label->alignment()) | Qt::TextWordWrap, label->text());
        need = QSize(std::min(need.width(), wrapped.width()), wrapped.height());
        for (const QString &word : label->text().split(QLatin1Char(' '), Qt::SkipEmptyParts))
            need.setWidth(std::max(need.width(), fm.horizontalAdvance(word)));
    }
    return {misfit(label->objectName(), label->text(), need, room.size())};
}

template <typename Button>
QStringList checkButton(Button *button, QStyle::SubElement contents)
{
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    const QRect room = button->style()->subElementRect(contents, &option, button);
    return {misfit(button->objectName(), button->text(), lineSize(QFontMetrics(button->font()), button->text()),
                   room.size())};
}

QStringList checkGroupBox(QGroupBox *box)
{
    if (box->title().isEmpty())
        return {};
    QStyleOptionGroupBox option;
    option.initFrom(box);
    option.text = box->title();
    option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
    const QRect label = box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, box);
    // The title starts where the style puts it and may run to the frame's
    // far edge, kept as far from it as it is from the near one.
    const QSize room(box->width() - 2 * label.left(), label.height());
    return {misfit(box->objectName(), box->title(), lineSize(QFontMetrics(box->font()), box->title()), room)};
}

QStringList checkTabs(QTabBar *bar)
{
    QStringList out;
    const QFontMetrics fm(bar->font());
    for (int i = 0; i < bar->count(); ++i) {
        const QSize need = lineSize(fm, bar->tabText(i));
        // The style pads a tab's text by this much in all.
        const int padding = bar->style()->pixelMetric(QStyle::PM_TabBarTabHSpace, nullptr, bar);
        const QSize room(bar->tabRect(i).width() - padding, bar->tabRect(i).height());
        out << misfit(QStringLiteral("tab %1").arg(i), bar->tabText(i), need, room);
    }
    return out;
}

QStringList checkTree(QWidget *top)
{
    QStringList out;
    for (QWidget *w : top->findChildren<QWidget *>()) {
        if (!w->isVisibleTo(top))
            continue;
        if (auto *label = qobject_cast<QLabel *>(w))
            out += checkLabel(label);
        else if (auto *box = qobject_cast<QCheckBox *>(w))
            out += checkButton(box, QStyle::SE_CheckBoxContents);
        else if (auto *button = qobject_cast<QPushButton *>(w))
            out += checkButton(button, QStyle::SE_PushButtonContents);
        else if (auto *group = qobject_cast<QGroupBox *>(w))
            out += checkGroupBox(group);
        else if (auto *bar = qobject_cast<QTabBar *>(w))
            out += checkTabs(bar);
    }
    out.removeAll(QString());
    return out;
}

} // namespace

class TestTextsFit final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void mainWindow();
    void modulePage_data();
    void modulePage();
    void aboutDialog();
    void otherWindows_data();
    void otherWindows();
    void idTextReadableWhole();
};

// The language as a program chooses it from the locale: the German runs
// set LANG.
void TestTextsFit::initTestCase()
{
    char name[] = "tst_textsfit";
    char *arguments[] = {name, nullptr};
    int count = 1;
    const ProgramShell::LanguageChoice language = ProgramShell::takeLanguage(count, arguments);
    ProgramShell::installLanguage(language.code);
    if (qEnvironmentVariable("LANG").startsWith(QLatin1String("de")))
        QCOMPARE(MainWindow::tr("On Air 1"), QStringLiteral("Sendung 1"));
}

void TestTextsFit::mainWindow()
{
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QStringList cut = checkTree(&window);
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QLatin1String("\n"))));
}

void TestTextsFit::modulePage_data()
{
    QTest::addColumn<int>("type");
    QTest::newRow("full module") << 1;
    QTest::newRow("narrow module") << 2;
    QTest::newRow("empty place") << 0;
}

// The page as the window shows it: inside the tab widget, beside its 15
// sister tabs.
void TestTextsFit::modulePage()
{
    QFETCH(int, type);
    MainWindow window;
    auto *tabs = window.findChild<QTabWidget *>(QStringLiteral("tabWidget"));
    for (int n = 1; n <= 16; ++n)
        tabs->addTab(new CKavrelModule(&window, type, n), MainWindow::tr("Module %1").arg(n));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QStringList cut = checkTree(tabs->widget(0));
    cut += checkTabs(tabs->tabBar());
    cut.removeAll(QString());
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QLatin1String("\n"))));
}

void TestTextsFit::aboutDialog()
{
    CAbout about;
    about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    const QStringList cut = checkTree(&about);
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QLatin1String("\n"))));
}

void TestTextsFit::otherWindows_data()
{
    QTest::addColumn<std::function<QWidget *()>>("make");
    QTest::newRow("station view") << std::function<QWidget *()>([] {
        return new StationWindow(StationFeed::Broker{});
    });
    QTest::newRow("station broker") << std::function<QWidget *()>([] {
        return new StationBrokerDialog(StationFeed::Broker{});
    });
    QTest::newRow("new setup") << std::function<QWidget *()>([] { return new NewSetupDialog; });
    QTest::newRow("compare setup") << std::function<QWidget *()>([] {
        SetupFile file;
        file.types.fill(2);
        SetupFile console = file;
        console.modules[4][3] = 1;
        console.types[7] = 1;
        return new SetupCompareDialog(QStringLiteral("studio-b.kavrel.json"), file, console);
    });
}

// The other windows and dialogs, as they first open.
void TestTextsFit::otherWindows()
{
    QFETCH(std::function<QWidget *()>, make);
    const std::unique_ptr<QWidget> window(make());
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    const QStringList cut = checkTree(window.get());
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QLatin1String("\n"))));
}

// The id field is narrower than a full id: it shows the id's start and end
// around an ellipsis, all of it in view, and its tool tip holds the whole.
void TestTextsFit::idTextReadableWhole()
{
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *field = window.findChild<QLineEdit *>(QStringLiteral("lineEdit_version"));
    const QString id = QStringLiteral("Studio B main desk, 30 chars!");
    QMetaObject::invokeMethod(&window, "kavrelIdString", Q_ARG(QByteArray, id.toLatin1()));
    QCOMPARE(field->toolTip(), id);
    const QString shown = field->text();
    QVERIFY2(shown == id || (shown.contains(QChar(0x2026)) && id.startsWith(shown.section(QChar(0x2026), 0, 0))
                             && id.endsWith(shown.section(QChar(0x2026), 1))),
             qPrintable(shown));
    QStyleOptionFrame option;
    option.initFrom(field);
    const QRect room = field->style()->subElementRect(QStyle::SE_LineEditContents, &option, field);
    const QStringList cut{misfit(field->objectName(), shown, lineSize(field->fontMetrics(), shown), room.size())};
    QVERIFY2(cut.constFirst().isEmpty(), qPrintable(cut.constFirst()));
}

QTEST_MAIN(TestTextsFit)
#include "tst_textsfit.moc"
