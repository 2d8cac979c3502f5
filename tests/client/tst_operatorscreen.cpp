// The operator's screen against a real kavrel-gateway serving the console
// simulator on 127.0.0.1: a window signed in to watch shows the console's
// values and takes no change, a refused change leaves nothing on screen
// the console does not have, a window attached through the gateway leaves
// the event log to it, and kavrelctl watch names the served console.

#include "eventlog.h"
#include "logevent.h"
#include "mainwindow.h"
#include "servedconsole.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QStatusBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The first place holding a full module, its page shown and filled.
QWidget *fullModulePage(MainWindow &window, int *module)
{
    auto *tabs = window.findChild<QTabWidget *>(QStringLiteral("tabWidget"));
    if (!tabs || !QTest::qWaitFor([&] { return window.session().isLinked() && tabs->count() == 16; }, 10000))
        return nullptr;
    *module = 0;
    for (int n = 1; n <= 16 && !*module; ++n)
        if (window.session().snapshot().moduleType(n) == 1)
            *module = n;
    if (!*module)
        return nullptr;
    tabs->setCurrentIndex(*module - 1);
    if (!QTest::qWaitFor([&] { return window.session().snapshot().options(*module).has_value(); }, 5000))
        return nullptr;
    return tabs->widget(*module - 1);
}

} // namespace

class TestOperatorScreen final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void watchWindowIsReadOnlyAndARefusalShowsTheConsole();
    void windowThroughTheGatewayLeavesTheLogToIt();
    void ctlWatchNamesTheServedConsole();
};

void TestOperatorScreen::initTestCase()
{
    if (!gatewayServes())
        QSKIP("kavrel-gateway has no --listen in this build");
}

void TestOperatorScreen::watchWindowIsReadOnlyAndARefusalShowsTheConsole()
{
    ServedConsole served;
    QVERIFY2(served.start(true), qPrintable(served.errorText()));
    MainWindow window;
    QVERIFY(window.addPort(served.target()));
    window.setServerToken(WatchToken);
    window.startCommunication();
    int module = 0;
    QWidget *page = fullModulePage(window, &module);
    QVERIFY(page);
    QTRY_VERIFY(window.session().snapshot().master.has_value());

    // Read-only from the start, and told why.
    QVERIFY(!page->isEnabled());
    for (const char *name : {"checkBox_autoCueReset", "checkBox_EnableSetup"})
        QVERIFY2(!window.findChild<QCheckBox *>(QLatin1String(name))->isEnabled(), name);
    QVERIFY(!window.findChild<QAbstractButton *>(QStringLiteral("pushButton_timerStart"))->isEnabled());
    QVERIFY2(window.statusBar()->currentMessage().startsWith(QStringLiteral("Watch only")),
             qPrintable(window.statusBar()->currentMessage()));

    // Were a box clickable all the same, the server's refusal puts the
    // console's value back at once, in the operator's words.
    page->setEnabled(true);
    auto *box = page->findChild<QCheckBox *>(QStringLiteral("checkBox_3"));
    QVERIFY(box);
    const bool console = (*window.session().snapshot().options(module))[2] != 0;
    QCOMPARE(box->isChecked(), console);
    served.sim().clearLog();
    box->click();
    QTRY_COMPARE_WITH_TIMEOUT(box->isChecked(), console, 1000);
    QTRY_COMPARE_WITH_TIMEOUT(window.statusBar()->currentMessage(), QStringLiteral("Watch only: the option was not changed"),
                              1000);
    QTest::qWait(300);
    QVERIFY2(!served.sim().log().join(QLatin1Char('\n')).contains(QStringLiteral("<- 93")),
             qPrintable(served.sim().log().join(QLatin1Char('\n'))));
    QCOMPARE(box->isChecked(), console);
}

// The gateway owns the line and logs each event; a window of the same user
// attached through it adds nothing to the same log.
void TestOperatorScreen::windowThroughTheGatewayLeavesTheLogToIt()
{
    QTemporaryDir state;
    const QByteArray before = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", QFile::encodeName(state.path()));
    const auto restore = qScopeGuard([&] { qputenv("XDG_STATE_HOME", before); });

    ServedConsole served;
    QVERIFY2(served.start(), qPrintable(served.errorText()));
    EventLog log;
    QCOMPARE(log.folder(), EventLog::defaultFolder());
    QVERIFY(log.folder().startsWith(state.path()));
    {
        MainWindow window;
        window.setEventLog(&log);
        QVERIFY(window.addPort(served.target()));
        window.startCommunication();
        QTRY_VERIFY_WITH_TIMEOUT(window.session().isLinked(), 10000);
        QTest::qWait(300); // attached before the lamp changes
        served.sim().send(QStringLiteral("onair1 on"));
        QTRY_COMPARE_WITH_TIMEOUT(window.session().snapshot().lamps[ConsoleSnapshot::OnAir1], std::optional<bool>(true),
                                  5000);
    }
    const auto onAirLines = [&] {
        QFile file(log.filePath(QDate::currentDate()));
        if (!file.open(QIODevice::ReadOnly))
            return -1;
        int count = 0;
        for (const LogEvent &e : LogCsv::events(file.readAll()))
            count += e.kind == QLatin1String("onair1") && e.value == QLatin1String("on");
        return count;
    };
    // The gateway's line, then everything the window's log holds.
    QTRY_VERIFY_WITH_TIMEOUT(onAirLines() >= 1, 5000);
    log.flush();
    QCOMPARE(onAirLines(), 1);
}

void TestOperatorScreen::ctlWatchNamesTheServedConsole()
{
    ServedConsole served;
    QVERIFY2(served.start(), qPrintable(served.errorText()));
    Ctl watch;
    QVERIFY(watch.start({QStringLiteral("--port"), served.target(), QStringLiteral("watch")}));
    QVERIFY(watch.process.waitForText(QStringLiteral("\"event\":\"link\""), 10000));
    served.sim().send(QStringLiteral("onair1 on"));
    QVERIFY2(watch.process.waitForText(QStringLiteral("{\"console\":\"studio-b\",\"event\":\"onair1\",\"state\":\"on\"")),
             qPrintable(watch.process.lines().join(QLatin1Char('\n'))));
    watch.process.stop();
}

QTEST_MAIN(TestOperatorScreen)
#include "tst_operatorscreen.moc"
