// Commands over MQTT through a real kavrel-gateway, a real mosquitto with
// an access list, and the console simulator at the far end: every command
// form reaching the console byte for byte, refusals writing nothing,
// Home Assistant discovery, and the truth of retained topics after a crash.

#include "mqttgatewayfixture.h"

// The fixture base brings the broker, simulator, gateway and helpers. QtTest runs these slots in
// declaration order against one gateway and one simulator, so later tests depend on earlier ones.
// The event-log checks look for commands from commandReachesTheConsole and refusals from
// refusedWritesNothing, and homeAssistantDiscovery reads the master setting the command rows left.
class TestMqttCommands final : public QObject, private MqttGatewayFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void commandReachesTheConsole_data();
    void commandReachesTheConsole();
    void commandsGoIntoTheEventLog();
    void refusedWritesNothing_data();
    void refusedWritesNothing();
    void refusalsGoIntoTheEventLog();
    void readOnlyUserRunsNothing();
    void homeAssistantDiscovery();
    void staleChannelClearedAfterACrashNoStoppedBeforeOpening();
    void reloadRemovesDiscoveryKeepsChannels();
};

// Everything is started once for the whole class, in this order: a broker that requires passwords
// for three users under the access list, then the console simulator, then outputs.json and the
// gateway, and last the result subscriber. A failed start stops the run and prints that
// component's error text or the gateway log.
void TestMqttCommands::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_broker = std::make_unique<MosquittoBroker>();
    m_broker->requirePasswords({{QStringLiteral("kavrel"), Password},
                                {QStringLiteral("operator"), Password},
                                {QStringLiteral("watcher"), Password}});
    m_broker->useAcl(Acl);
    QVERIFY2(m_broker->start(), qPrintable(m_broker->errorText()));
    m_sim = std::make_unique<ConsoleSim>();
    QVERIFY2(m_sim->start(), qPrintable(m_sim->errorText()));
    // The file is written with outputsFile(true) before the gateway starts.
    // reloadRemovesDiscoveryKeepsChannels later rewrites it with outputsFile(false) and sends
    // SIGHUP.
    QVERIFY(writeFile(m_dir.filePath(QStringLiteral("outputs.json")), outputsFile(true)));
    QVERIFY2(startGateway(), qPrintable(m_gateway->log()));
    // This subscriber logs in as operator and stays subscribed to ResultTopic across every test,
    // so the command tests can collect results through nextResult.
    m_results = std::make_unique<MosquittoSub>(
        m_broker->port(), ResultTopic,
        QStringList{QStringLiteral("-u"), QStringLiteral("operator"), QStringLiteral("-P"), Password});
    QVERIFY2(m_results->start(), qPrintable(m_results->errorText()));
}

// Teardown undoes setup in reverse order. The broker goes last because every other piece is its
// client. The null check covers a setup that failed before the gateway existed, and SIGTERM is
// sent before the gateway's handle is released.
void TestMqttCommands::cleanupTestCase()
{
    m_results.reset();
    if (m_gateway)
        m_gateway->signal(SIGTERM);
    m_gateway.reset();
    m_sim.reset();
    m_broker.reset();
}

// init runs before every test function and every data row, so each row's frame and log checks see
// only the frames that row caused.
void TestMqttCommands::init()
{
    m_sim->clearLog();
}


void TestMqttCommands::commandReachesTheConsole_data()
{
    QTest::addColumn<QString>("topic");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("frame");

    // The option rows fill one frame template and differ only in the byte passed to %1. The key
    // form and the number form of option 2 must therefore reach the same frame.
    const QString option2 = SetupFile::optionKey(2);
    // Module 3 of the simulator has options 1, 7 and 13 on.
    const QString module3 = QStringLiteral("93 02 01 %1 00 00 00 00 01 00 00 00 00 00 01 00 00 00 00 00 00 00 00 00 00 "
                                           "00 00 00 00 00 00");
    QTest::newRow("timer start") << "set/timer" << QByteArray("start") << "timer_start" << "90 00 00";
    QTest::newRow("timer stop") << "set/timer" << QByteArray("stop") << "timer_stop" << "91 00 00";
    // Blanks and a trailing newline around the word are accepted.
    QTest::newRow("timer reset, blanks around") << "set/timer" << QByteArray(" reset\n") << "timer_reset"
                                                << "92 00 00";
    QTest::newRow("save internal") << "set/save" << QByteArray("internal") << "save_internal" << "96 00 00";
    QTest::newRow("save chipcard") << "set/save" << QByteArray("chipcard") << "save_chipcard" << "97 00 00";
    QTest::newRow("option by key on") << "set/module/3/option/" + option2 << QByteArray("on") << "set_option"
                                      << module3.arg(QStringLiteral("01"));
    // "OFF" in capitals shows that the value's case does not matter.
    QTest::newRow("option by number off") << "set/module/3/option/2" << QByteArray("OFF") << "set_option"
                                          << module3.arg(QStringLiteral("00"));
    QTest::newRow("master on") << "set/master/cue_to_crm" << QByteArray("on") << "set_master"
                               << "94 00 01 01 01 01 01";
    QTest::newRow("master off as 0") << "set/master/cue_to_crm" << QByteArray("0") << "set_master"
                                     << "94 00 01 00 01 01 01";
    // Rows build on the console state left by earlier rows. After "master off as 0" cue_to_crm is
    // off, so turning auto_comm off gives 94 00 01 00 00 01 01. The next row turns only auto_comm
    // back on, giving 94 00 01 00 01 01 01.
    QTest::newRow("command object") << "command"
                                    << QByteArray(R"({"command": "set_master", "setting": "auto_comm", "on": false})")
                                    << "set_master" << "94 00 01 00 00 01 01";
    QTest::newRow("command object, back") << "command"
                                          << QByteArray(R"({"command": "set_master", "setting": "auto_comm", "on": true})")
                                          << "set_master" << "94 00 01 00 01 01 01";
}

// Each form makes exactly its frame; reads around it are the runner's
// read-modify-write.
void TestMqttCommands::commandReachesTheConsole()
{
    QFETCH(QString, topic);
    QFETCH(QByteArray, payload);
    QFETCH(QString, command);
    QFETCH(QString, frame);

    // The publish runs inside the callback handed to nextResult. The result must name this row's
    // command with ok true, and it must carry no id because the payload had none.
    const std::optional<QJsonObject> result = nextResult([&] {
        return publish(QStringLiteral("operator"), Head + topic, payload);
    });
    QVERIFY2(result, qPrintable(m_gateway->log()));
    QCOMPARE(result->value(QLatin1String("command")).toString(), command);
    QVERIFY2(result->value(QLatin1String("ok")).toBool(), qPrintable(QJsonDocument(*result).toJson()));
    QVERIFY(!result->contains(QLatin1String("id")));
    // The test first waits until the simulator logs the expected frame as received. Frames
    // starting with "B" are then left out as the reads, and what remains must be exactly this one
    // frame, no more and no fewer.
    QVERIFY(m_sim->waitForLog(QStringLiteral("<- ") + frame));
    QStringList written;
    for (const QString &f : frames())
        if (!f.startsWith(QLatin1String("B")))
            written << f;
    QCOMPARE(written, QStringList{frame});
}

// The operator's commands over MQTT are in the log as the server's are.

// The operator's commands over MQTT are in the log as the server's are.
void TestMqttCommands::commandsGoIntoTheEventLog()
{
    // The source is named as mqtt with the broker's address and port. Every line checked here was
    // sent by commandReachesTheConsole's rows earlier on the same gateway.
    const QString who = QStringLiteral("mqtt 127.0.0.1:%1: ").arg(m_broker->port());
    const QString text = eventLogOnceItHas(who + QStringLiteral("set_master cue_to_crm on"));
    QVERIFY2(text.contains(who + QStringLiteral("set_master cue_to_crm on")), qPrintable(text));
    QVERIFY2(text.contains(who + QStringLiteral("timer_start")), qPrintable(text));
    QVERIFY2(text.contains(who + QStringLiteral("set_option module 3 ") + SetupFile::optionKey(2) + QStringLiteral(" off")),
             qPrintable(text));
}

// So are the commands the output refused itself.
void TestMqttCommands::refusalsGoIntoTheEventLog()
{
    // This relies on refusedWritesNothing having run first. Its retained and auth rows must be
    // logged as refusals, and the auth row's token "x" must never be copied into the log.
    const QString who = QStringLiteral("mqtt 127.0.0.1:%1: ").arg(m_broker->port());
    const QString retained = who + QStringLiteral("timer_start: refused: retained commands are never run");
    const QString text = eventLogOnceItHas(retained);
    QVERIFY2(text.contains(retained), qPrintable(text));
    QVERIFY2(text.contains(who + QStringLiteral("auth: refused: auth means nothing over MQTT")), qPrintable(text));
    QVERIFY2(!text.contains(QLatin1String("\"x\"")), qPrintable(text));
}

void TestMqttCommands::refusedWritesNothing_data()
{
    QTest::addColumn<QString>("topic");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("retain");
    QTest::addColumn<QJsonValue>("id");
    QTest::addColumn<QString>("error");

    // QJsonObject::value returns Undefined for a missing key. A row with none therefore expects a
    // result without any id.
    const QJsonValue none(QJsonValue::Undefined);
    // The id inside broken JSON cannot be read, so none is expected. The empty error text matches
    // any message, as long as one is given.
    QTest::newRow("malformed JSON") << "command" << QByteArray(R"({"command": "timer_start", "id": 4)") << false
                                    << none << "";
    // A well-formed object's id is echoed back even when the command is refused.
    QTest::newRow("unknown command, its id kept") << "command" << QByteArray(R"({"command": "explode", "id": 5})")
                                                  << false << QJsonValue(5) << "unknown command 'explode'";
    QTest::newRow("module 17") << "set/module/17/option/1" << QByteArray("on") << false << none
                               << "module must be 1 to 16";
    QTest::newRow("maybe") << "set/master/cue_to_crm" << QByteArray("maybe") << false << none << "needs a value: on or off";
    QTest::newRow("unknown timer word") << "set/timer" << QByteArray("pause") << false << none
                                        << "unknown command path 'timer/pause'";
    QTest::newRow("set/ alone") << "set/" << QByteArray("start") << false << none << "set/ names no command";
    QTest::newRow("retained") << "set/timer" << QByteArray("start") << true << none << "retained commands are never run";
    QTest::newRow("retained object") << "command" << QByteArray(R"({"command": "timer_start", "id": "r"})") << true
                                     << QJsonValue(QStringLiteral("r")) << "retained commands are never run";
    QTest::newRow("auth") << "command" << QByteArray(R"({"command": "auth", "token": "x", "id": 9})") << false
                          << QJsonValue(9) << "auth means nothing over MQTT";
    // The 70 * 1024 = 71680 bytes of x alone exceed the 65536-byte limit named in the error.
    QTest::newRow("too long") << "command"
                              << QByteArray(R"({"command": "timer_start", "id": ")") + QByteArray(70 * 1024, 'x') + "\"}"
                              << false << none << "at most 65536 bytes";
}

void TestMqttCommands::refusedWritesNothing()
{
    QFETCH(QString, topic);
    QFETCH(QByteArray, payload);
    QFETCH(bool, retain);
    QFETCH(QJsonValue, id);
    QFETCH(QString, error);

    const std::optional<QJsonObject> result = nextResult([&] {
        return publish(QStringLiteral("operator"), Head + topic, payload, retain);
    });
    // A retained command would stay on the broker and reach later subscribers. An empty retained
    // payload on the same topic removes it, as MQTT defines.
    if (retain) // Not for the next test's subscription.
        QVERIFY(publish(QStringLiteral("operator"), Head + topic, QByteArray(), true));
    QVERIFY2(result, qPrintable(m_gateway->log()));
    QVERIFY(!result->value(QLatin1String("ok")).toBool());
    const QString said = result->value(QLatin1String("error")).toString();
    QVERIFY2(!said.isEmpty() && said.contains(error), qPrintable(said));
    QCOMPARE(result->value(QLatin1String("id")), id);
    // After marker(), the only frame seen must be 91 00 00, the frame of the timer stop row. Any
    // frame the refused message caused would appear in this list as well.
    QVERIFY(marker());
    QCOMPARE(frames(), QStringList{QStringLiteral("91 00 00")});
}

// The broker drops what the watcher publishes; the operator's next command
// is the first thing the console hears.
void TestMqttCommands::readOnlyUserRunsNothing()
{
    // Both publishes report success to the client, so the command is stopped by the broker's
    // access list for the watcher, not by the publish call.
    QVERIFY(publish(QStringLiteral("watcher"), Head + QStringLiteral("set/timer"), "start"));
    QVERIFY(publish(QStringLiteral("watcher"), Head + QStringLiteral("command"), R"({"command": "save_internal"})"));
    QVERIFY(marker());
    QCOMPARE(frames(), QStringList{QStringLiteral("91 00 00")});
}

void TestMqttCommands::homeAssistantDiscovery()
{
    // This subscribes as kavrel to every discovery topic. Each of the four configs must arrive
    // within 5 seconds, whether it comes retained or fresh.
    MosquittoSub sub(m_broker->port(), QStringLiteral("homeassistant/#"),
                     {QStringLiteral("-u"), QStringLiteral("kavrel"), QStringLiteral("-P"), Password});
    QVERIFY2(sub.start(), qPrintable(sub.errorText()));
    // The topics follow Home Assistant's discovery form component/node/object/config, with
    // kavrel_studio-b as the node.
    const QString onAir = QStringLiteral("homeassistant/binary_sensor/kavrel_studio-b/onair1/config");
    const QString master = QStringLiteral("homeassistant/switch/kavrel_studio-b/auto_comm/config");
    const QString timer = QStringLiteral("homeassistant/button/kavrel_studio-b/timer_reset/config");
    const QString id = QStringLiteral("homeassistant/sensor/kavrel_studio-b/id/config");
    for (const QString &topic : {onAir, master, timer, id})
        QVERIFY2(QTest::qWaitFor([&] { return !sub.payloads(topic).isEmpty(); }, 5000), qPrintable(topic));

    const QJsonObject lamp = objectOf(sub.payloads(onAir).constFirst());
    QCOMPARE(lamp.value(QLatin1String("state_topic")).toString(), Head + QStringLiteral("state/onair1"));
    QCOMPARE(lamp.value(QLatin1String("payload_on")).toString(), QStringLiteral("on"));
    QCOMPARE(lamp.value(QLatin1String("payload_off")).toString(), QStringLiteral("off"));
    QCOMPARE(lamp.value(QLatin1String("unique_id")).toString(), QStringLiteral("kavrel_studio-b_onair1"));
    const QJsonObject device = lamp.value(QLatin1String("device")).toObject();
    QCOMPARE(device.value(QLatin1String("identifiers")).toArray(), QJsonArray{QStringLiteral("kavrel_studio-b")});
    QCOMPARE(device.value(QLatin1String("name")).toString(), QStringLiteral("studio-b"));
    QCOMPARE(device.value(QLatin1String("manufacturer")).toString(), QStringLiteral("Kavrel"));
    QVERIFY(!device.value(QLatin1String("sw_version")).toString().isEmpty());
    // The entity counts as available only while state/link carries "linked". The first
    // availability entry is the one checked.
    const QJsonObject availability = lamp.value(QLatin1String("availability")).toArray().at(0).toObject();
    QCOMPARE(availability.value(QLatin1String("topic")).toString(), Head + QStringLiteral("state/link"));
    QCOMPARE(availability.value(QLatin1String("payload_available")).toString(), QStringLiteral("linked"));

    QCOMPARE(objectOf(sub.payloads(id).constFirst()).value(QLatin1String("state_topic")).toString(),
             Head + QStringLiteral("state/id"));
    const QJsonObject setting = objectOf(sub.payloads(master).constFirst());
    QCOMPARE(setting.value(QLatin1String("command_topic")).toString(), Head + QStringLiteral("set/master/auto_comm"));
    QCOMPARE(setting.value(QLatin1String("state_topic")).toString(), Head + QStringLiteral("state/master/auto_comm"));
    // The switch carries the same device object as the lamp, so Home Assistant groups them under
    // one device.
    QCOMPARE(setting.value(QLatin1String("device")).toObject(), device);
    const QJsonObject button = objectOf(sub.payloads(timer).constFirst());
    QCOMPARE(button.value(QLatin1String("command_topic")).toString(), Head + QStringLiteral("set/timer"));
    QCOMPARE(button.value(QLatin1String("payload_press")).toString(), QStringLiteral("reset"));

    // The switch's state topic is there: the master settings as the console has them.
    MosquittoSub state(m_broker->port(), Head + QStringLiteral("state/master/#"),
                       {QStringLiteral("-u"), QStringLiteral("operator"), QStringLiteral("-P"), Password});
    QVERIFY2(state.start(), qPrintable(state.errorText()));
    // "on" is what the last commandReachesTheConsole row left auto_comm at.
    QVERIFY(state.waitForMessage(Head + QStringLiteral("state/master/auto_comm"), QStringLiteral("on")));

    // Home Assistant restarted: everything again.
    QVERIFY(QProcess::execute(QStringLiteral("mosquitto_pub"),
                              {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                               QString::number(m_broker->port()), QStringLiteral("-u"), QStringLiteral("kavrel"),
                               QStringLiteral("-P"), Password, QStringLiteral("-t"), QStringLiteral("homeassistant/status"),
                               QStringLiteral("-m"), QStringLiteral("online")})
            == 0);
    for (const QString &topic : {onAir, master, timer, id})
        QVERIFY2(QTest::qWaitFor([&] { return sub.payloads(topic).size() == 2; }, 5000), qPrintable(topic));
    QCOMPARE(sub.payloads(onAir).at(1), sub.payloads(onAir).at(0));
}

// A gateway killed while channel 12 was on leaves "on" retained; the next
// one clears it once the console has reported, and says "opening" first,
// never a "stopped" that was not so.
void TestMqttCommands::staleChannelClearedAfterACrashNoStoppedBeforeOpening()
{
    const QString channel = Head + QStringLiteral("state/channel/12");
    const QString link = Head + QStringLiteral("state/link");
    MosquittoSub sub(m_broker->port(), Head + QStringLiteral("state/#"),
                     {QStringLiteral("-u"), QStringLiteral("operator"), QStringLiteral("-P"), Password});
    QVERIFY2(sub.start(), qPrintable(sub.errorText()));
    m_sim->send(QStringLiteral("start 12"));
    QVERIFY(sub.waitForMessage(channel, QStringLiteral("on")));

    // SIGKILL gives the gateway no chance to clear what it retained. Channel 12 stays "on", and
    // the link must show "offline", allowed up to 30 seconds.
    QVERIFY(m_gateway->signal(SIGKILL));
    QVERIFY(sub.waitForMessage(link, QStringLiteral("offline"), 30000));
    // Clearing the lines first means the link and channel checks below see only what the new
    // gateway publishes.
    sub.clearLines();
    QVERIFY2(startGateway(), qPrintable(m_gateway->log()));
    QVERIFY(sub.waitForMessage(link, QStringLiteral("linked")));
    // The subscriber shows an empty retained payload as "(null)", so this line is the stale "on"
    // being cleared.
    QVERIFY2(sub.waitForMessage(channel, QStringLiteral("(null)")), qPrintable(sub.messages().join('\n')));
    const QStringList links = sub.payloads(link);
    // For example, "opening" then "linked" passes. A list starting with anything else, or holding
    // "stopped", fails.
    QVERIFY2(links.size() >= 2 && links.constFirst() == QLatin1String("opening") && !links.contains(QLatin1String("stopped")),
             qPrintable(links.join(QLatin1Char(' '))));

    // A fresh subscriber must receive no retained channel message at all after the marker() round
    // trip, so the broker holds nothing under state/channel.
    MosquittoSub later(m_broker->port(), Head + QStringLiteral("state/channel/#"),
                       {QStringLiteral("-u"), QStringLiteral("operator"), QStringLiteral("-P"), Password});
    QVERIFY2(later.start(), qPrintable(later.errorText()));
    QVERIFY(marker());
    QVERIFY(later.messages().isEmpty());
}

// Switching Home Assistant off replaces the output: the new one removes
// what the old one announced, and keeps the channel the console reported
// to the old one (no snapshot holds it).
void TestMqttCommands::reloadRemovesDiscoveryKeepsChannels()
{
    const QString channel = Head + QStringLiteral("state/channel/5");
    MosquittoSub channels(m_broker->port(), channel,
                          {QStringLiteral("-u"), QStringLiteral("operator"), QStringLiteral("-P"), Password});
    QVERIFY2(channels.start(), qPrintable(channels.errorText()));
    m_sim->send(QStringLiteral("start 5"));
    QVERIFY(channels.waitForMessage(channel, QStringLiteral("on")));
    const QString onAir = QStringLiteral("homeassistant/binary_sensor/kavrel_studio-b/onair1/config");
    MosquittoSub sub(m_broker->port(), QStringLiteral("homeassistant/#"),
                     {QStringLiteral("-u"), QStringLiteral("kavrel"), QStringLiteral("-P"), Password});
    QVERIFY2(sub.start(), qPrintable(sub.errorText()));
    QVERIFY(QTest::qWaitFor([&] { return !sub.payloads(onAir).isEmpty(); }, 5000));
    // This counts the discovery messages seen by the time the lamp's config arrived. After the
    // reload, each must be followed by one empty payload, doubling the total, and every message in
    // the second half must end in " (null)".
    const int entities = int(sub.messages().size());

    QVERIFY(writeFile(m_dir.filePath(QStringLiteral("outputs.json")), outputsFile(false)));
    // With outputs.json rewritten without Home Assistant, SIGHUP makes the gateway build its
    // output again from that file.
    QVERIFY(m_gateway->signal(SIGHUP));
    QVERIFY2(sub.waitForMessage(onAir, QStringLiteral("(null)")), qPrintable(m_gateway->log()));
    QVERIFY(QTest::qWaitFor([&] { return sub.messages().size() == 2 * entities; }, 5000));
    for (const QString &message : sub.messages().mid(entities))
        QVERIFY2(message.endsWith(QLatin1String(" (null)")), qPrintable(message));
    // Commands still work: only the announcement went.
    QVERIFY(marker());
    // The channel 5 subscriber, open throughout, must never have seen the channel cleared. A new
    // subscriber must still receive the retained "on".
    QVERIFY2(!channels.payloads(channel).contains(QStringLiteral("(null)")),
             qPrintable(channels.payloads(channel).join(QLatin1Char(' '))));
    MosquittoSub later(m_broker->port(), channel,
                       {QStringLiteral("-u"), QStringLiteral("operator"), QStringLiteral("-P"), Password});
    QVERIFY2(later.start(), qPrintable(later.errorText()));
    QVERIFY(later.waitForMessage(channel, QStringLiteral("on")));
}

QTEST_GUILESS_MAIN(TestMqttCommands)
#include "tst_mqttcommands.moc"
