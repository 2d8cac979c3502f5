// Outputs tell the console's state as it is: a new output hears it first,
// lamps turn "unknown" when the link goes, a telephone lamp stays on while
// any line is connected, and reconnect attempts make one link event. Real
// sessions on pseudo-terminals, real UDP receivers, the shipped
// OnAirScreen preset.

#include "frames.h"
#include "linkedsession.h"
#include "outputfeed.h"
#include "outputhub.h"
#include "udpreceiver.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <memory>

namespace {

const QString Warning = QStringLiteral("WARN:studio-b: console link lost, lamps unknown");

QJsonObject presetOutput(quint16 port)
{
    QFile file(QStringLiteral(KAVREL_EXAMPLES_DIR "/onairscreen.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QJsonObject output = QJsonDocument::fromJson(file.readAll()).object().value(QLatin1String("outputs"))[0].toObject();
    output.insert(QStringLiteral("port"), port);
    return output;
}

QJsonObject udpOutput(quint16 port, std::initializer_list<std::pair<const char *, const char *>> rules)
{
    QJsonArray list;
    for (const auto &[event, text] : rules)
        list.append(QJsonObject{{QStringLiteral("event"), QLatin1String(event)}, {QStringLiteral("text"), QLatin1String(text)}});
    return {{QStringLiteral("type"), QStringLiteral("udp")}, {QStringLiteral("host"), QStringLiteral("127.0.0.1")},
            {QStringLiteral("port"), port}, {QStringLiteral("rules"), list}};
}

bool writeOutputs(const QString &path, const QJsonArray &outputs)
{
    QFile file(path);
    const QJsonObject o{{QStringLiteral("name"), QStringLiteral("studio-b")}, {QStringLiteral("outputs"), outputs}};
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(QJsonDocument(o).toJson()) > 0;
}

// Every datagram until count have come and nothing more follows shortly.
QStringList settled(UdpReceiver &receiver, int count)
{
    receiver.waitForCount(count);
    receiver.quiet(150);
    return receiver.datagrams();
}

} // namespace

Q_DECLARE_METATYPE(QList<ConsoleSession::State>)

class TestOutputTruth final : public QObject
{
    Q_OBJECT

private slots:
    void outputAddedByReloadLightsAtOnce();
    void lampsUnknownOnceWhenTheConsoleGoesOff();
    void anyLampFollowsTheLastLine_data();
    void anyLampFollowsTheLastLine();
    void linkEventOncePerChange_data();
    void linkEventOncePerChange();
    void relinkedLampsComeFromTheConsole();
};

// An on-air light added by Reload while On Air 1 and a telephone line are on
// lights at once; the output that was there already hears nothing again.
void TestOutputTruth::outputAddedByReloadLightsAtOnce()
{
    UdpReceiver kept;
    UdpReceiver added;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("outputs.json"));
    QVERIFY(writeOutputs(path, {presetOutput(kept.port())}));

    LinkedSession link;
    OutputHub hub;
    hub.attach(&link.session);
    QVERIFY(link.start());
    QVERIFY(link.pty.write(fromHex("84 00 01 C0 02 01")));
    QVERIFY(link.watch.waitForLines(2));

    QString error;
    QVERIFY2(hub.load(path, &error), qPrintable(error));
    const QStringList state{QStringLiteral("WARN:"), QStringLiteral("LED1:ON"), QStringLiteral("AIR1:ON"),
                            QStringLiteral("LED3:ON"), QStringLiteral("AIR2:ON")};
    QCOMPARE(settled(kept, int(state.size())), state);

    kept.clear();
    QVERIFY(writeOutputs(path, {presetOutput(kept.port()), presetOutput(added.port())}));
    QVERIFY2(hub.reload(&error), qPrintable(error));
    QCOMPARE(settled(added, int(state.size())), state);
    QVERIFY(kept.quiet(100));
    QCOMPARE(kept.datagrams(), QStringList());
}

// The console goes off: the door light goes dark with a warning once, and
// the link's event says "reconnecting" once over several failed attempts.
// Back on, the lamps come from the console again.
void TestOutputTruth::lampsUnknownOnceWhenTheConsoleGoesOff()
{
    UdpReceiver display;
    UdpReceiver links;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("outputs.json"));
    QVERIFY(writeOutputs(path, {presetOutput(display.port()), udpOutput(links.port(), {{"link", "{state}"}})}));
    // A name for the console's port that can come back, as a simulator's
    // --link or a by-id name does; a bare pseudo-terminal never does.
    const QString port = dir.filePath(QStringLiteral("console"));
    auto console = std::make_unique<PtyPair>();
    QVERIFY(QFile::link(console->slavePath(), port));

    ConsoleSession session;
    SessionWatch watch(session);
    OutputHub hub;
    hub.attach(&session);
    QString error;
    QVERIFY2(hub.load(path, &error), qPrintable(error));
    // Before any link nothing is known: dark lamps and the warning.
    QCOMPARE(settled(display, 4), QStringList({QStringLiteral("LED1:OFF"), Warning, QStringLiteral("LED2:OFF"),
                                               QStringLiteral("LED3:OFF")}));
    QVERIFY(session.start(port));
    QCOMPARE(console->read(int(InitialRequests.size()), 5000), InitialRequests);
    console->closeSlave();
    QVERIFY(watch.waitForState(ConsoleSession::State::Linked));
    QVERIFY(console->write(fromHex("84 00 01 C0 01 01")));
    QCOMPARE(settled(display, 9).mid(4), QStringList({QStringLiteral("WARN:"), QStringLiteral("LED1:ON"),
                                                      QStringLiteral("AIR1:ON"), QStringLiteral("LED3:ON"),
                                                      QStringLiteral("AIR2:ON")}));
    QCOMPARE(settled(links, 3), QStringList({QStringLiteral("stopped"), QStringLiteral("opening"),
                                             QStringLiteral("linked")}));
    display.clear();
    links.clear();

    const auto attempts = [&watch] { return watch.states.filter(QStringLiteral("Reconnecting:")).size(); };
    console.reset();
    QVERIFY2(QTest::qWaitFor([&] { return attempts() >= 3; }, 10000), qPrintable(watch.states.join(" | ")));
    QCOMPARE(settled(display, 3), QStringList({QStringLiteral("LED1:OFF"), Warning, QStringLiteral("LED3:OFF")}));
    QCOMPARE(settled(links, 1), QStringList{QStringLiteral("reconnecting")});
    display.clear();
    links.clear();

    console = std::make_unique<PtyPair>();
    QVERIFY(QFile::remove(port));
    QVERIFY(QFile::link(console->slavePath(), port));
    QVERIFY2(watch.waitForState(ConsoleSession::State::Linked, 10000), qPrintable(watch.states.join(" | ")));
    QCOMPARE(console->read(int(InitialRequests.size()), 5000), InitialRequests);
    console->closeSlave();
    QVERIFY(console->write(fromHex("84 00 01")));
    QCOMPARE(settled(display, 3), QStringList({QStringLiteral("WARN:"), QStringLiteral("LED1:ON"),
                                               QStringLiteral("AIR1:ON")}));
    QCOMPARE(settled(links, 1), QStringList{QStringLiteral("linked")});
    session.stop();
}

void TestOutputTruth::anyLampFollowsTheLastLine_data()
{
    QTest::addColumn<QByteArray>("frames");
    QTest::addColumn<QStringList>("expected");

    // Each ends in On Air 2, which says "all before has arrived".
    QTest::newRow("first line hangs up first") << fromHex("C0 01 01 C0 02 01 C0 01 00 85 00 01 C0 02 00 85 00 00")
                                               << QStringList{"telco on", "air2 on", "telco off", "air2 off"};
    QTest::newRow("second line hangs up first") << fromHex("C0 01 01 C0 02 01 C0 02 00 85 00 01 C0 01 00 85 00 00")
                                                << QStringList{"telco on", "air2 on", "telco off", "air2 off"};
    QTest::newRow("a line told twice hangs up once") << fromHex("C0 04 01 C0 04 01 C0 04 00 85 00 01")
                                                     << QStringList{"telco on", "telco off", "air2 on"};
    QTest::newRow("ringing is not connected") << fromHex("C1 01 01 C0 01 00 85 00 01")
                                              << QStringList{"telco off", "air2 on"};
    QTest::newRow("line 0 counts") << fromHex("C0 00 01 C0 00 00 85 00 01")
                                   << QStringList{"telco on", "telco off", "air2 on"};
    QTest::newRow("faders: on until the last stops") << fromHex("82 00 00 82 0B 00 83 00 00 85 00 01 83 0B 00 85 00 00")
                                                     << QStringList{"channel on", "air2 on", "channel off", "air2 off"};
}

// A lamp for "any telephone line" goes off only with the last line, told
// once per change of the "any" value.
void TestOutputTruth::anyLampFollowsTheLastLine()
{
    QFETCH(QByteArray, frames);
    QFETCH(QStringList, expected);

    UdpReceiver lamp;
    OutputsConfig config;
    config.name = QStringLiteral("studio-b");
    QString error;
    const auto read = OutputsConfigReader::parse(
        QJsonDocument(QJsonObject{{QStringLiteral("outputs"),
                                   QJsonArray{udpOutput(lamp.port(), {{"telco_connect_any", "telco {state}"},
                                                                      {"channel_any", "channel {state}"},
                                                                      {"onair2", "air2 {state}"}})}}})
            .toJson(),
        &error);
    QVERIFY2(read, qPrintable(error));
    config.outputs = read->outputs;

    LinkedSession link;
    OutputHub hub;
    hub.attach(&link.session);
    QVERIFY(link.start());
    hub.apply(config); // linked, nothing told: no state to send first
    QVERIFY(link.pty.write(frames));
    QCOMPARE(settled(lamp, int(expected.size())), expected);
}

void TestOutputTruth::linkEventOncePerChange_data()
{
    using S = ConsoleSession::State;
    QTest::addColumn<QList<ConsoleSession::State>>("states");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("attempts fold into reconnecting")
        << QList<S>{S::Opening, S::Linked, S::Reconnecting, S::Opening, S::Reconnecting, S::Opening, S::Reconnecting,
                    S::Opening, S::Linked}
        << QStringList{"opening", "linked", "reconnecting", "linked"};
    QTest::newRow("each attempt says reconnecting")
        << QList<S>{S::Opening, S::Linked, S::Reconnecting, S::Reconnecting, S::Reconnecting, S::Linked}
        << QStringList{"opening", "linked", "reconnecting", "linked"};
    QTest::newRow("first open retried")
        << QList<S>{S::Opening, S::Reconnecting, S::Opening, S::Reconnecting, S::Opening, S::Linked}
        << QStringList{"opening", "reconnecting", "linked"};
    QTest::newRow("stopped while reconnecting")
        << QList<S>{S::Opening, S::Linked, S::Reconnecting, S::Opening, S::Idle}
        << QStringList{"opening", "linked", "reconnecting", "stopped"};
    QTest::newRow("started again after a stop")
        << QList<S>{S::Opening, S::Linked, S::Idle, S::Opening, S::Linked}
        << QStringList{"opening", "linked", "stopped", "opening", "linked"};
}

// The feed alone, every state the session may report in turn: one event
// per change of the link as the outputs name it.
void TestOutputTruth::linkEventOncePerChange()
{
    QFETCH(QList<ConsoleSession::State>, states);
    QFETCH(QStringList, expected);

    OutputFeed feed;
    feed.reset(ConsoleSession::State::Idle, QString(), {});
    QStringList told;
    int attempt = 0;
    for (ConsoleSession::State state : states) {
        const QString detail = state == ConsoleSession::State::Reconnecting
            ? QStringLiteral("gone; reconnecting (attempt %1)").arg(++attempt)
            : QString();
        for (const OutputEvent &e : feed.linkChanged(state, detail))
            if (e.info->shape == EventShape::Link)
                told << e.state;
    }
    QCOMPARE(told, expected);
}

// After a loss the lamps are unknown until the console tells them again;
// what it tells then goes out as it is, and the "any" value starts afresh.
void TestOutputTruth::relinkedLampsComeFromTheConsole()
{
    using S = ConsoleSession::State;
    const auto names = [](const QList<OutputEvent> &events) {
        QStringList out;
        for (const OutputEvent &e : events)
            out << QString(e.name()) + QLatin1Char(' ') + e.state;
        return out;
    };
    Notification line;
    line.kind = NotificationKind::TelcoConnect;
    line.channel = 2;
    line.state = true;
    Notification air;
    air.kind = NotificationKind::OnAir1;
    air.state = true;

    OutputFeed feed;
    feed.reset(S::Linked, QString(), {});
    feed.notification(air);
    feed.notification(line);
    QCOMPARE(names(feed.linkChanged(S::Reconnecting, QStringLiteral("gone; reconnecting (attempt 1)"))),
             QStringList({"onair1 unknown", "telco_connect_any unknown", "link reconnecting"}));
    QVERIFY(names(feed.current()).contains(QStringLiteral("onair2 unknown")));
    // Every state a peer asking is told: the line of the lost link is none
    // any more, every lamp is unknown.
    const QStringList lost = names(feed.states());
    QVERIFY2(!lost.contains(QStringLiteral("telco_connect on")), qPrintable(lost.join(QLatin1String(", "))));
    QVERIFY(lost.contains(QStringLiteral("onair1 unknown")) && lost.contains(QStringLiteral("channel_any unknown")));
    QCOMPARE(names(feed.linkChanged(S::Linked, QString())), QStringList{"link linked"});
    // Linked, nothing told yet: no lamp is claimed either way.
    QCOMPARE(names(feed.current()), QStringList{"link linked"});
    QCOMPARE(names(feed.notification(line)), QStringList({"telco_connect on", "telco_connect_any on"}));
    const QStringList relinked = names(feed.states());
    QCOMPARE(relinked.first(), QStringLiteral("link linked"));
    QVERIFY(relinked.contains(QStringLiteral("telco_connect on")) && relinked.contains(QStringLiteral("onair2 unknown")));
    air.state = false;
    QCOMPARE(names(feed.notification(air)), QStringList{"onair1 off"});
}

QTEST_MAIN(TestOutputTruth)
#include "tst_outputtruth.moc"
