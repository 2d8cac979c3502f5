// TSL outputs to receivers that are not ours: the console's lamps, from the
// pseudo-terminal through the session and the hub, light a tally interface
// or a multiviewer listening with an independent TSL package, over UDP and
// TCP and in every version; a receiver that restarts gets every display
// again; one that never reads holds the output back without filling its
// memory, and still gets the latest state once it reads.

#include "frames.h"
#include "linkedsession.h"
#include "outputhub.h"
#include "tsldecoder.h"
#include "tsllistener.h"

#include <QFile>
#include <QJsonArray>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <memory>

namespace {

const QByteArray OnAir1On = fromHex("84 00 01");
const QByteArray OnAir1Off = fromHex("84 00 00");

// One tsl output with displays 5 ("CAM 1") and 6 ("CAM 2"), each lit by
// On Air 1 on its first lamp (3.1: tally 1; else the right lamp).
QJsonObject tslOutput(const QString &version, const QString &transport, quint16 port,
                      const QString &text = QStringLiteral("CAM"), bool dleStx = false)
{
    const QString lamp = version == QLatin1String("3.1") ? QStringLiteral("1") : QStringLiteral("rh");
    QJsonArray displays;
    for (const int index : {5, 6})
        displays.append(QJsonObject{{QStringLiteral("index"), index},
                                    {QStringLiteral("text"), QStringLiteral("%1 %2").arg(text).arg(index - 4)},
                                    {QStringLiteral("text_unknown"), QStringLiteral("%1 %2 ?").arg(text).arg(index - 4)},
                                    {QStringLiteral("tally"), QJsonObject{{lamp, QStringLiteral("onair1")}}}});
    QJsonObject output{{QStringLiteral("type"), QStringLiteral("tsl")}, {QStringLiteral("version"), version},
                       {QStringLiteral("transport"), transport}, {QStringLiteral("host"), QStringLiteral("127.0.0.1")},
                       {QStringLiteral("port"), port}, {QStringLiteral("displays"), displays}};
    if (dleStx)
        output.insert(QStringLiteral("dle_stx"), true);
    return output;
}

OutputsConfig configOf(const QJsonObject &output)
{
    QString error;
    const QJsonObject file{{QStringLiteral("name"), QStringLiteral("studio-b")},
                           {QStringLiteral("outputs"), QJsonArray{output}}};
    const auto config = OutputsConfigReader::parse(QJsonDocument(file).toJson(), &error);
    if (!config)
        qWarning("%s", qPrintable(error));
    return config.value_or(OutputsConfig());
}

bool writeFile(const QString &path, const QJsonObject &output)
{
    QFile file(path);
    const QJsonObject o{{QStringLiteral("name"), QStringLiteral("studio-b")}, {QStringLiteral("outputs"), QJsonArray{output}}};
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(QJsonDocument(o).toJson()) > 0;
}

void versionsAndTransports()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("transport");
    QTest::addColumn<bool>("dleStx");
    for (const char *version : {"3.1", "4.0", "5.0"})
        for (const char *transport : {"udp", "tcp"})
            QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(QLatin1String(version), QLatin1String(transport))))
                << QString::fromLatin1(version) << QString::fromLatin1(transport) << false;
    QTest::newRow("5.0 udp with DLE/STX") << QStringLiteral("5.0") << QStringLiteral("udp") << true;
}

} // namespace

class TestTslOutput final : public QObject
{
    Q_OBJECT

private slots:
    void lampFollowsTheConsole_data() { versionsAndTransports(); }
    void lampFollowsTheConsole();
    void stateFirstOnStartAndReload_data() { versionsAndTransports(); }
    void stateFirstOnStartAndReload();
    void restartedReceiverGetsEveryDisplay_data();
    void restartedReceiverGetsEveryDisplay();
    void receiverThatNeverReadsHoldsTheOutputBack();
};

// Unknown before the link (lamps out, the text_unknown), lit with On Air 1,
// out with it, unknown again once the link stops.
void TestTslOutput::lampFollowsTheConsole()
{
    QFETCH(QString, version);
    QFETCH(QString, transport);
    QFETCH(bool, dleStx);
    TslListener receiver;
    QVERIFY2(receiver.start(version, transport), qPrintable(receiver.errorText()));

    LinkedSession link;
    OutputHub hub;
    hub.attach(&link.session);
    hub.apply(configOf(tslOutput(version, transport, receiver.port(), QStringLiteral("CAM"), dleStx)));
    QVERIFY2(receiver.waitForDisplay(5, QStringLiteral("5 0 [CAM 1 ?]")), qPrintable(receiver.lines().join(" | ")));
    QVERIFY(receiver.waitForDisplay(6, QStringLiteral("6 0 [CAM 2 ?]")));

    QVERIFY(link.start());
    QVERIFY(link.pty.write(OnAir1On));
    QVERIFY2(receiver.waitForDisplay(5, QStringLiteral("5 1 [CAM 1]")), qPrintable(receiver.lines().join(" | ")));
    QVERIFY(receiver.waitForDisplay(6, QStringLiteral("6 1 [CAM 2]")));
    QVERIFY(link.pty.write(OnAir1Off));
    QVERIFY(receiver.waitForDisplay(5, QStringLiteral("5 0 [CAM 1]")));
    QVERIFY(receiver.waitForDisplay(6, QStringLiteral("6 0 [CAM 2]")));
    QVERIFY(link.pty.write(OnAir1On));
    QVERIFY(receiver.waitForDisplay(5, QStringLiteral("5 1 [CAM 1]")));

    link.session.stop();
    QVERIFY2(receiver.waitForDisplay(5, QStringLiteral("5 0 [CAM 1 ?]")), qPrintable(receiver.lines().join(" | ")));
    QVERIFY(receiver.waitForDisplay(6, QStringLiteral("6 0 [CAM 2 ?]")));
    QVERIFY(receiver.packets().filter(QLatin1String("error")).isEmpty());
    QCOMPARE(hub.statuses().at(0).state, Output::State::Connected);
}

// An output loaded while On Air 1 is on lights at once; an output changed
// by Reload starts over and sends the state first again.
void TestTslOutput::stateFirstOnStartAndReload()
{
    QFETCH(QString, version);
    QFETCH(QString, transport);
    QFETCH(bool, dleStx);
    TslListener receiver;
    QVERIFY2(receiver.start(version, transport), qPrintable(receiver.errorText()));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("outputs.json"));
    QVERIFY(writeFile(path, tslOutput(version, transport, receiver.port(), QStringLiteral("CAM"), dleStx)));

    LinkedSession link;
    OutputHub hub;
    hub.attach(&link.session);
    QVERIFY(link.start());
    QVERIFY(link.pty.write(OnAir1On));
    QVERIFY(link.watch.waitForLines(1));

    QString error;
    QVERIFY2(hub.load(path, &error), qPrintable(error));
    QVERIFY2(receiver.waitForDisplay(5, QStringLiteral("5 1 [CAM 1]")), qPrintable(receiver.lines().join(" | ")));
    QVERIFY(receiver.waitForDisplay(6, QStringLiteral("6 1 [CAM 2]")));
    // Nothing unknown went first: the console's state did.
    QVERIFY2(receiver.packets().filter(QLatin1String("?")).isEmpty(), qPrintable(receiver.packets().join(" | ")));

    QVERIFY(writeFile(path, tslOutput(version, transport, receiver.port(), QStringLiteral("MIC"), dleStx)));
    QVERIFY2(hub.reload(&error), qPrintable(error));
    QVERIFY2(receiver.waitForDisplay(5, QStringLiteral("5 1 [MIC 1]")), qPrintable(receiver.lines().join(" | ")));
    QVERIFY(receiver.waitForDisplay(6, QStringLiteral("6 1 [MIC 2]")));
    QVERIFY(receiver.packets().filter(QLatin1String("error")).isEmpty());
}

void TestTslOutput::restartedReceiverGetsEveryDisplay_data()
{
    QTest::addColumn<QString>("version");
    for (const char *version : {"3.1", "4.0", "5.0"})
        QTest::newRow(version) << QString::fromLatin1(version);
}

// A multiviewer restarted over TCP: the output notices, retries, and the
// new receiver gets every display as it is now, without a new event.
void TestTslOutput::restartedReceiverGetsEveryDisplay()
{
    QFETCH(QString, version);
    auto receiver = std::make_unique<TslListener>();
    QVERIFY2(receiver->start(version, QStringLiteral("tcp")), qPrintable(receiver->errorText()));
    const quint16 port = receiver->port();

    LinkedSession link;
    OutputHub hub;
    hub.attach(&link.session);
    QVERIFY(link.start());
    hub.apply(configOf(tslOutput(version, QStringLiteral("tcp"), port)));
    QVERIFY(link.pty.write(OnAir1On));
    QVERIFY2(receiver->waitForDisplay(5, QStringLiteral("5 1 [CAM 1]")), qPrintable(receiver->lines().join(" | ")));

    receiver->kill();
    QVERIFY2(QTest::qWaitFor([&] { return hub.statuses().at(0).state == Output::State::Retrying; }, 5000),
             qPrintable(hub.statuses().at(0).error));
    receiver = std::make_unique<TslListener>();
    QVERIFY2(receiver->start(version, QStringLiteral("tcp"), port), qPrintable(receiver->errorText()));
    // The back-off is at most a few seconds here.
    QVERIFY2(receiver->waitForDisplay(5, QStringLiteral("5 1 [CAM 1]"), 15000), qPrintable(receiver->lines().join(" | ")));
    QVERIFY(receiver->waitForDisplay(6, QStringLiteral("6 1 [CAM 2]")));
    QVERIFY(QTest::qWaitFor([&] { return hub.statuses().at(0).state == Output::State::Connected; }, 5000));
}

// A receiver that accepts and never reads: once the system's buffers and
// the output's own are full the output stops writing, however many events
// come; its queue stays empty. Once the receiver reads, the packets are
// whole and the last of every display shows the last event.
void TestTslOutput::receiverThatNeverReadsHoldsTheOutputBack()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    QTcpSocket *peer = nullptr;
    connect(&server, &QTcpServer::newConnection, this, [&] {
        peer = server.nextPendingConnection();
        peer->setReadBufferSize(1);
    });

    // Many displays with long texts, all following On Air 1.
    QJsonArray displays;
    for (int index = 0; index < 200; ++index)
        displays.append(QJsonObject{{QStringLiteral("index"), index},
                                    {QStringLiteral("text"), QStringLiteral("Kamera %1 ").arg(index).leftJustified(120, QChar(0x2588))},
                                    {QStringLiteral("tally"), QJsonObject{{QStringLiteral("rh"), QStringLiteral("onair1")}}}});
    QJsonObject entry = tslOutput(QStringLiteral("5.0"), QStringLiteral("tcp"), server.serverPort());
    entry.insert(QStringLiteral("displays"), displays);
    const OutputsConfig config = configOf(entry);
    QCOMPARE(config.outputs.size(), 1);

    OutputHub hub;
    const auto status = [&hub] { return hub.statuses().at(0); };
    const EventInfo *onAir1 = OutputEvents::find(QStringLiteral("onair1"));
    const auto event = [&](bool on) {
        OutputEvent e = OutputEvent::unknown(*onAir1);
        e.state = on ? QStringLiteral("on") : QStringLiteral("off");
        return e;
    };
    hub.apply(config);
    QVERIFY(QTest::qWaitFor([&] { return peer != nullptr; }, 5000));

    // Toggle until the output has stopped writing for a while.
    quint64 sent = 0;
    int still = 0;
    bool on = false;
    for (int i = 0; i < 5000 && still < 40; ++i) {
        on = !on;
        hub.post(event(on));
        QTest::qWait(5);
        const quint64 now = status().sent;
        still = now == sent ? still + 1 : 0;
        sent = now;
    }
    QVERIFY2(still >= 40, "the output kept writing to a receiver that does not read");
    for (int i = 0; i < 50; ++i) {
        on = !on;
        hub.post(event(on));
    }
    QVERIFY(QTest::qWaitFor([&] { return status().queued == 0; }, 5000));
    QTest::qWait(100);
    QCOMPARE(status().sent, sent);
    QCOMPARE(status().dropped, quint64(0));
    QCOMPARE(status().state, Output::State::Connected);

    // The receiver reads now.
    QByteArray stream;
    peer->setReadBufferSize(0);
    QString error;
    const auto lastOfEach = [&] {
        QMap<int, TslDecoded> last;
        const QList<QByteArray> packets = TslDecoder::unwrapStream(stream, &error);
        for (const QByteArray &packet : packets) {
            const TslDecoded d = TslDecoder::v50(packet);
            last.insert(d.error.isEmpty() ? d.index : -1, d);
        }
        return std::pair(last, packets.size());
    };
    const auto settled = [&] {
        stream += peer->readAll();
        error.clear();
        const auto [last, count] = lastOfEach();
        return error.isEmpty() && quint64(count) == status().sent && last.size() == 200
            && std::all_of(last.cbegin(), last.cend(), [on](const TslDecoded &d) { return d.rh == (on ? 1 : 0); });
    };
    QVERIFY2(QTest::qWaitFor(settled, 20000),
             qPrintable(QStringLiteral("%1 bytes, %2 packets sent, %3").arg(stream.size()).arg(status().sent).arg(error)));
    QVERIFY(!lastOfEach().first.contains(-1));
}

QTEST_GUILESS_MAIN(TestTslOutput)
#include "tst_tsloutput.moc"
