// The MQTT output against a real mosquitto: a broker that starts late,
// restarts and goes away, logins, TLS, and a queue that stays bounded while
// the broker is gone, without touching another output.

#include "frames.h"
#include "mqttbroker.h"
#include "mqttoutput.h"
#include "outputhub.h"
#include "testcertificate.h"
#include "udpreceiver.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <memory>

namespace {

// Converts a raw frame into an OutputEvent in the same way as the HTTP tests. Both optionals are
// dereferenced without a check, so every frame passed here must be recognised.
OutputEvent eventOf(const QByteArray &frame)
{
    const auto *bytes = reinterpret_cast<const quint8 *>(frame.constData());
    return *OutputEvent::fromNotification(Notifications::fromFrame(*Notifications::forFrame(bytes), bytes,
                                                                   int(frame.size())));
}

// A plain TCP MQTT output to 127.0.0.1. TLS, login, QoS and commands keep their OutputConfig
// defaults.
OutputConfig mqttTo(quint16 port)
{
    OutputConfig c;
    c.type = OutputConfig::Type::Mqtt;
    c.host = QStringLiteral("127.0.0.1");
    c.port = port;
    return c;
}

OutputsConfig configOf(QList<OutputConfig> outputs)
{
    OutputsConfig config;
    config.name = QStringLiteral("studio-b");
    config.outputs = std::move(outputs);
    return config;
}

// index follows the order of the outputs given to apply; the function returns false if the state
// is not reached in time.
bool waitForState(const OutputHub &hub, int index, Output::State state, int timeoutMs = 5000)
{
    return QTest::qWaitFor([&] { return hub.statuses().at(index).state == state; }, timeoutMs);
}

// Uses >= rather than ==, because sent may pass the target between two polls.
bool waitForSent(const OutputHub &hub, int index, quint64 sent, int timeoutMs = 5000)
{
    return QTest::qWaitFor([&] { return hub.statuses().at(index).sent >= sent; }, timeoutMs);
}

// The topic where onair1's state is retained. Its middle part is the hub name "studio-b" set by
// configOf.
const QString OnAir1 = QStringLiteral("kavrel/studio-b/state/onair1");

} // namespace

class TestMqttOutput final : public QObject
{
    Q_OBJECT

private slots:
    void everyEventArrivesAtEachQos_data();
    void everyEventArrivesAtEachQos();
    void brokerStartsLate();
    void brokerRestarts();
    void brokerGoneQueueStaysBoundedOthersUnaffected();
    void logins_data();
    void logins();
    void tls_data();
    void tls();
    void tlsBrokerDownIsRetried();
    void commandsReachTheHubsOwner_data();
    void commandsReachTheHubsOwner();
    void commandsWaitingAreBounded();
};

void TestMqttOutput::everyEventArrivesAtEachQos_data()
{
    QTest::addColumn<int>("qos");
    QTest::newRow("qos 0, at most once") << 0;
    QTest::newRow("qos 1, at least once") << 1;
    QTest::newRow("qos 2, exactly once") << 2;
}

// An on-air light follows a day of changes at every QoS: 300 lamp changes,
// three times the messages the output keeps in flight, all arrive, and the
// output still follows afterwards. At QoS 0 the library confirms a message
// from inside the call that sends it.
void TestMqttOutput::everyEventArrivesAtEachQos()
{
    QFETCH(int, qos);
    MosquittoBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorText()));
    const QString events = QStringLiteral("kavrel/studio-b/event");
    // Subscribes to every topic under kavrel at the same QoS as the output, so the subscriber's
    // own side does not lower the delivery level being tested.
    MosquittoSub sub(broker.port(), QStringLiteral("kavrel/#"), {QStringLiteral("-q"), QString::number(qos)});
    QVERIFY2(sub.start(), qPrintable(sub.errorText()));
    OutputConfig c = mqttTo(broker.port());
    c.qos = qos;
    OutputHub hub;
    hub.apply(configOf({c}));
    QVERIFY(waitForState(hub, 0, Output::State::Connected));

    // Three times InFlightLimit makes the output wait for acknowledgements and refill its window
    // several times.
    constexpr int Changes = 3 * MqttOutput::InFlightLimit;
    for (int i = 0; i < Changes; ++i)
        hub.post(eventOf(fromHex(i % 2 ? "84 00 00" : "84 00 01")));
    // The failure message shows how many event messages did arrive.
    QVERIFY2(QTest::qWaitFor([&] { return sub.payloads(events).size() >= Changes; }, 15000),
             qPrintable(QString::number(sub.payloads(events).size())));
    // A queue of 0 means the output holds nothing back once the burst is through.
    QVERIFY(QTest::qWaitFor([&] { return hub.statuses().at(0).queued == 0; }, 5000));

    // One more change after the burst checks that the output still sends once its window has been
    // emptied and refilled.
    hub.post(eventOf(fromHex("84 00 01")));
    QVERIFY(QTest::qWaitFor([&] { return sub.payloads(events).size() == Changes + 1; }, 5000));
    QVERIFY(sub.waitForMessage(OnAir1, QStringLiteral("on")));
    // The count must be exact at every QoS, so no duplicate is accepted even at QoS 1.
    QCOMPARE(sub.payloads(events).size(), Changes + 1);
}

void TestMqttOutput::brokerStartsLate()
{
    // The broker is not started yet, so the output connects to a port where nothing listens and is
    // refused.
    MosquittoBroker broker;
    OutputHub hub;
    hub.apply(configOf({mqttTo(broker.port())}));
    hub.post(eventOf(fromHex("84 00 01")));
    hub.post(eventOf(fromHex("82 0B 00")));

    QVERIFY(waitForState(hub, 0, Output::State::Retrying));
    const Output::Status down = hub.statuses().at(0);
    QVERIFY2(down.error.contains(QLatin1String("refused")), qPrintable(down.error));
    // Both events wait in the queue while the connection is refused.
    QCOMPARE(down.queued, 2);
    QVERIFY(hub.anyFailing());
    // The warning names the failing output by its label, "mqtt host:port".
    QVERIFY(hub.warningText().contains(QStringLiteral("mqtt 127.0.0.1:%1").arg(broker.port())));

    QVERIFY2(broker.start(), qPrintable(broker.errorText()));
    // The longer wait allows for the output reconnecting on its own once the broker is up.
    QVERIFY(waitForState(hub, 0, Output::State::Connected, 15000));
    QVERIFY(waitForSent(hub, 0, 2));
    QVERIFY(!hub.anyFailing());
    QVERIFY(hub.warningText().isEmpty());

    // What was queued while the broker was missing is there now, retained.
    MosquittoSub sub(broker.port(), QStringLiteral("kavrel/#"));
    // The subscriber connects after delivery, so it can see only retained messages.
    QVERIFY2(sub.start(), qPrintable(sub.errorText()));
    QVERIFY(sub.waitForMessage(OnAir1, QStringLiteral("on")));
    QVERIFY(sub.waitForMessage(QStringLiteral("kavrel/studio-b/state/channel/12"), QStringLiteral("on")));
}

void TestMqttOutput::brokerRestarts()
{
    MosquittoBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorText()));
    OutputHub hub;
    hub.apply(configOf({mqttTo(broker.port())}));
    QVERIFY(waitForState(hub, 0, Output::State::Connected));
    hub.post(eventOf(fromHex("84 00 01")));
    QVERIFY(waitForSent(hub, 0, 1));

    // Stopping the broker drops the connection. The output must notice this itself and report
    // "connection lost".
    broker.stop();
    QVERIFY(waitForState(hub, 0, Output::State::Retrying));
    QVERIFY2(hub.statuses().at(0).error.startsWith(QLatin1String("connection lost")),
             qPrintable(hub.statuses().at(0).error));
    // Posted while disconnected, so this event waits in the queue.
    hub.post(eventOf(fromHex("84 00 00")));

    // The broker comes back without its memory; the output tells it the
    // state again, including the change made while it was gone.
    QVERIFY2(broker.start(), qPrintable(broker.errorText()));
    QVERIFY(waitForState(hub, 0, Output::State::Connected, 15000));
    // sent reaching 2 means the queued "off" went out after the reconnect.
    QVERIFY(waitForSent(hub, 0, 2));
    MosquittoSub sub(broker.port(), QStringLiteral("kavrel/#"));
    QVERIFY2(sub.start(), qPrintable(sub.errorText()));
    QVERIFY(sub.waitForMessage(OnAir1, QStringLiteral("off")));
    // The restarted broker holds only what was told again, so the single retained payload is the
    // newest state, "off".
    QCOMPARE(sub.payloads(OnAir1), QStringList{QStringLiteral("off")});
}

void TestMqttOutput::brokerGoneQueueStaysBoundedOthersUnaffected()
{
    MosquittoBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorText()));
    UdpReceiver udp;
    OutputConfig lamp;
    lamp.type = OutputConfig::Type::Udp;
    lamp.host = QStringLiteral("127.0.0.1");
    lamp.port = udp.port();
    // The third field limits the rule to channel 7, and the loop below counts exactly the frames
    // for that channel.
    lamp.rules = {OutputRule{QStringLiteral("channel_start"), std::nullopt, 7, QStringLiteral("fader {channel}")}};
    OutputHub hub;
    hub.apply(configOf({mqttTo(broker.port()), lamp}));
    QVERIFY(waitForState(hub, 0, Output::State::Connected));

    broker.stop();
    QVERIFY(waitForState(hub, 0, Output::State::Retrying));

    // The count is 500 more than the queue holds, so exactly 500 events must be dropped.
    const int events = Output::QueueLimit + 500;
    int toUdp = 0;
    for (int i = 0; i < events; ++i) {
        hub.post(eventOf(bytes({0x82, (i % 128), 0x00})));
        // The channel is the second byte plus 1, so a match is i % 128 == 6. With 1500 events, for
        // example, i = 6, 134, …, 1414 give 12 datagrams.
        toUdp += (i % 128) + 1 == 7;
    }
    // The other output delivers at once, whatever the broker does.
    QVERIFY(udp.waitForCount(toUdp, 2000));
    // The first match comes from i = 6.
    QCOMPARE(udp.datagrams().constFirst(), QStringLiteral("fader 7"));

    // dropped equals the excess exactly, while the queue stays full at QueueLimit.
    QVERIFY(QTest::qWaitFor([&] { return hub.statuses().at(0).dropped == 500; }, 2000));
    Output::Status gone = hub.statuses().at(0);
    QCOMPARE(gone.queued, Output::QueueLimit);
    // At least one reconnect attempt has failed while the broker was gone.
    QVERIFY(gone.failed >= 1);
    QCOMPARE(gone.sent, quint64(0));

    // Back again: the thousand newest go out, the oldest stay dropped.
    QVERIFY2(broker.start(), qPrintable(broker.errorText()));
    // Twenty seconds allows a full queue to drain after the reconnect.
    QVERIFY(waitForSent(hub, 0, quint64(Output::QueueLimit), 20000));
    gone = hub.statuses().at(0);
    QCOMPARE(gone.sent, quint64(Output::QueueLimit));
    QCOMPARE(gone.dropped, quint64(500));
    QCOMPARE(gone.queued, 0);
}

void TestMqttOutput::logins_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<Output::State>("state");

    // Only this row matches the single user and password the broker accepts.
    QTest::newRow("right password") << "kavrel" << QByteArray("Tr0ub4dor&3") << Output::State::Connected;
    QTest::newRow("wrong password") << "kavrel" << QByteArray("correct horse") << Output::State::Failing;
    // With passwords required, a connection that gives no login is refused.
    QTest::newRow("no login") << QString() << QByteArray() << Output::State::Failing;
}

void TestMqttOutput::logins()
{
    QFETCH(QString, user);
    QFETCH(QByteArray, password);
    QFETCH(Output::State, state);

    MosquittoBroker broker;
    // The broker accepts only this user, with this password.
    broker.requirePasswords({{QStringLiteral("kavrel"), QStringLiteral("Tr0ub4dor&3")}});
    QVERIFY2(broker.start(), qPrintable(broker.errorText()));
    OutputConfig c = mqttTo(broker.port());
    c.username = user;
    c.password = password;
    OutputHub hub;
    hub.apply(configOf({c}));
    QVERIFY(waitForState(hub, 0, state));
    const Output::Status s = hub.statuses().at(0);
    // "not authori" matches both the "authorised" and "authorized" spellings of the broker's
    // refusal.
    if (state == Output::State::Failing)
        QVERIFY2(s.error.contains(QLatin1String("not authori")), qPrintable(s.error));
    // The password shows nowhere.
    if (!password.isEmpty()) {
        // The password is looked for in the error, in the label and in the hub's warning text.
        QVERIFY(!s.error.contains(QString::fromUtf8(password)));
        QVERIFY(!s.label.contains(QString::fromUtf8(password)));
        QVERIFY(!hub.warningText().contains(QString::fromUtf8(password)));
    }
}

void TestMqttOutput::tls_data()
{
    QTest::addColumn<bool>("giveCa");
    QTest::addColumn<Output::State>("state");
    QTest::newRow("broker's authority given") << true << Output::State::Connected;
    // An unknown authority leads to Retrying, while a bad login leads to Failing.
    QTest::newRow("unknown authority refused") << false << Output::State::Retrying;
}

void TestMqttOutput::tls()
{
    QFETCH(bool, giveCa);
    QFETCH(Output::State, state);

    TestCertificate certificate;
    QVERIFY2(certificate.isValid(), qPrintable(certificate.errorText()));
    MosquittoBroker broker;
    broker.useTls(certificate.certFile(), certificate.keyFile());
    QVERIFY2(broker.start(), qPrintable(broker.errorText()));
    OutputConfig c = mqttTo(broker.port());
    c.host = QStringLiteral("localhost");
    c.tls = true;
    if (giveCa)
        c.caFile = certificate.certFile();
    OutputHub hub;
    hub.apply(configOf({c}));
    // If the wait fails, the message shows the state name and the error.
    QVERIFY2(waitForState(hub, 0, state), qPrintable(Output::stateName(hub.statuses().at(0).state) + QStringLiteral(": ")
                                                     + hub.statuses().at(0).error));
    if (giveCa) {
        hub.post(eventOf(fromHex("84 00 01")));
        QVERIFY(waitForSent(hub, 0, 1));
    } else {
        const QString error = hub.statuses().at(0).error;
        // The TLS library's verify error is expected to appear in the status error.
        QVERIFY2(error.contains(QLatin1String("certificate verify failed")), qPrintable(error));
    }
}

// Over TLS the library reports success on a socket whose connection was
// refused; the output must see the refusal and retry, not wait for ever.
void TestMqttOutput::tlsBrokerDownIsRetried()
{
    TestCertificate certificate;
    QVERIFY2(certificate.isValid(), qPrintable(certificate.errorText()));
    // A server listens only long enough to obtain a free port. It closes when the block ends,
    // leaving a port where nothing listens.
    quint16 closedPort = 0;
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        closedPort = server.serverPort();
    }
    OutputConfig c = mqttTo(closedPort);
    c.host = QStringLiteral("localhost");
    c.tls = true;
    // The authority is given, so any failure here cannot come from certificate checking.
    c.caFile = certificate.certFile();
    OutputHub hub;
    hub.apply(configOf({c}));
    QVERIFY2(waitForState(hub, 0, Output::State::Retrying),
             qPrintable(Output::stateName(hub.statuses().at(0).state)));
    // "connection refused", or where the network stack shows a refusal as
    // the end of the stream, "the broker closed the connection".
    const QString error = hub.statuses().at(0).error;
    QVERIFY2(error == QLatin1String("connection refused") || error == QLatin1String("the broker closed the connection"),
             qPrintable(error));
    // And it tries again, rather than spinning on the dead socket.
    QVERIFY(QTest::qWaitFor([&] { return hub.statuses().at(0).failed >= 2; }, 5000));
}

void TestMqttOutput::commandsReachTheHubsOwner_data()
{
    // runner says whether the test connects a handler to commandReceived. The expected result
    // keeps the command's id 3 in both rows.
    QTest::addColumn<bool>("runner");
    QTest::addColumn<QString>("result");
    QTest::newRow("a program that runs commands")
        << true << R"({"command":"set_master","id":3,"ok":false,"error":"console not linked"})";
    QTest::newRow("a program that runs none")
        << false << R"({"command":"set_master","id":3,"ok":false,"error":"this program runs no commands; kavrel-gateway does"})";
}

// The command crosses to the hub's thread as a value, and the owner's
// answer comes back as the result; without an owner, an answer all the same.
void TestMqttOutput::commandsReachTheHubsOwner()
{
    QFETCH(bool, runner);
    QFETCH(QString, result);

    MosquittoBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorText()));
    OutputConfig c = mqttTo(broker.port());
    // With commands on, the output takes commands from the command topic and publishes each
    // result.
    c.commands = true;
    OutputHub hub;
    QStringList taken;
    if (runner) {
        connect(&hub, &OutputHub::commandReceived, this,
                [&](const QString &label, const ConsoleCommand &command, const MqttCommands::Reply &reply) {
                    // The handler must run on the test object's thread, so the command has crossed
                    // threads by the time it gets here.
                    QVERIFY(QThread::currentThread() == thread());
                    taken << label + QStringLiteral(": ") + command.describe();
                    // A non-empty error string turns the result into "ok": false with that string
                    // as its error.
                    reply(QStringLiteral("console not linked"), {});
                });
    }
    hub.apply(configOf({c}));
    QVERIFY(waitForState(hub, 0, Output::State::Connected));
    // Results are published to the command topic with "/result" added.
    const QString topic = QStringLiteral("kavrel/studio-b/command/result");
    MosquittoSub sub(broker.port(), topic);
    QVERIFY2(sub.start(), qPrintable(sub.errorText()));
    // Subscribed once the connection is up; a moment for the broker.
    QTest::qWait(200);
    // mosquitto_pub sends one command. execute blocks until the process exits and returns its exit
    // code, which must be 0.
    QCOMPARE(QProcess::execute(QStringLiteral("mosquitto_pub"),
                               {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                                QString::number(broker.port()), QStringLiteral("-t"), QStringLiteral("kavrel/studio-b/command"),
                                QStringLiteral("-m"), QStringLiteral(R"({"command":"set_master","setting":"auto_comm","on":true,"id":3})")}),
             0);
    QVERIFY(QTest::qWaitFor([&] { return !sub.payloads(topic).isEmpty(); }, 5000));
    // The payloads are compared as JSON objects, so key order does not matter.
    QCOMPARE(QJsonDocument::fromJson(sub.payloads(topic).constFirst().toUtf8()).object(),
             QJsonDocument::fromJson(result.toUtf8()).object());
    // The label passed to the handler is the output's "mqtt host:port", and describe() renders the
    // command with its setting and value.
    QCOMPARE(taken, runner ? QStringList{QStringLiteral("mqtt 127.0.0.1:%1: set_master auto_comm on").arg(broker.port())}
                           : QStringList());
}

// An owner that does not answer: the output holds MaxWaiting commands and
// refuses the rest at once; answered, they all get their results.
void TestMqttOutput::commandsWaitingAreBounded()
{
    MosquittoBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorText()));
    OutputConfig c = mqttTo(broker.port());
    c.commands = true;
    OutputHub hub;
    // Each reply is stored and not called, so the commands it belongs to stay waiting.
    QList<MqttCommands::Reply> held;
    connect(&hub, &OutputHub::commandReceived, this,
            [&](const QString &, const ConsoleCommand &, const MqttCommands::Reply &reply) { held << reply; });
    hub.apply(configOf({c}));
    QVERIFY(waitForState(hub, 0, Output::State::Connected));
    const QString topic = QStringLiteral("kavrel/studio-b/command/result");
    MosquittoSub sub(broker.port(), topic);
    QVERIFY2(sub.start(), qPrintable(sub.errorText()));
    QTest::qWait(200);

    // One line a message, ids 1 to MaxWaiting + 2.
    const int sent = MqttCommands::MaxWaiting + 2;
    QByteArray lines;
    for (int id = 1; id <= sent; ++id)
        lines += R"({"command":"timer_start","id":)" + QByteArray::number(id) + "}\n";
    // -l publishes each stdin line as its own message, and -q 1 makes the broker acknowledge every
    // one.
    QProcess pub;
    pub.start(QStringLiteral("mosquitto_pub"), {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                                                QString::number(broker.port()), QStringLiteral("-q"), QStringLiteral("1"),
                                                QStringLiteral("-t"), QStringLiteral("kavrel/studio-b/command"),
                                                QStringLiteral("-l")});
    QVERIFY(pub.waitForStarted());
    pub.write(lines);
    // Closing stdin lets mosquitto_pub finish once every line has been sent.
    pub.closeWriteChannel();
    QVERIFY(pub.waitForFinished(5000));

    // Exactly two results arrive at once: the refusals for the two commands beyond MaxWaiting.
    QVERIFY(QTest::qWaitFor([&] { return sub.payloads(topic).size() == 2; }, 5000));
    QCOMPARE(held.size(), MqttCommands::MaxWaiting);
    for (const QString &payload : sub.payloads(topic)) {
        const QJsonObject o = QJsonDocument::fromJson(payload.toUtf8()).object();
        // The refused commands are those with ids above MaxWaiting, since the first MaxWaiting
        // commands were held.
        QVERIFY2(o.value(QLatin1String("id")).toInt() > MqttCommands::MaxWaiting, qPrintable(payload));
        QCOMPARE(o.value(QLatin1String("error")).toString(),
                 QStringLiteral("too many commands waiting; wait for their results"));
    }
    // Calling each held reply with an empty error answers it as a success, and each one publishes
    // its own result.
    for (const MqttCommands::Reply &reply : std::as_const(held))
        reply(QString(), {});
    QVERIFY(QTest::qWaitFor([&] { return sub.payloads(topic).size() == sent; }, 5000));
    // After the two refusals, every remaining result must report "ok": true.
    QCOMPARE(sub.payloads(topic).mid(2).filter(QStringLiteral("\"ok\":true")).size(), MqttCommands::MaxWaiting);
}

QTEST_GUILESS_MAIN(TestMqttOutput)
#include "tst_mqttoutput.moc"
