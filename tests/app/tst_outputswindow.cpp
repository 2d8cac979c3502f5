// The window runs the outputs from a file: View > Outputs lists them with
// their counters, the status bar warns while one fails, Reload reads the
// file again, and a file named on the command line must be right.

#include "peerprocess.h"
#include "tsldecoder.h"
#include "udpreceiver.h"
#include "windowfixture.h"

#include <QAction>
#include <QFile>
#include <QHeaderView>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QNetworkDatagram>
#include <QUdpSocket>

namespace {

// Opens the file truncated, so each call replaces the whole text; it returns false if the open
// fails or fewer bytes are written than given.
bool writeFile(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

// Builds an outputs file with one udp output whose rule sends "AIR1:{state}" for onair1, plus an
// mqtt output only when mqttPort is non-zero; for example lightAndBroker(5000, 0) yields a single
// udp output, and the closing "]}" is appended after either branch.
QByteArray lightAndBroker(quint16 udpPort, quint16 mqttPort)
{
    QByteArray text = QStringLiteral(R"({"name": "studio-b", "outputs": [
        {"type": "udp", "host": "127.0.0.1", "port": %1,
         "rules": [{"event": "onair1", "text": "AIR1:{state}"}]})").arg(udpPort).toUtf8();
    if (mqttPort)
        text += QStringLiteral(R"(, {"type": "mqtt", "host": "127.0.0.1", "port": %1})").arg(mqttPort).toUtf8();
    return text + "]}";
}

// Found by object name, so it returns null if the window has no label of that name; callers check
// this before use.
QLabel *warningLabel(MainWindow &window)
{
    return window.findChild<QLabel *>(QStringLiteral("label_outputsWarning"));
}

} // namespace

class TestOutputsWindow final : public QObject
{
    Q_OBJECT

private slots:
    void outputsListedAndFailureWarned();
    void fileWithMistakesKeepsTheOutputs();
    void commandLineFileMustBeRight();
    void tslCameraLightsWithOnAir1();
};

void TestOutputsWindow::outputsListedAndFailureWarned()
{
    WindowFixture fx;
    QTemporaryDir dir;
    UdpReceiver light;
    // The mqtt output is pointed at this port, and the test later expects its error column to say
    // "refused" and the output to stay in "retrying".
    const quint16 noBroker = freeLocalPort();
    const QString path = dir.filePath(QStringLiteral("outputs.json"));
    QLabel *warning = warningLabel(fx.window);
    QVERIFY(warning);

    // No file, no outputs and no warning.
    QVERIFY(fx.window.outputs().loadIfPresent(path));
    QCOMPARE(fx.window.outputs().count(), 0);
    QVERIFY(!warning->isVisible());

    QVERIFY(writeFile(path, lightAndBroker(light.port(), noBroker)));
    QVERIFY(fx.window.outputs().loadIfPresent(path));
    // The fixture starts only after the outputs are loaded, so the udp light sees the link from
    // its start.
    QVERIFY(fx.start());
    QVERIFY(fx.pty.write(fromHex("84 00 01")));
    // Dark until the console tells (nothing is known before the link).
    QVERIFY(light.waitForCount(2));
    // Two datagrams: "unknown" when the link stands, then "on" after the written frame.
    QCOMPARE(light.datagrams(), QStringList({QStringLiteral("AIR1:unknown"), QStringLiteral("AIR1:on")}));

    // The retrying warning can take a while to appear, hence the longer 5 s wait.
    QVERIFY(waitUntil([&] { return warning->isVisible(); }, 5000));
    const QString label = QStringLiteral("mqtt 127.0.0.1:%1").arg(noBroker);
    QVERIFY2(warning->text().startsWith(QStringLiteral("Output ") + label + QStringLiteral(" retrying: ")),
             qPrintable(warning->text()));

    fx.window.findChild<QAction *>(QStringLiteral("actionOutputs"))->trigger();
    auto *view = fx.window.findChild<QWidget *>(QStringLiteral("OutputsWindow"));
    QVERIFY(view && view->isVisible());
    auto *table = view->findChild<QTableWidget *>(QStringLiteral("tableWidget_outputs"));
    QCOMPARE(table->rowCount(), 2);
    // Returns an empty string for a cell with no item yet, so polling before the table fills
    // neither crashes nor matches.
    const auto text = [table](int row, int column) {
        return table->item(row, column) ? table->item(row, column)->text() : QString();
    };
    // Column 2 reaches "2" only once the counter has caught up with the two datagrams already
    // received, so it is polled instead of compared at once.
    QVERIFY(waitUntil([&] { return text(0, 2) == QLatin1String("2"); }, 2000));
    QCOMPARE(text(0, 0), QStringLiteral("udp 127.0.0.1:%1").arg(light.port()));
    QCOMPARE(text(0, 1), QStringLiteral("connected"));
    QCOMPARE(text(1, 0), label);
    QCOMPARE(text(1, 1), QStringLiteral("retrying"));
    QVERIFY2(text(1, 5).contains(QLatin1String("refused")), qPrintable(text(1, 5)));
    // Column 4 of the refused mqtt row must hold a number of at least 1.
    QVERIFY(text(1, 4).toInt() >= 1);
    // The columns fill the table's width, the error column taking the rest.
    const QHeaderView *header = table->horizontalHeader();
    // The right edge of the last section must equal the viewport width, so no gap or scroll
    // remains.
    QCOMPARE(header->sectionPosition(5) + header->sectionSize(5), table->viewport()->width());
    view->resize(view->width() + 200, view->height());
    // After the resize the header lays out again later, so the same check is retried until it
    // holds.
    QTRY_COMPARE(header->sectionPosition(5) + header->sectionSize(5), table->viewport()->width());

    // The broken output taken out of the file: the warning goes, the
    // light keeps running with its counters.
    QVERIFY(writeFile(path, lightAndBroker(light.port(), 0)));
    QTest::mouseClick(view->findChild<QPushButton *>(QStringLiteral("pushButton_reload")), Qt::LeftButton);
    // The row count drops at once on the click, with no wait.
    QCOMPARE(table->rowCount(), 1);
    QVERIFY(waitUntil([&] { return !warning->isVisible(); }, 2000));
    // The udp counter still reads 2, so reloading kept the existing output and its count.
    QCOMPARE(text(0, 2), QStringLiteral("2"));
    QVERIFY(fx.pty.write(fromHex("84 00 00")));
    QVERIFY(light.waitForCount(3));
    // The third datagram, from the second frame, must push the kept counter to 3.
    QVERIFY(waitUntil([&] { return text(0, 2) == QLatin1String("3"); }, 2000));
}

void TestOutputsWindow::fileWithMistakesKeepsTheOutputs()
{
    WindowFixture fx;
    QTemporaryDir dir;
    UdpReceiver light;
    const QString path = dir.filePath(QStringLiteral("outputs.json"));
    QVERIFY(writeFile(path, lightAndBroker(light.port(), 0)));
    // Unlike loadIfPresent, load is given a file that exists and must parse.
    QVERIFY(fx.window.outputs().load(path));

    // A udp output without rules is refused, so this reload must fail and leave the earlier
    // outputs in place.
    QVERIFY(writeFile(path, R"({"outputs": [{"type": "udp", "host": "127.0.0.1", "port": 9}]})"));
    QVERIFY(!fx.window.outputs().reload());
    QLabel *warning = warningLabel(fx.window);
    QVERIFY(waitUntil([&] { return warning->isVisible(); }, 2000));
    // The message names the file path and the exact field at fault.
    QCOMPARE(warning->text(), QStringLiteral("Outputs: %1: outputs[0].rules: missing (a udp output sends only what "
                                             "its rules say)").arg(path));

    fx.window.findChild<QAction *>(QStringLiteral("actionOutputs"))->trigger();
    auto *view = fx.window.findChild<QWidget *>(QStringLiteral("OutputsWindow"));
    // The Outputs view repeats the same problem in its own label.
    QVERIFY(view->findChild<QLabel *>(QStringLiteral("label_problem"))->text().contains(QLatin1String("outputs[0].rules")));
    // The light from before still runs.
    QCOMPARE(view->findChild<QTableWidget *>(QStringLiteral("tableWidget_outputs"))->rowCount(), 1);
    // Starting after the failed reload shows that the earlier udp light still receives events.
    QVERIFY(fx.start());
    QVERIFY(fx.pty.write(fromHex("84 00 01")));
    QVERIFY(light.waitForCount(2));
    QCOMPARE(light.datagrams().constLast(), QStringLiteral("AIR1:on"));
}

void TestOutputsWindow::commandLineFileMustBeRight()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("outputs.json"));
    // A port of 0 is rejected when the file is given on the command line.
    QVERIFY(writeFile(path, R"({"outputs": [{"type": "osc", "host": "127.0.0.1", "port": 0}]})"));
    PeerProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the process start without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    app.process().setProcessEnvironment(env);
    QVERIFY2(app.start(QStringLiteral(KAVREL_CONTROL), {QStringLiteral("--outputs"), path}), qPrintable(app.errorText()));
    QVERIFY(app.process().waitForFinished(10000));
    // Exit code 2 is expected for a bad outputs file, and the message is checked in the lines the
    // process printed.
    QCOMPARE(app.process().exitCode(), 2);
    const QString said = app.lines().join(QLatin1Char('\n'));
    QVERIFY2(said.contains(QStringLiteral("--outputs: %1: outputs[0].port: 0 is not a whole number").arg(path)),
             qPrintable(said));
}

// A multiviewer's camera tally from the window: a TSL 5.0 output listed
// with its label, the presenter's camera red with On Air 1 and out again.
void TestOutputsWindow::tslCameraLightsWithOnAir1()
{
    WindowFixture fx;
    QTemporaryDir dir;
    QUdpSocket multiviewer;
    // Binding to port 0 lets the system choose a free port, which is then written into the outputs
    // file.
    QVERIFY(multiviewer.bind(QHostAddress::LocalHost, 0));
    const QString path = dir.filePath(QStringLiteral("outputs.json"));
    QVERIFY(writeFile(path, QStringLiteral(R"({"outputs": [{"type": "tsl", "version": "5.0", "host": "127.0.0.1",
        "port": %1, "displays": [{"index": 1, "text": "CAM 1", "tally": {"rh": "onair1"}}]}]})")
                                .arg(multiviewer.localPort()).toUtf8()));
    QVERIFY(fx.window.outputs().loadIfPresent(path));
    QVERIFY(fx.start());

    QList<TslDecoded> packets;
    // Each poll drains every pending datagram into packets, which grows across calls, and succeeds
    // once the last decoded packet's rh equals the wanted value; the wait is 5 s.
    const auto lastRed = [&](int red) {
        return waitUntil([&] {
            while (multiviewer.hasPendingDatagrams())
                packets << TslDecoder::v50(multiviewer.receiveDatagram().data());
            return !packets.isEmpty() && packets.constLast().rh == red;
        }, 5000);
    };
    QVERIFY(fx.pty.write(fromHex("84 00 01")));
    QVERIFY(lastRed(1));
    QVERIFY(fx.pty.write(fromHex("84 00 00")));
    QVERIFY(lastRed(0));
    // Every packet gathered by both waits must decode without error and carry the display text
    // "CAM 1".
    for (const TslDecoded &d : std::as_const(packets)) {
        QVERIFY2(d.error.isEmpty(), qPrintable(d.error));
        QCOMPARE(d.label, QStringLiteral("CAM 1"));
    }

    fx.window.findChild<QAction *>(QStringLiteral("actionOutputs"))->trigger();
    auto *table = fx.window.findChild<QWidget *>(QStringLiteral("OutputsWindow"))
                      ->findChild<QTableWidget *>(QStringLiteral("tableWidget_outputs"));
    QCOMPARE(table->rowCount(), 1);
    // The tsl row names its version and transport before the address.
    QCOMPARE(table->item(0, 0)->text(), QStringLiteral("tsl 5.0 udp 127.0.0.1:%1").arg(multiviewer.localPort()));
    QCOMPARE(table->item(0, 1)->text(), QStringLiteral("connected"));
}

// QTEST_MAIN supplies the main function that runs every private slot as a test.
QTEST_MAIN(TestOutputsWindow)
#include "tst_outputswindow.moc"
