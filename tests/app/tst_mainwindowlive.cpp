// The main window's live status: lamps, id text, channel lines, the title
// and the status bar, and that nothing of an ended link shows.

#include "windowfixture.h"

#include <QApplication>
#include <QThread>

namespace {

const char *const LampLabels[] = {"label_onair1", "label_onair2", "label_crmmute", "label_studiomute"};
const char *const LampTitles[] = {"On Air 1", "On Air 2", "CRM Mute", "Studio Mute"};

QString lampState(int lamp, const char *state)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(LampTitles[lamp]), QLatin1String(state));
}

} // namespace

class TestMainWindowLive final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void lampFrameSwitchesOnlyItsLamp_data();
    void lampFrameSwitchesOnlyItsLamp();
    void lampsAreUnknownUntilReported();
    void idTextShownAsLatin1_data();
    void idTextShownAsLatin1();
    void channelEventsWriteDebugLines_data();
    void channelEventsWriteDebugLines();
    void stopClearsVersionAndLampsShowUnknown();
    void nothingQueuedBeforeStopShowsAfterIt();
    void portNamesShowAsPlainText();
    void titleNamesTheLinkedConsole();
};

void TestMainWindowLive::initTestCase()
{
    QApplication::setQuitOnLastWindowClosed(false);
}

void TestMainWindowLive::lampFrameSwitchesOnlyItsLamp_data()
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

void TestMainWindowLive::lampFrameSwitchesOnlyItsLamp()
{
    QFETCH(QByteArray, frame);
    QFETCH(int, lamp);
    QFETCH(bool, active);
    QFETCH(QString, description);

    WindowFixture w;
    QVERIFY(w.start());
    QVERIFY(w.pty.write(frame));
    QVERIFY(w.settle());
    for (int i = 0; i < 4; ++i) {
        const QString expected = i == lamp ? description : lampState(i, "not reported yet");
        QCOMPARE(w.lamp(LampLabels[i]), expected);
    }
    if (lamp >= 0) {
        // And back: the other state is drawn from the other picture.
        const QImage first = w.label(LampLabels[lamp])->pixmap().toImage();
        QVERIFY(w.pty.write(QByteArray(frame).replace(2, 1, QByteArray(1, active ? 0x00 : 0x01))));
        QVERIFY(w.settle());
        QCOMPARE(w.lamp(LampLabels[lamp]), lampState(lamp, active ? "off" : "on"));
        QVERIFY(w.label(LampLabels[lamp])->pixmap().toImage() != first);
    }
    // The lamps speak to the console only by listening.
    QVERIFY(w.silent());
}

void TestMainWindowLive::lampsAreUnknownUntilReported()
{
    // Without a link every lamp says so; once the link runs, a lamp the
    // console has not reported says that instead, never "no link".
    WindowFixture w;
    for (int i = 0; i < 4; ++i)
        QCOMPARE(w.lamp(LampLabels[i]), lampState(i, "no link"));
    const QImage noLink = w.label("label_onair2")->pixmap().toImage();
    QVERIFY(w.start());
    QVERIFY(w.settle());
    for (int i = 0; i < 4; ++i)
        QCOMPARE(w.lamp(LampLabels[i]), lampState(i, "not reported yet"));
    // The four pictures of a lamp are four different pictures.
    QVERIFY(w.pty.write(fromHex("84 00 01")));
    QVERIFY(w.settle());
    const QImage on = w.label("label_onair1")->pixmap().toImage();
    const QImage notReported = w.label("label_onair2")->pixmap().toImage();
    QVERIFY(w.pty.write(fromHex("84 00 00")));
    QVERIFY(w.settle());
    const QImage off = w.label("label_onair1")->pixmap().toImage();
    const QList<QImage> pictures{on, off, notReported, noLink};
    for (qsizetype a = 0; a < pictures.size(); ++a) {
        QVERIFY(!pictures[a].isNull());
        for (qsizetype b = a + 1; b < pictures.size(); ++b)
            QVERIFY2(pictures[a] != pictures[b], qPrintable(QStringLiteral("pictures %1 and %2").arg(a).arg(b)));
    }
}

void TestMainWindowLive::idTextShownAsLatin1_data()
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

void TestMainWindowLive::idTextShownAsLatin1()
{
    QFETCH(QByteArray, frame);
    QFETCH(QString, shown);

    WindowFixture w;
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

void TestMainWindowLive::channelEventsWriteDebugLines_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QString>("line");

    QTest::newRow("82 0B 00") << fromHex("82 0B 00") << QStringLiteral("Start:  12");
    QTest::newRow("83 7F 00") << fromHex("83 7F 00") << QStringLiteral("Stop:  128");
    QTest::newRow("82 00 00") << fromHex("82 00 00") << QStringLiteral("Start:  1");
}

void TestMainWindowLive::channelEventsWriteDebugLines()
{
    QFETCH(QByteArray, frame);
    QFETCH(QString, line);

    WindowFixture w;
    QVERIFY(w.start());
    MessageCapture capture;
    QVERIFY(w.pty.write(frame));
    QVERIFY(w.settle());
    const QString kind = line.section(QLatin1Char(' '), 0, 0);
    QCOMPARE(capture.linesStartingWith(kind), QStringList{line});
}

void TestMainWindowLive::stopClearsVersionAndLampsShowUnknown()
{
    WindowFixture w;
    QVERIFY(w.start());
    QVERIFY(w.pty.write(fromHex("84 00 01 D0 01 01") + idFrame("Desk 7")));
    QTRY_COMPARE_WITH_TIMEOUT(w.versionText(), QStringLiteral("Desk 7"), 5000);
    QCOMPARE(w.lamp("label_onair1"), lampState(0, "on"));

    w.clickStop();
    QCOMPARE(w.versionText(), QString());
    QCOMPARE(w.status(), QStringLiteral("Communication: stopped"));
    QVERIFY(w.portChoiceEnabled());
    // A console nobody listens to may have switched its lamps since.
    for (int i = 0; i < 4; ++i)
        QCOMPARE(w.lamp(LampLabels[i]), lampState(i, "no link"));
    QVERIFY(w.silent());
}

// The console's frames are read and queued while the window is busy; Stop
// comes before the window gets to them. None may show after "stopped".
void TestMainWindowLive::nothingQueuedBeforeStopShowsAfterIt()
{
    WindowFixture w;
    QVERIFY(w.start());
    MessageCapture capture;
    QVERIFY(w.pty.write(configFrame(QByteArray(16, '\x01')) + idFrame("Late desk") + fromHex("84 00 01")));
    QThread::msleep(300); // no event handled meanwhile
    w.clickStop();
    QCOMPARE(w.status(), QStringLiteral("Communication: stopped"));
    QTest::qWait(300);
    QCOMPARE(w.status(), QStringLiteral("Communication: stopped"));
    QCOMPARE(w.tabs()->count(), 0);
    QCOMPARE(w.versionText(), QString());
    QCOMPARE(w.lamp("label_onair1"), lampState(0, "no link"));
    QCOMPARE(capture.linesStartingWith(QStringLiteral("TAB CHANGE")), QStringList());
    QVERIFY(w.silent());
}

// A port's name comes from outside: markup in it is shown, not obeyed.
void TestMainWindowLive::portNamesShowAsPlainText()
{
    WindowFixture w;
    const QString odd = QStringLiteral("/tmp/<b>no</b>&amp;such-port");
    QVERIFY(w.window.addPort(odd));
    w.clickStart();
    const QString expected = QStringLiteral("Communication: error: cannot open %1: not found").arg(odd);
    QTRY_COMPARE_WITH_TIMEOUT(w.status(), expected, 5000);
    auto *status = w.window.statusBar()->findChild<QLabel *>();
    QCOMPARE(status->textFormat(), Qt::PlainText);
    // Drawn as plain text, the label needs the room of every character.
    QVERIFY(status->sizeHint().width() >= status->fontMetrics().horizontalAdvance(expected));
}

void TestMainWindowLive::titleNamesTheLinkedConsole()
{
    WindowFixture w;
    const QString bare = QStringLiteral("Kavrel Control Center V3.1");
    QCOMPARE(w.window.windowTitle(), bare);
    QVERIFY(w.start());
    const QString port = w.pty.slavePath().mid(5);
    QTRY_COMPARE_WITH_TIMEOUT(w.window.windowTitle(), bare + QStringLiteral(" - ") + port, 5000);
    QVERIFY(w.pty.write(idFrame("Studio B")));
    QTRY_COMPARE_WITH_TIMEOUT(w.window.windowTitle(), bare + QStringLiteral(" - Studio B (%1)").arg(port), 5000);
    w.clickStop();
    QCOMPARE(w.window.windowTitle(), bare);
}

QTEST_MAIN(TestMainWindowLive)
#include "tst_mainwindowlive.moc"
