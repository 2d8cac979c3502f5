// The Ember+ provider as a control system meets it: a real kavrel-gateway
// on the console simulator, and node-emberplus's EmberClient (run with
// Debian's node) as the consumer. It expands the tree, follows a lamp,
// sets a master setting and a module option (checked byte for byte on the
// simulator's line) and starts the timer; a watch port changes nothing;
// garbage, a consumer that never reads, one outside allow and one too
// many leave the others served; with the console gone the lamps are
// unknown and commands refused.

#include "consolesim.h"
#include "emberpeer.h"
#include "peerprocess.h"

#include "eventlog.h"
#include "glow.h"
#include "s101.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <memory>

namespace {

// Runs the gateway as its own process against a console simulator and drives its Ember+ ports with
// EmberPeer consumers and raw TCP sockets. initTestCase builds one shared fixture that every test
// uses: the simulator with sixteen modules, a config file with three emberplus inputs (operate,
// watch, and a third that only the bounds test connects to), and the gateway. Qt Test runs the
// private slots in declaration order, and the tests rely on it: the garbage test leaves On Air 2
// on for the link-loss test, the link-loss test destroys the simulator, and the event-log test
// stops the gateway and looks for entries made by the tests before it. Simulator log lines that
// start with "<- " are the frames the gateway wrote to the console, so sets and invokes are
// checked against them.
const QString Zeros29 = QStringLiteral("00 ").repeated(29).trimmed();
// Prefix of every tree key. field() and the lambda in expandShowsTheTree prepend it, and key
// lookups strip it with mid(Console.size()).
const QString Console = QStringLiteral("kavrel/studio-b/");

class GatewayProcess final : public PeerProcess
{
public:
    // The gateway binary's path comes from the KAVREL_GATEWAY build definition.
    bool start(const QStringList &arguments) { return PeerProcess::start(QStringLiteral(KAVREL_GATEWAY), arguments); }
    // Joins every line captured so far. Tests use it as a failure message and search it with
    // contains().
    QString log() { return lines().join(QLatin1Char('\n')); }
};

// One key of a parameter of an expanded tree.
QJsonValue field(const QJsonObject &tree, const QString &where, const char *key)
{
    // A missing parameter or key gives an undefined QJsonValue, so toInt() on it yields 0.
    return tree.value(Console + where).toObject().value(QLatin1String(key));
}

bool writeFile(const QString &path, const QByteArray &text)
{
    QFile file(path);
    // Fails both when the open fails and on a short write.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

// A GetDirectory on the node at path, as S101 frames.
QByteArray getDirectory(const QList<quint32> &path)
{
    GlowElement command;
    command.kind = GlowElement::Kind::Command;
    GlowElement node;
    node.qualified = true;
    node.path = path;
    // The command is the only child of a qualified node addressed by its full path, the way a
    // consumer asks about one node.
    node.children = {command};
    GlowRoot root;
    root.elements = {node};
    // encodeMessage may return several S101 frames. They are joined so the caller can write the
    // whole request in one go.
    return S101::encodeMessage(Glow::encode(root)).join();
}

} // namespace

class TestEmberProvider final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void consumersBeyondTheBoundsAreClosed();
    void expandShowsTheTree();
    void followsALampThroughAConsoleChange();
    void setsReachTheConsole_data();
    void setsReachTheConsole();
    void invokeStartsTheTimer();
    void watchPortChangesNothing();
    void garbageAndANonReaderLeaveOthersServed();
    void linkLossMakesLampsUnknownAndRefusesCommands();
    void eventLogNamesTheConsumer();

private:
    QStringList writes();
    bool consumer(EmberPeer &c, quint16 port, QJsonObject *tree);

    // Temporary folder for XDG_RUNTIME_DIR and outputs.json. It lives as long as the test object.
    QTemporaryDir m_dir;
    std::unique_ptr<ConsoleSim> m_sim;
    GatewayProcess m_gateway;
    quint16 m_operate = 0;
    quint16 m_watch = 0;
    // Three distinct local ports, chosen once in initTestCase.
    quint16 m_bounds = 0;
    // Size of today's event file before the gateway started. eventLogNamesTheConsumer reads only
    // what was appended after this point.
    qint64 m_logStart = 0;
};

void TestEmberProvider::initTestCase()
{
    // Set before the gateway is started, so the child process inherits it.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_dir.path()));
    QFile day(QDir(EventLog::defaultFolder())
                  .filePath(QStringLiteral("events-%1.csv").arg(QDate::currentDate().toString(Qt::ISODate))));
    // If there is no file for today yet, reading starts at 0.
    m_logStart = day.exists() ? day.size() : 0;

    // Sixteen module types, all 1. That is why modules/2/type reads 1 and why every one of the 16
    // modules has options in the tree.
    m_sim = std::make_unique<ConsoleSim>(QStringList{QStringLiteral("--id"), QStringLiteral("Studio B desk"),
                                                     QStringLiteral("--types"),
                                                     QStringLiteral("1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1")});
    QVERIFY2(m_sim->start(), qPrintable(m_sim->errorText()));
    // Modules 2 and 3 start with all 29 option bytes at zero. The later sets on them therefore
    // change a value, and the read-back of "true" is a real change.
    for (int m : {2, 3})
        m_sim->send(QStringLiteral("module %1 ").arg(m) + Zeros29);
    // All master bytes zero, so expandShowsTheTree finds every master setting false.
    m_sim->send(QStringLiteral("master 00 00 00 00 00"));
    m_operate = freeLocalPort();
    // The draws repeat until the three ports differ from one another.
    do
        m_watch = freeLocalPort();
    while (m_watch == m_operate);
    do
        m_bounds = freeLocalPort();
    while (m_bounds == m_operate || m_bounds == m_watch);
    const QString path = m_dir.filePath(QStringLiteral("outputs.json"));
    QVERIFY(writeFile(path, QStringLiteral(R"({"name": "studio-b", "outputs": [],
        "inputs": [{"type": "emberplus", "port": %1, "allow": ["127.0.0.1"], "role": "operate"},
                   {"type": "emberplus", "port": %2},
                   {"type": "emberplus", "port": %3, "allow": ["127.0.0.1"]}]})")
                                .arg(m_operate).arg(m_watch).arg(m_bounds).toUtf8()));
    QVERIFY2(m_gateway.start({QStringLiteral("--port"), m_sim->devicePath(), QStringLiteral("--outputs"), path}),
             qPrintable(m_gateway.errorText()));
    QVERIFY2(m_gateway.waitForText(QStringLiteral("link: linked")), qPrintable(m_gateway.log()));
    QVERIFY2(m_gateway.waitForText(QStringLiteral("input emberplus 127.0.0.1:%1: listening (operate)").arg(m_operate)),
             qPrintable(m_gateway.log()));
    // The watch line is only checked, not waited for, so it must already be in the log once the
    // operate line has appeared.
    QVERIFY(m_gateway.log().contains(QStringLiteral("input emberplus 127.0.0.1:%1: listening (watch)").arg(m_watch)));
}

void TestEmberProvider::cleanupTestCase()
{
    m_gateway.stop();
    // m_sim may already be null after the link-loss test. reset() on an empty unique_ptr does
    // nothing.
    m_sim.reset();
}

QStringList TestEmberProvider::writes()
{
    QStringList out;
    // Keeps only frames the gateway sent that begin with a 9x byte, cut at the first double space
    // so that only the bytes are left, e.g. "<- 90 00 00".
    for (const QString &line : m_sim->log())
        if (line.startsWith(QLatin1String("<- 9")))
            out << line.section(QStringLiteral("  "), 0, 0);
    return out;
}

bool TestEmberProvider::consumer(EmberPeer &c, quint16 port, QJsonObject *tree)
{
    // The tree is written even when it is empty. An empty tree counts as failure.
    if (!c.start(port))
        return false;
    *tree = c.request(QStringLiteral("expand")).value(QLatin1String("tree")).toObject();
    return !tree->isEmpty();
}

void TestEmberProvider::consumersBeyondTheBoundsAreClosed()
{
    // Sixteen consumers served; the seventeenth closed at once.
    std::vector<std::unique_ptr<QTcpSocket>> served;
    // Each socket proves it is served with a keep-alive round trip. It then stays open in served,
    // so the gateway counts sixteen live consumers until the function returns.
    for (int i = 0; i < 16; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, m_bounds);
        QVERIFY(socket->waitForConnected(5000));
        socket->write(S101::keepAliveRequest());
        QVERIFY2(QTest::qWaitFor([&] { return socket->bytesAvailable() > 0; }, 5000), qPrintable(QString::number(i)));
        QCOMPARE(socket->readAll(), S101::keepAliveResponse());
        served.push_back(std::move(socket));
    }
    QTcpSocket extra;
    extra.connectToHost(QHostAddress::LocalHost, m_bounds);
    // The seventeenth may connect at TCP level, so the test waits for it to be closed rather than
    // refused.
    QVERIFY(QTest::qWaitFor([&] { return extra.state() == QAbstractSocket::UnconnectedState; }, 5000));
    // One outside allow: closed at once too.
    QTcpSocket outside;
    QVERIFY(outside.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));
    const quint16 outsidePort = outside.localPort();
    outside.connectToHost(QHostAddress::LocalHost, m_bounds);
    QVERIFY(QTest::qWaitFor([&] { return outside.state() == QAbstractSocket::UnconnectedState; }, 5000));
    QVERIFY2(m_gateway.waitForText(QStringLiteral("closed: 16 consumers already")), qPrintable(m_gateway.log()));
    QVERIFY2(m_gateway.waitForText(QStringLiteral("ember 127.0.0.2:%1: closed: not an allowed consumer")
                                       .arg(outsidePort)), qPrintable(m_gateway.log()));
    // Those served still are.
    served.front()->write(S101::keepAliveRequest());
    QVERIFY(QTest::qWaitFor([&] { return served.front()->bytesAvailable() > 0; }, 5000));
}

void TestEmberProvider::expandShowsTheTree()
{
    EmberPeer c(Console);
    QJsonObject tree;
    QVERIFY2(consumer(c, m_operate, &tree), qPrintable(c.errorText() + c.lines().join(QLatin1Char('\n'))));
    // Returns an empty object for a missing key, so the QCOMPAREs below fail on it instead of
    // crashing.
    const auto at = [&](const QString &where) { return tree.value(Console + where).toObject(); };

    QCOMPARE(at(QStringLiteral("identity/id")).value(QLatin1String("value")).toString(),
             QStringLiteral("Studio B desk"));
    QCOMPARE(at(QStringLiteral("identity/link")).value(QLatin1String("value")).toString(), QStringLiteral("linked"));
    QVERIFY(at(QStringLiteral("identity/product")).value(QLatin1String("value")).toString()
                .startsWith(QLatin1String("kavrel-gateway ")));
    for (const char *lamp : {"onair1", "onair2", "crm_mute", "studio_mute", "card", "cue_by_mic_remote"}) {
        const QJsonObject p = at(QStringLiteral("lamps/") + QLatin1String(lamp));
        // Lamp values index this list: 0 off, 1 on, 2 unknown.
        QCOMPARE(p.value(QLatin1String("enumeration")).toString(), QStringLiteral("off\non\nunknown"));
        QCOMPARE(p.value(QLatin1String("access")).toInt(), 1); // read
    }
    // The gateway asked for the master setup as it linked.
    for (const char *setting : {"auto_cue_reset", "cue_to_crm", "auto_comm", "enable_setup"}) {
        const QJsonObject p = at(QStringLiteral("master/") + QLatin1String(setting));
        QCOMPARE(p.value(QLatin1String("value")), QJsonValue(false));
        QCOMPARE(p.value(QLatin1String("isOnline")), QJsonValue(true));
        // The master settings are on the operate port here. The watch port shows the same ones
        // with access 1.
        QCOMPARE(p.value(QLatin1String("access")).toInt(), 3); // read and write
    }
    for (const char *function : {"timer_start", "timer_stop", "timer_reset", "save_internal", "save_chipcard"})
        QCOMPARE(at(QStringLiteral("commands/") + QLatin1String(function)).value(QLatin1String("kind")).toString(),
                 QStringLiteral("function"));
    QCOMPARE(at(QStringLiteral("modules/2/type")).value(QLatin1String("value")).toInt(), 1);

    // No module has reported its options during this link (nobody asked
    // yet): they are there, offline and without a value, and writable.
    int options = 0;
    // Counts keys of the form modules/<m>/<option>, leaving out each type. 16 modules with 29
    // options each gives 464.
    for (auto it = tree.begin(); it != tree.end(); ++it) {
        const QJsonObject p = it.value().toObject();
        const QString key = it.key().mid(Console.size());
        if (!key.startsWith(QLatin1String("modules/")) || key.count(QLatin1Char('/')) != 2
            || key.endsWith(QLatin1String("/type")))
            continue;
        ++options;
        QVERIFY2(!p.contains(QLatin1String("value")), qPrintable(key));
        QCOMPARE(p.value(QLatin1String("isOnline")), QJsonValue(false));
        QCOMPARE(p.value(QLatin1String("access")).toInt(), 3);
    }
    QCOMPARE(options, 16 * 29);
    // The numbers stay: On Air 1 is 1.1.2.1, module 2's first option 1.1.4.2.2.
    QCOMPARE(at(QStringLiteral("lamps/onair1")).value(QLatin1String("path")).toString(), QStringLiteral("1.1.2.1"));
}

void TestEmberProvider::followsALampThroughAConsoleChange()
{
    EmberPeer c(Console);
    QJsonObject tree;
    QVERIFY2(consumer(c, m_watch, &tree), qPrintable(c.errorText()));
    // Unknown until the console tells.
    QCOMPARE(field(tree, QStringLiteral("lamps/onair1"), "value").toInt(), 2);
    m_sim->send(QStringLiteral("onair1 on"));
    // The watch port is used here: lamp changes reach a consumer there as well. waitFor returns
    // once the parameter shows the given text.
    QCOMPARE(c.waitFor(QStringLiteral("lamps/onair1"), QStringLiteral("1")).toInt(), 1);
    m_sim->send(QStringLiteral("onair1 off"));
    QCOMPARE(c.waitFor(QStringLiteral("lamps/onair1"), QStringLiteral("0")).toInt(), 0);
}

void TestEmberProvider::setsReachTheConsole_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("frame");
    // In the module rows, the byte after 93 is the module number minus one (2 gives 01, 3 gives
    // 02). Then come 29 option bytes, with the chosen option at 01. For example, #2 of module 3
    // gives 00 01 and 27 zeros.
    QTest::newRow("master setting on") << "master/auto_comm" << "true" << "<- 94 00 00 00 01 00 00";
    QTest::newRow("module option as 1") << "modules/2/#1" << "1"
                                        << "<- 93 01 01 " + QStringLiteral("00 ").repeated(28).trimmed();
    QTest::newRow("module option, the second") << "modules/3/#2" << "true"
                                               << "<- 93 02 00 01 " + QStringLiteral("00 ").repeated(27).trimmed();
}

void TestEmberProvider::setsReachTheConsole()
{
    QFETCH(QString, where);
    QFETCH(QString, value);
    QFETCH(QString, frame);
    EmberPeer c(Console);
    QJsonObject tree;
    QVERIFY2(consumer(c, m_operate, &tree), qPrintable(c.errorText()));
    // "#n": option n of the module, by its number in the tree.
    if (where.contains(QLatin1Char('#'))) {
        const QString module = where.section(QLatin1Char('/'), 1, 1);
        const int option = where.section(QLatin1Char('#'), 1).toInt();
        // Option n of module m is at 1.1.4.m.(n+1), e.g. modules/3/#2 is 1.1.4.3.3. The key that
        // carries that path, with Console stripped, replaces where.
        const QString number = QStringLiteral("1.1.4.%1.%2").arg(module).arg(option + 1);
        for (auto it = tree.begin(); it != tree.end(); ++it)
            if (it.value().toObject().value(QLatin1String("path")).toString() == number)
                where = it.key().mid(Console.size());
        QVERIFY2(!where.contains(QLatin1Char('#')), qPrintable(number));
    }
    // Clears the simulator log so that writes() sees only what this set produced.
    m_sim->clearLog();
    const QJsonObject answer = c.request(QStringLiteral("set ") + Console + where + QLatin1Char(' ') + value);
    QVERIFY2(answer.value(QLatin1String("answered")).toBool(), qPrintable(QJsonDocument(answer).toJson()));
    QVERIFY2(m_sim->waitForLog(frame), qPrintable(m_sim->log().join(QLatin1Char('\n'))));
    // Exactly one frame: the set caused no other write to the console.
    QCOMPARE(writes(), QStringList{frame});
    // The console's read-back reaches the consumer.
    QCOMPARE(c.waitFor(where, QStringLiteral("true")), QJsonValue(true));
}

void TestEmberProvider::invokeStartsTheTimer()
{
    EmberPeer c(Console);
    QJsonObject tree;
    QVERIFY2(consumer(c, m_operate, &tree), qPrintable(c.errorText()));
    m_sim->clearLog();
    QVERIFY(c.invoke(QStringLiteral("timer_start")));
    QVERIFY2(m_sim->waitForLog(QStringLiteral("<- 90 00 00")), qPrintable(m_sim->log().join(QLatin1Char('\n'))));
    // Invoking timer_start gives a single "90 00 00" frame and nothing else.
    QCOMPARE(writes(), QStringList{QStringLiteral("<- 90 00 00")});
}

void TestEmberProvider::watchPortChangesNothing()
{
    EmberPeer c(Console);
    QJsonObject tree;
    QVERIFY2(consumer(c, m_watch, &tree), qPrintable(c.errorText()));
    // The watch port shows a master setting as read-only (1). The operate port shows 3.
    QCOMPARE(field(tree, QStringLiteral("master/cue_to_crm"), "access").toInt(), 1);
    m_sim->clearLog();
    const QJsonObject set = c.request(QStringLiteral("set ") + Console + QStringLiteral("master/cue_to_crm true"));
    // The set is answered, but the value stays false.
    QCOMPARE(set.value(QLatin1String("value")), QJsonValue(false));
    // invoke returns false on the watch port.
    QVERIFY(!c.invoke(QStringLiteral("save_internal")));
    // A command of its own through the same queue: nothing went before it.
    EmberPeer marker(Console);
    QJsonObject markerTree;
    QVERIFY2(consumer(marker, m_operate, &markerTree), qPrintable(marker.errorText()));
    QVERIFY(marker.invoke(QStringLiteral("timer_reset")));
    QVERIFY2(m_sim->waitForLog(QStringLiteral("<- 92 00 00")), qPrintable(m_sim->log().join(QLatin1Char('\n'))));
    // Since clearLog only the timer_reset frame is there, so the refused set and save_internal
    // wrote nothing.
    QCOMPARE(writes(), QStringList{QStringLiteral("<- 92 00 00")});
    QVERIFY2(m_gateway.log().contains(QRegularExpression(
                 QStringLiteral("ember 127\\.0\\.0\\.1:\\d+: set_master cue_to_crm on: "
                                "refused: this input may only watch"))),
             qPrintable(m_gateway.log()));
}

void TestEmberProvider::garbageAndANonReaderLeaveOthersServed()
{
    // Garbage: noise, a frame with a wrong CRC, a frame that holds no Glow.
    QTcpSocket garbage;
    garbage.connectToHost(QHostAddress::LocalHost, m_operate);
    QVERIFY(garbage.waitForConnected(5000));
    QByteArray noise = QByteArray::fromHex("FE000E0001C001021F02600000FF");
    noise += S101::encodeMessage(QByteArray::fromHex("3003020101")).join();
    // Repeated so that the gateway sees a run of bad frames and logs the line waited for below.
    for (int i = 0; i < 10; ++i)
        garbage.write(noise);

    // A consumer that asks for a node again and again and never reads.
    QTcpSocket deaf;
    // A 16-byte socket read buffer and a 4096-byte kernel receive buffer leave the gateway's
    // replies no room to drain, so its outgoing data piles up.
    deaf.setReadBufferSize(16);
    deaf.connectToHost(QHostAddress::LocalHost, m_operate);
    QVERIFY(deaf.waitForConnected(5000));
    deaf.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
    // Each request asks for module 2's directory, its type and its 29 options, so every short
    // request draws a much larger reply.
    const QByteArray ask = getDirectory({1, 1, 4, 2}); // modules/2
    for (int i = 0; i < 20000; ++i)
        deaf.write(ask);

    // Waits up to 15 s, longer than the other waits, for the gateway to give up on the socket that
    // does not read.
    QVERIFY2(m_gateway.waitForText(QStringLiteral("dropped: does not read"), 15000), qPrintable(m_gateway.log()));
    QVERIFY2(m_gateway.waitForText(QStringLiteral("malformed frames in a row")), qPrintable(m_gateway.log()));

    // Another consumer is served throughout: the tree, a lamp, a set.
    EmberPeer c(Console);
    QJsonObject tree;
    QVERIFY2(consumer(c, m_operate, &tree), qPrintable(c.errorText()));
    // This also leaves On Air 2 on, which the link-loss test expects at its start.
    m_sim->send(QStringLiteral("onair2 on"));
    QCOMPARE(c.waitFor(QStringLiteral("lamps/onair2"), QStringLiteral("1")).toInt(), 1);
}

void TestEmberProvider::linkLossMakesLampsUnknownAndRefusesCommands()
{
    EmberPeer c(Console);
    QJsonObject tree;
    QVERIFY2(consumer(c, m_operate, &tree), qPrintable(c.errorText()));
    // 1 because the garbage test turned On Air 2 on.
    QCOMPARE(field(tree, QStringLiteral("lamps/onair2"), "value").toInt(), 1);
    // The console goes away.
    m_sim.reset();
    // 2 is "unknown" in the lamp enumeration.
    QCOMPARE(c.waitFor(QStringLiteral("lamps/onair2"), QStringLiteral("2")).toInt(), 2);
    const QString link = c.value(QStringLiteral("identity/link")).value(QLatin1String("value")).toString();
    QVERIFY2(link != QLatin1String("linked"), qPrintable(link));
    // What the console told goes offline with the link.
    QVERIFY(!c.value(QStringLiteral("master/auto_comm")).contains(QLatin1String("value")));
    // Refused: invoke returns false, and the gateway logs the reason checked next.
    QVERIFY(!c.invoke(QStringLiteral("timer_stop")));
    QVERIFY2(m_gateway.waitForText(QStringLiteral("timer_stop: refused: console not linked")),
             qPrintable(m_gateway.log()));
}

void TestEmberProvider::eventLogNamesTheConsumer()
{
    // The gateway is stopped before its event file is read.
    m_gateway.stop();
    QFile day(QDir(EventLog::defaultFolder())
                  .filePath(QStringLiteral("events-%1.csv").arg(QDate::currentDate().toString(Qt::ISODate))));
    QVERIFY2(day.open(QIODevice::ReadOnly), qPrintable(day.fileName()));
    // Skips everything the file held before initTestCase.
    QVERIFY(day.seek(m_logStart));
    const QString log = QString::fromUtf8(day.readAll());
    // Each entry comes from an earlier test: the invoke, the sets, the watch port's refusals and
    // the refused timer_stop after link loss. The option name is matched by pattern because the
    // set test found the option by its number.
    for (const QString &line : {QStringLiteral("timer_start"), QStringLiteral("set_master auto_comm on"),
                                QStringLiteral("set_option module 2 [a-z_0-9]+ on"),
                                QStringLiteral("set_master cue_to_crm on: refused: this input may only watch"),
                                QStringLiteral("save_internal: refused: this input may only watch"),
                                QStringLiteral("timer_stop: refused: console not linked")})
        QVERIFY2(log.contains(QRegularExpression(QStringLiteral("ember 127\\.0\\.0\\.1:\\d+: ") + line)),
                 qPrintable(line + QLatin1Char('\n') + log));
}

QTEST_GUILESS_MAIN(TestEmberProvider)
#include "tst_emberprovider.moc"
