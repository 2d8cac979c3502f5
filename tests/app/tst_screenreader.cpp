// The window as a screen reader meets it, through Qt's accessibility
// interfaces in this process: every Tab stop named, the lamps among them,
// a lamp's change announced as a notification, and a box toggled through
// the accessibility action acted on like a click.

#include "windowfixture.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QCheckBox>
#include <QEvent>
#include <QLabel>
#include <QList>

namespace {

// The texts a label had each time it was shown.
class ShowCounter final : public QObject
{
public:
    explicit ShowCounter(QLabel *label) : m_label(label) { label->installEventFilter(this); }
    QStringList texts;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_label && event->type() == QEvent::Show)
            texts << m_label->text();
        return QObject::eventFilter(watched, event);
    }

private:
    QLabel *m_label;
};

// What Tab visits in the window, in order.
QList<QWidget *> tabStops(QWidget *window)
{
    QList<QWidget *> stops;
    QWidget *next = window->nextInFocusChain();
    for (int guard = 0; next != window && guard < 5000; ++guard, next = next->nextInFocusChain())
        if ((next->focusPolicy() & Qt::TabFocus) && next->isEnabled() && next->isVisibleTo(window)
            && next->window() == window)
            stops << next;
    return stops;
}

bool toggle(QWidget *widget)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(widget);
    if (!iface || !iface->actionInterface())
        return false;
    iface->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    return true;
}

} // namespace

class TestScreenReader final : public QObject
{
    Q_OBJECT

private slots:
    void everyTabStopIsNamedAndTheLampsAreAmongThem();
    void lampChangeIsAnnounced();
    void toggleActionSendsTheOption_data();
    void toggleActionSendsTheOption();
};

void TestScreenReader::everyTabStopIsNamedAndTheLampsAreAmongThem()
{
    WindowFixture w;
    w.window.show();
    QVERIFY(w.configure());
    QVERIFY(w.pty.write(moduleSetupFrame(0, {{1, 1}}) + masterSetupFrame({1, 0, 0, 0, 0})));
    QVERIFY(w.settle());
    QTRY_VERIFY(w.tabs()->widget(0)->isEnabled());

    const QList<QWidget *> stops = tabStops(&w.window);
    QVERIFY(stops.size() > 10);
    QStringList lamps;
    for (QWidget *stop : stops) {
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(stop);
        QVERIFY(iface);
        const QString name = iface->text(QAccessible::Name).trimmed();
        QVERIFY2(!name.isEmpty(), qPrintable(QStringLiteral("unnamed Tab stop: %1 (%2)")
                                                 .arg(stop->objectName(), QLatin1String(stop->metaObject()->className()))));
        if (stop->objectName().startsWith(QLatin1String("label_")))
            lamps << name;
    }
    // The lamps, read-only, with their state in the name.
    QCOMPARE(lamps, (QStringList{QStringLiteral("On Air 1: not reported yet"), QStringLiteral("On Air 2: not reported yet"),
                                 QStringLiteral("CRM Mute: not reported yet"), QStringLiteral("Studio Mute: not reported yet")}));
    // The first stop is something to use, not a filler around the form.
    QVERIFY2(!stops.first()->inherits("QAbstractScrollArea"), stops.first()->metaObject()->className());
    QVERIFY(w.silent());
}

// What a screen reader speaks for a status change: a notification shown
// afresh (the AT-SPI run, tst_atspi_window, hears it through the bus; here
// the showing is counted on the widget itself, as Qt sends accessibility
// events only while a screen reader runs).
void TestScreenReader::lampChangeIsAnnounced()
{
    WindowFixture w;
    w.window.show();
    auto *announcer = w.window.findChild<QLabel *>(QStringLiteral("label_lampAnnouncement"));
    QVERIFY(announcer);
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(announcer);
    QVERIFY(iface);
    QCOMPARE(iface->role(), QAccessible::Notification);
    ShowCounter shown(announcer);
    QVERIFY(w.start());
    QVERIFY(w.pty.write(fromHex("84 00 01")));
    QVERIFY(waitUntil([&] { return shown.texts.contains(QStringLiteral("On Air 1: on")); }, 2000));
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("On Air 1: on"));
    // Off again: told again, not only the first time.
    QVERIFY(w.pty.write(fromHex("84 00 00")));
    QVERIFY(waitUntil([&] { return shown.texts.endsWith(QStringLiteral("On Air 1: off")); }, 2000));
    // A flood is told in a few notifications, each lamp's latest state.
    shown.texts.clear();
    QByteArray flood;
    for (int i = 0; i < 200; ++i)
        flood += fromHex(i % 2 ? "84 00 00 D0 00 00" : "84 00 01 D0 00 01");
    QVERIFY(w.pty.write(flood + fromHex("84 00 01")));
    QVERIFY(w.settle());
    QVERIFY(waitUntil([&] { return shown.texts.endsWith(QStringLiteral("On Air 1: on, CRM Mute: off")); }, 2000));
    QVERIFY2(shown.texts.size() <= 10, qPrintable(shown.texts.join(QLatin1Char('|'))));
}

// A screen reader toggles a box without a click: the console hears it all
// the same.
void TestScreenReader::toggleActionSendsTheOption_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QByteArray>("frame");
    QTest::newRow("module option 3") << QStringLiteral("checkBox_3") << moduleSetupFrame(0, {{1, 1}, {3, 1}});
    QTest::newRow("master auto cue reset") << QStringLiteral("checkBox_autoCueReset") << fromHex("94 00 01 00 00 01 00");
}

void TestScreenReader::toggleActionSendsTheOption()
{
    QFETCH(QString, box);
    QFETCH(QByteArray, frame);
    WindowFixture w;
    w.window.show();
    QVERIFY(w.configure());
    QVERIFY(w.pty.write(moduleSetupFrame(0, {{1, 1}}) + fromHex("94 00 00 00 00 01 00")));
    QVERIFY(w.settle());
    QTRY_VERIFY(w.tabs()->widget(0)->isEnabled() && w.box("checkBox_autoCueReset")->isEnabled());
    QVERIFY(w.silent());

    // Module 1's page: every page has its own checkBox_3.
    auto *target = w.tabs()->widget(0)->findChild<QCheckBox *>(box);
    if (!target)
        target = w.window.findChild<QCheckBox *>(box);
    QVERIFY(target);
    QVERIFY(!target->isChecked());
    QVERIFY(toggle(target));
    QVERIFY(target->isChecked());
    QCOMPARE(hex(w.read(int(frame.size()), 3000)), hex(frame));
}

QTEST_MAIN(TestScreenReader)
#include "tst_screenreader.moc"
