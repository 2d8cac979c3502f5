// Every door tells the same truth: a real kavrel-gateway on the console
// simulator, with an mqtt output announcing the console to Home Assistant
// and a console server. A WebSocket client written with Node's "ws" and a
// mosquitto_sub on the event topic capture the same console frames; their
// event objects are compared field by field, time included. What Home
// Assistant would show is evaluated from the retained topics and discovery
// configs by Home Assistant's own rules, templates rendered with Jinja2,
// across a link lost and found again.

#include "consolesim.h"
#include "mqttbroker.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>

namespace {

const QString Head = QStringLiteral("kavrel/studio-b/");
const QString EventTopic = Head + QStringLiteral("event");

class GatewayProcess final : public PeerProcess
{
public:
    bool start(const QStringList &arguments) { return PeerProcess::start(QStringLiteral(KAVREL_GATEWAY), arguments); }
    QString log() { return lines().join(QLatin1Char('\n')); }
};

// The WebSocket client: every line it printed that is a server message.
class WsRecorder final : public PeerProcess
{
public:
    bool start(quint16 port)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("NODE_PATH"), QStringLiteral(KAVREL_PEERS_DIR "/node_modules"));
        process().setProcessEnvironment(environment);
        return PeerProcess::start(QStringLiteral(KAVREL_NODE),
                                  {QStringLiteral(KAVREL_TEST_DIR "/wsrecord.js"),
                                   QStringLiteral("ws://127.0.0.1:%1/v1/console").arg(port)})
            && waitForText(QStringLiteral("\"type\":\"snapshot\""));
    }
    QList<QJsonObject> messages(const QString &type)
    {
        QList<QJsonObject> out;
        for (const QString &line : lines()) {
            const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
            if (o.value(QLatin1String("type")).toString() == type)
                out << o;
        }
        return out;
    }
    QList<QJsonObject> events()
    {
        QList<QJsonObject> out;
        for (const QJsonObject &o : messages(QStringLiteral("event")))
            out << o.value(QLatin1String("event")).toObject();
        return out;
    }
};

QList<QJsonObject> mqttEvents(MosquittoSub &sub)
{
    QList<QJsonObject> out;
    for (const QString &payload : sub.payloads(EventTopic))
        out << QJsonDocument::fromJson(payload.toUtf8()).object();
    return out;
}

bool writeFile(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

} // namespace

class TestOneTruth final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void everyDoorCarriesTheSameEvents();
    void snapshotTellsEveryLampAndWhyItIsUnknown();
    void homeAssistantNeverShowsAStateNotReported();

private:
    bool startSim();
    bool relink();
    // What Home Assistant shows now, by entity name.
    QJsonObject homeAssistant();

    QTemporaryDir m_dir;
    QString m_link;
    quint16 m_server = 0;
    std::unique_ptr<MosquittoBroker> m_broker;
    std::unique_ptr<ConsoleSim> m_sim;
    std::unique_ptr<GatewayProcess> m_gateway;
    std::unique_ptr<MosquittoSub> m_retained; // homeassistant/# and the state topics, from the start
};

bool TestOneTruth::startSim()
{
    m_sim = std::make_unique<ConsoleSim>(QStringList{QStringLiteral("--link"), m_link});
    return m_sim->start();
}

void TestOneTruth::initTestCase()
{
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_dir.path()));
    m_link = m_dir.filePath(QStringLiteral("console"));
    m_broker = std::make_unique<MosquittoBroker>();
    QVERIFY2(m_broker->start(), qPrintable(m_broker->errorText()));
    m_retained = std::make_unique<MosquittoSub>(m_broker->port(), QStringLiteral("homeassistant/#"),
                                                QStringList{QStringLiteral("-t"), Head + QStringLiteral("state/#")});
    QVERIFY2(m_retained->start(), qPrintable(m_retained->errorText()));
    QVERIFY2(startSim(), qPrintable(m_sim->errorText()));

    const QString outputs = m_dir.filePath(QStringLiteral("outputs.json"));
    QVERIFY(writeFile(outputs, QStringLiteral(R"({"name": "studio-b", "outputs": [{"type": "mqtt",
        "host": "127.0.0.1", "port": %1, "homeassistant": true}]})").arg(m_broker->port()).toUtf8()));
    m_server = freeLocalPort();
    m_gateway = std::make_unique<GatewayProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_STATE_HOME"), m_dir.filePath(QStringLiteral("state")));
    m_gateway->process().setProcessEnvironment(environment);
    QVERIFY2(m_gateway->start({QStringLiteral("--port"), m_link, QStringLiteral("--outputs"), outputs,
                               QStringLiteral("--listen"), QStringLiteral("127.0.0.1:%1").arg(m_server)}),
             qPrintable(m_gateway->errorText()));
    QVERIFY2(m_gateway->waitForText(QStringLiteral("link: linked")), qPrintable(m_gateway->log()));
    QVERIFY2(m_gateway->waitForText(QStringLiteral(": connected")), qPrintable(m_gateway->log()));
}

void TestOneTruth::cleanupTestCase()
{
    m_gateway.reset();
    m_sim.reset();
    m_retained.reset();
    m_broker.reset();
}

// The console goes away (the simulator ends, its device with it) and a new
// one comes up under the same name.
bool TestOneTruth::relink()
{
    m_sim.reset();
    if (!m_gateway->waitForText(QStringLiteral("link: reconnecting")))
        return false;
    m_gateway->clearLines();
    return startSim() && m_gateway->waitForText(QStringLiteral("link: linked"), 10000);
}

QJsonObject TestOneTruth::homeAssistant()
{
    QProcess model;
    model.start(QStringLiteral(KAVREL_PYTHON3), {QStringLiteral(KAVREL_TEST_DIR "/homeassistant_model.py")});
    if (!model.waitForStarted())
        return {};
    model.write(m_retained->messages().join(QLatin1Char('\n')).toUtf8() + '\n');
    model.closeWriteChannel();
    if (!model.waitForFinished(10000) || model.exitCode() != 0) {
        qWarning().noquote() << model.readAllStandardError();
        return {};
    }
    return QJsonDocument::fromJson(model.readAllStandardOutput()).object();
}

// Lamps, a fader started and stopped, a telephone line, a mute, the link
// lost and back: the WebSocket client and the MQTT subscriber hear the same
// event objects in the same order, with the same times; the derived "any"
// events and the lamps turning unknown included, one link event a change.
void TestOneTruth::everyDoorCarriesTheSameEvents()
{
    MosquittoSub mqtt(m_broker->port(), EventTopic);
    QVERIFY2(mqtt.start(), qPrintable(mqtt.errorText()));
    WsRecorder ws;
    QVERIFY2(ws.start(m_server), qPrintable(ws.errorText() + ws.lines().join(QLatin1Char('\n'))));

    for (const char *line : {"onair1 on", "mute crm on", "start 12", "stop 12", "telco connect 3 on",
                             "telco connect 3 off"})
        m_sim->send(QLatin1String(line));
    QVERIFY(QTest::qWaitFor([&] { return mqttEvents(mqtt).size() >= 10; }, 5000));
    QVERIFY(relink());
    m_sim->send(QStringLiteral("onair2 on"));
    // The MQTT subscriber came first: its events from the first the
    // WebSocket client heard on, until both have heard On Air 2 and
    // nothing is missing on either side.
    const auto fromMqtt = [&] {
        const QList<QJsonObject> all = mqttEvents(mqtt);
        const QList<QJsonObject> ws0 = ws.events();
        return ws0.isEmpty() ? all : all.mid(std::max<qsizetype>(0, all.indexOf(ws0.first())));
    };
    const auto heard = [](const QList<QJsonObject> &events) {
        for (const QJsonObject &e : events)
            if (e.value(QLatin1String("event")).toString() == QLatin1String("onair2"))
                return true;
        return false;
    };
    if (!QTest::qWaitFor([&] { return heard(fromMqtt()) && heard(ws.events()) && fromMqtt().size() == ws.events().size(); },
                         10000)) {
        for (const QString &line : mqtt.messages() + QStringList{QStringLiteral("--")} + ws.lines())
            qInfo().noquote() << line;
        QFAIL("the doors did not hear the same number of events");
    }
    const QList<QJsonObject> events = fromMqtt();
    const QList<QJsonObject> fromWs = ws.events();
    QCOMPARE(fromWs.size(), events.size());
    for (qsizetype i = 0; i < events.size(); ++i)
        QCOMPARE(fromWs.at(i), events.at(i));

    QStringList names;
    for (const QJsonObject &e : events)
        names << e.value(QLatin1String("event")).toString() + QLatin1Char(' ') + e.value(QLatin1String("state")).toString();
    // The derived events follow the ones they come from, with their time.
    for (const char *expected : {"channel_any on", "channel_any off", "telco_connect_any on", "telco_connect_any off",
                                 "onair1 unknown", "crm_mute unknown", "link reconnecting", "link linked"})
        QVERIFY2(names.contains(QLatin1String(expected)), qPrintable(names.join(QLatin1String(", "))));
    QCOMPARE(names.count(QStringLiteral("link reconnecting")), 1);
    const qsizetype any = names.indexOf(QStringLiteral("channel_any on"));
    QCOMPARE(events.at(any).value(QLatin1String("time")), events.at(any - 1).value(QLatin1String("time")));
}

// The snapshot names every lamp of the lamp table, and for an unknown one
// why: while the link runs, "not_reported".
void TestOneTruth::snapshotTellsEveryLampAndWhyItIsUnknown()
{
    WsRecorder ws;
    QVERIFY2(ws.start(m_server), qPrintable(ws.errorText()));
    const QJsonObject snapshot = ws.messages(QStringLiteral("snapshot")).constFirst();
    const QJsonObject lamps = snapshot.value(QLatin1String("lamps")).toObject();
    QCOMPARE(lamps.keys(), QStringList({QStringLiteral("card"), QStringLiteral("channel_any"),
                                        QStringLiteral("crm_mute"), QStringLiteral("cue_by_mic_remote"),
                                        QStringLiteral("onair1"), QStringLiteral("onair2"),
                                        QStringLiteral("studio_mute"), QStringLiteral("telco_connect_any")}));
    QCOMPARE(lamps.value(QLatin1String("onair2")).toString(), QStringLiteral("on"));
    QCOMPARE(lamps.value(QLatin1String("onair1")).toString(), QStringLiteral("unknown"));
    const QJsonObject why = snapshot.value(QLatin1String("lamps_unknown")).toObject();
    QCOMPARE(why.value(QLatin1String("onair1")).toString(), QStringLiteral("not_reported"));
    QVERIFY(!why.contains(QLatin1String("onair2")));
}

// On Air 1 on, the console lost and back without telling it again: Home
// Assistant shows it unavailable, then unknown, never the old "on"; once
// the console tells it, what it told. Names are the lamps' titles.
void TestOneTruth::homeAssistantNeverShowsAStateNotReported()
{
    const QString onAir1 = QStringLiteral("On Air 1");
    m_sim->send(QStringLiteral("onair1 on"));
    QVERIFY(QTest::qWaitFor([&] { return homeAssistant().value(onAir1).toString() == QLatin1String("on"); }, 5000));
    QJsonObject shown = homeAssistant();
    QVERIFY2(shown.contains(QStringLiteral("Control-room mute")), qPrintable(QJsonDocument(shown).toJson()));

    m_sim.reset();
    QVERIFY(m_gateway->waitForText(QStringLiteral("link: reconnecting")));
    QVERIFY(QTest::qWaitFor([&] { return m_retained->payloads(Head + QStringLiteral("state/onair1")).constLast()
                                         == QLatin1String("unknown"); }, 5000));
    QVERIFY(QTest::qWaitFor([&] { return homeAssistant().value(onAir1).toString() == QLatin1String("unavailable"); },
                            5000));
    m_gateway->clearLines();
    QVERIFY2(startSim(), qPrintable(m_sim->errorText()));
    QVERIFY(m_gateway->waitForText(QStringLiteral("link: linked"), 10000));
    QVERIFY(m_retained->waitForMessage(Head + QStringLiteral("state/link"), QStringLiteral("linked")));
    QVERIFY(QTest::qWaitFor([&] { return m_retained->payloads(Head + QStringLiteral("state/link")).constLast()
                                         == QLatin1String("linked"); }, 5000));
    shown = homeAssistant();
    QCOMPARE(shown.value(onAir1).toString(), QStringLiteral("unknown"));

    m_sim->send(QStringLiteral("onair1 off"));
    QVERIFY(QTest::qWaitFor([&] { return homeAssistant().value(onAir1).toString() == QLatin1String("off"); }, 5000));
    m_sim->send(QStringLiteral("onair1 on"));
    QVERIFY(QTest::qWaitFor([&] { return homeAssistant().value(onAir1).toString() == QLatin1String("on"); }, 5000));
}

QTEST_GUILESS_MAIN(TestOneTruth)
#include "tst_onetruth.moc"
