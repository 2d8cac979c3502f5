// OSC input as stations use it: a real kavrel-gateway on the console
// simulator, OSC messages from this test's own encoder and from Debian's
// oscsend on 127.0.0.1. Each command reaches the console byte for byte;
// whatever is refused, malformed or a button let go writes nothing; /state
// answers the sender with the lamps; an osc output with repeat_s sends the
// state again; a reload keeps the inputs and skips a port that is taken.

#include "consolesim.h"
#include "oscwire.h"
#include "peerprocess.h"

#include "eventlog.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QNetworkDatagram>
#include <QTemporaryDir>
#include <QUdpSocket>

#include <cmath>
#include <csignal>
#include <memory>
#include <optional>

namespace {

const QString Zeros29 = QStringLiteral("00 ").repeated(29).trimmed();

class GatewayProcess final : public PeerProcess
{
public:
    bool start(const QStringList &arguments) { return PeerProcess::start(QStringLiteral(KAVREL_GATEWAY), arguments); }
    bool signal(int number) { return ::kill(pid_t(pid()), number) == 0; }
    QString log() { return lines().join(QLatin1Char('\n')); }
};

// An OSC bundle holding one message, with this time tag: 1 is
// "immediately", otherwise seconds from now on the OSC clock (since 1900).
QByteArray bundle(const QByteArray &message, std::optional<double> secondsFromNow)
{
    quint64 tag = 1;
    if (secondsFromNow) {
        const double ntp = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0 + 2208988800.0 + *secondsFromNow;
        tag = (quint64(ntp) << 32) | quint64((ntp - std::floor(ntp)) * 4294967296.0);
    }
    QByteArray out("#bundle\0", 8);
    for (int shift = 56; shift >= 0; shift -= 8)
        out.append(char((tag >> shift) & 0xff));
    const quint32 size = quint32(message.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(char((size >> shift) & 0xff));
    return out + message;
}

bool writeFile(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

// One sender: a socket of its own on an address of 127/8 and a fresh port.
class Sender final
{
public:
    explicit Sender(const QString &from = QStringLiteral("127.0.0.1"))
    {
        m_ok = m_socket.bind(QHostAddress(from), 0);
    }
    bool isValid() const { return m_ok; }
    quint16 port() const { return m_socket.localPort(); }
    void send(quint16 port, const QByteArray &datagram)
    {
        m_socket.writeDatagram(datagram, QHostAddress::LocalHost, port);
    }
    // The messages that came back, until one matches (or the time is up).
    QStringList waitFor(const QString &match, int timeoutMs = 5000)
    {
        const QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            while (m_socket.hasPendingDatagrams())
                m_received << OscWire::text(m_socket.receiveDatagram().data());
            if (m_received.contains(match) || deadline.hasExpired())
                return m_received;
            QTest::qWait(5);
        }
    }
    QStringList received(int quietMs)
    {
        QTest::qWait(quietMs);
        return waitFor(QString(), 0);
    }

private:
    QUdpSocket m_socket;
    QStringList m_received;
    bool m_ok = false;
};

QByteArray message(const char *path)
{
    return OscWire::Message(QByteArray("/kavrel/studio-b/") + path).bytes();
}

} // namespace

class TestOscInput final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void commandsReachTheConsole_data();
    void commandsReachTheConsole();
    void oscsendReachesTheConsole();
    void nothingReachesTheConsole_data();
    void nothingReachesTheConsole();
    void stateAnswersTheSenderWithTheLamps();
    void repeatSendsTheStateAgain();
    void stateAnswersWhatRepeatSends();
    void stateAnswerLimitedPerAddressNotPort();
    void reloadKeepsInputsAndSkipsATakenPort();

private:
    // The console's writes ("<- 9x ...": commands and setups) since the
    // last clearLog().
    QStringList writes();

    QTemporaryDir m_dir;
    std::unique_ptr<ConsoleSim> m_sim;
    GatewayProcess m_gateway;
    QUdpSocket m_repeats;
    quint16 m_operate = 0;
    quint16 m_watch = 0;
};

void TestOscInput::initTestCase()
{
    // The gateway's note goes here, not into the user's runtime folder.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_dir.path()));
    m_sim = std::make_unique<ConsoleSim>(QStringList{QStringLiteral("--types"),
                                                     QStringLiteral("1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1")});
    QVERIFY2(m_sim->start(), qPrintable(m_sim->errorText()));
    for (int m : {2, 3})
        m_sim->send(QStringLiteral("module %1 ").arg(m) + Zeros29);
    m_sim->send(QStringLiteral("master 00 00 00 00 00"));

    QVERIFY(m_repeats.bind(QHostAddress::LocalHost, 0));
    m_operate = freeLocalPort();
    m_watch = freeLocalPort();
    while (m_watch == m_operate)
        m_watch = freeLocalPort();
    const QString path = m_dir.filePath(QStringLiteral("outputs.json"));
    QVERIFY(writeFile(path, QStringLiteral(R"({"name": "studio-b",
        "outputs": [{"type": "osc", "host": "127.0.0.1", "port": %1, "repeat_s": 1}],
        "inputs": [{"type": "osc", "port": %2, "allow": ["127.0.0.1"], "role": "operate"},
                   {"type": "osc", "port": %3}]})")
                                .arg(m_repeats.localPort()).arg(m_operate).arg(m_watch).toUtf8()));
    QVERIFY2(m_gateway.start({QStringLiteral("--port"), m_sim->devicePath(), QStringLiteral("--outputs"), path}),
             qPrintable(m_gateway.errorText()));
    QVERIFY2(m_gateway.waitForText(QStringLiteral("link: linked")), qPrintable(m_gateway.log()));
    QVERIFY2(m_gateway.waitForText(QStringLiteral("input osc 127.0.0.1:%1: listening (watch)").arg(m_watch)),
             qPrintable(m_gateway.log()));
    QVERIFY(m_gateway.log().contains(QStringLiteral("input osc 127.0.0.1:%1: listening (operate)").arg(m_operate)));
}

void TestOscInput::cleanupTestCase()
{
    m_gateway.stop();
    m_sim.reset();
}

QStringList TestOscInput::writes()
{
    QStringList out;
    for (const QString &line : m_sim->log())
        if (line.startsWith(QLatin1String("<- 9")))
            out << line.section(QStringLiteral("  "), 0, 0);
    return out;
}

void TestOscInput::commandsReachTheConsole_data()
{
    using OscWire::Message;
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QString>("frame"); // as the simulator logs what it received

    const QByteArray p = "/kavrel/studio-b/";
    QTest::newRow("timer start, no value") << Message(p + "timer/start").bytes() << "<- 90 00 00";
    QTest::newRow("timer stop, int 1") << Message(p + "timer/stop").i(1).bytes() << "<- 91 00 00";
    QTest::newRow("timer reset, float 1.0") << Message(p + "timer/reset").f(1.0f).bytes() << "<- 92 00 00";
    QTest::newRow("save internal, true") << Message(p + "save/internal").flag(true).bytes() << "<- 96 00 00";
    QTest::newRow("save chipcard, \"on\"") << Message(p + "save/chipcard").s("on").bytes() << "<- 97 00 00";
    QTest::newRow("option by number, double 1.0") << Message(p + "module/2/option/1").d(1.0).bytes()
                                                  << "<- 93 01 01 " + QStringLiteral("00 ").repeated(28).trimmed();
    QTest::newRow("option 2, string \" ON \"") << Message(p + "module/3/option/2").s(" ON ").bytes()
                                           << "<- 93 02 00 01 " + QStringLiteral("00 ").repeated(27).trimmed();
    QTest::newRow("master setting, int64 1") << Message(p + "master/auto_comm").h(1).bytes() << "<- 94 00 00 00 01 00 00";
    QTest::newRow("a bundle for immediately") << bundle(Message(p + "timer/start").bytes(), std::nullopt) << "<- 90 00 00";
}

void TestOscInput::commandsReachTheConsole()
{
    QFETCH(QByteArray, datagram);
    QFETCH(QString, frame);
    m_sim->clearLog();
    Sender sender;
    QVERIFY(sender.isValid());
    sender.send(m_operate, datagram);
    QVERIFY2(m_sim->waitForLog(frame), qPrintable(m_sim->log().join(QLatin1Char('\n'))));
    QCOMPARE(writes(), QStringList{frame});
}

// Debian's own OSC sender, for a second opinion on the encoding.
void TestOscInput::oscsendReachesTheConsole()
{
    m_sim->clearLog();
    const int status = QProcess::execute(QStringLiteral("oscsend"),
                                         {QStringLiteral("127.0.0.1"), QString::number(m_operate),
                                          QStringLiteral("/kavrel/studio-b/module/2/option/3"), QStringLiteral("i"),
                                          QStringLiteral("1")});
    QCOMPARE(status, 0);
    const QString frame = QStringLiteral("<- 93 01 01 00 01 ") + QStringLiteral("00 ").repeated(26).trimmed();
    QVERIFY2(m_sim->waitForLog(frame), qPrintable(m_sim->log().join(QLatin1Char('\n'))));
    QCOMPARE(writes(), QStringList{frame});
}

void TestOscInput::nothingReachesTheConsole_data()
{
    using OscWire::Message;
    QTest::addColumn<bool>("watchInput");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QByteArray>("datagram");

    const QByteArray p = "/kavrel/studio-b/";
    const QString local = QStringLiteral("127.0.0.1");
    QTest::newRow("sender outside allow") << false << "127.0.0.2" << Message(p + "timer/start").bytes();
    QTest::newRow("watch role") << true << local << Message(p + "timer/start").bytes();
    QTest::newRow("watch role, an option") << true << local << Message(p + "module/2/option/1").i(1).bytes();
    QTest::newRow("unknown address") << false << local << Message(p + "timer/pause").bytes();
    QTest::newRow("module 17") << false << local << Message(p + "module/17/option/1").i(1).bytes();
    QTest::newRow("unknown option key") << false << local << Message(p + "module/2/option/dj_mike").i(1).bytes();
    QTest::newRow("float 0.5") << false << local << Message(p + "module/2/option/1").f(0.5f).bytes();
    QTest::newRow("int 2") << false << local << Message(p + "timer/start").i(2).bytes();
    QTest::newRow("string \"maybe\"") << false << local << Message(p + "master/auto_comm").s("maybe").bytes();
    QTest::newRow("option without a value") << false << local << Message(p + "module/2/option/1").bytes();
    QTest::newRow("two values") << false << local << Message(p + "timer/start").i(1).i(1).bytes();
    QTest::newRow("extra path part") << false << local << Message(p + "timer/start/now").bytes();
    QTest::newRow("wrong console name") << false << local << Message("/kavrel/studio-a/timer/start").bytes();
    QTest::newRow("not OSC at all") << false << local << QByteArray("timer start\n");
    QTest::newRow("release: int 0") << false << local << Message(p + "timer/start").i(0).bytes();
    QTest::newRow("release: float 0.0") << false << local << Message(p + "save/internal").f(0.0f).bytes();
    QTest::newRow("release: false") << false << local << Message(p + "save/chipcard").flag(false).bytes();
    QTest::newRow("release: \"off\"") << false << local << Message(p + "timer/stop").s("off").bytes();
    QTest::newRow("a bundle timed 1.5 s ahead") << false << local << bundle(Message(p + "timer/start").bytes(), 1.5);
    QTest::newRow("a bundle timed an hour ago") << false << local << bundle(Message(p + "timer/stop").bytes(), -3600.0);
}

void TestOscInput::nothingReachesTheConsole()
{
    QFETCH(bool, watchInput);
    QFETCH(QString, from);
    QFETCH(QByteArray, datagram);
    const quint16 port = watchInput ? m_watch : m_operate;
    m_sim->clearLog();
    Sender sender(from);
    QVERIFY(sender.isValid());
    sender.send(port, datagram);
    // An answer to /state on the same socket: the message before it has
    // been dealt with. Then a command of its own that does reach the
    // console, through the same queue: nothing went before it.
    // One answer per address in StateIntervalMs: asked again until it comes.
    const QString linked = QStringLiteral("/kavrel/studio-b/link s \"linked\"");
    Sender asking;
    QStringList answer;
    const QDeadlineTimer deadline(5000);
    while (!answer.contains(linked) && !deadline.hasExpired()) {
        asking.send(port, message("state"));
        answer = asking.waitFor(linked, 300);
    }
    QVERIFY(answer.contains(linked));
    Sender marker;
    marker.send(m_operate, message("timer/reset"));
    QVERIFY2(m_sim->waitForLog(QStringLiteral("<- 92 00 00")), qPrintable(m_sim->log().join(QLatin1Char('\n'))));
    QCOMPARE(writes(), QStringList{QStringLiteral("<- 92 00 00")});
}

void TestOscInput::stateAnswersTheSenderWithTheLamps()
{
    m_sim->send(QStringLiteral("onair2 on"));
    const QString onAir = QStringLiteral("/kavrel/studio-b/onair/2 i 1");
    // The gateway may read the lamp a moment after the simulator sent it.
    QStringList answer;
    const QDeadlineTimer deadline(5000);
    while (!answer.contains(onAir) && !deadline.hasExpired()) {
        Sender sender;
        sender.send(m_watch, message("state"));
        answer = sender.waitFor(onAir, 500);
    }
    QVERIFY2(answer.contains(onAir), qPrintable(answer.join(QLatin1Char('\n'))));
    QVERIFY2(answer.contains(QStringLiteral("/kavrel/studio-b/link s \"linked\"")), qPrintable(answer.join(QLatin1Char('\n'))));

    // Asked twice at once, one sender hears one answer.
    Sender twice(QStringLiteral("127.0.0.6"));
    twice.send(m_watch, message("state"));
    twice.send(m_watch, message("state"));
    const QStringList both = twice.received(500);
    QCOMPARE(both.count(onAir), 1);
}

void TestOscInput::repeatSendsTheStateAgain()
{
    const QString link = QStringLiteral("/kavrel/studio-b/link s \"linked\"");
    // The link's state was sent once as it changed; each second it comes again.
    int seen = 0;
    const QDeadlineTimer deadline(10000);
    while (seen < 3 && !deadline.hasExpired()) {
        while (m_repeats.hasPendingDatagrams())
            seen += OscWire::text(m_repeats.receiveDatagram().data()) == link ? 1 : 0;
        QTest::qWait(20);
    }
    QVERIFY2(seen >= 3, qPrintable(QString::number(seen)));

    // A fader started and stopped: its stop is repeated, its start is not
    // (a surface would see the fader start again each round).
    m_sim->send(QStringLiteral("start 12"));
    m_sim->send(QStringLiteral("stop 12"));
    const QString start = QStringLiteral("/kavrel/studio-b/channel/12/start");
    const QString stop = QStringLiteral("/kavrel/studio-b/channel/12/stop");
    QStringList after; // from the stop on
    const QDeadlineTimer until(10000);
    while (after.count(stop) < 3 && !until.hasExpired()) {
        while (m_repeats.hasPendingDatagrams()) {
            const QString text = OscWire::text(m_repeats.receiveDatagram().data());
            if (text == stop || !after.isEmpty())
                after << text;
        }
        QTest::qWait(20);
    }
    QVERIFY2(after.count(stop) >= 3, qPrintable(after.join(QLatin1Char('\n'))));
    QCOMPARE(after.count(start), 0);
}

// A surface that restarts without repeat_s asks /state and lights every
// button repeat_s would: the same messages, in the same order (a round of
// repeat_s starts with the link's).
void TestOscInput::stateAnswersWhatRepeatSends()
{
    for (const char *line : {"onair1 on", "mute studio on", "card on", "start 7", "telco connect 2 on"})
        m_sim->send(QLatin1String(line));
    const QString telco = QStringLiteral("/kavrel/studio-b/telco/2/connect i 1");
    QStringList answer;
    const QDeadlineTimer deadline(5000);
    while (!answer.contains(telco) && !deadline.hasExpired()) {
        Sender sender(QStringLiteral("127.0.0.3"));
        sender.send(m_watch, message("state"));
        sender.waitFor(telco, 300);
        answer = sender.received(100);
    }
    QVERIFY2(answer.contains(telco), qPrintable(answer.join(QLatin1Char('\n'))));

    const QString link = QStringLiteral("/kavrel/studio-b/link s \"linked\"");
    QStringList round;
    int links = 0;
    while (m_repeats.hasPendingDatagrams())
        m_repeats.receiveDatagram();
    const QDeadlineTimer until(5000);
    while (links < 2 && !until.hasExpired()) {
        while (links < 2 && m_repeats.hasPendingDatagrams()) {
            const QString text = OscWire::text(m_repeats.receiveDatagram().data());
            links += text == link ? 1 : 0;
            if (links == 1)
                round << text;
        }
        QTest::qWait(20);
    }
    QCOMPARE(links, 2);
    QCOMPARE(answer, round);
    for (const char *expected : {"/kavrel/studio-b/onair/1 i 1", "/kavrel/studio-b/mute/studio i 1",
                                 "/kavrel/studio-b/card i 1", "/kavrel/studio-b/channel/7/start",
                                 "/kavrel/studio-b/channel/any i 1", "/kavrel/studio-b/telco/any/connect i 1"})
        QVERIFY2(answer.contains(QLatin1String(expected)), expected);
}

// The answer is several times the request: one per address in the
// interval, whatever port the sender asks from.
void TestOscInput::stateAnswerLimitedPerAddressNotPort()
{
    const QString link = QStringLiteral("/kavrel/studio-b/link s \"linked\"");
    Sender first(QStringLiteral("127.0.0.4"));
    Sender samePlace(QStringLiteral("127.0.0.4"));
    Sender elsewhere(QStringLiteral("127.0.0.5"));
    QVERIFY(first.isValid() && samePlace.isValid() && elsewhere.isValid());
    first.send(m_watch, message("state"));
    QVERIFY(first.waitFor(link).contains(link));
    samePlace.send(m_watch, message("state"));
    elsewhere.send(m_watch, message("state"));
    QVERIFY(elsewhere.waitFor(link).contains(link));
    QCOMPARE(samePlace.received(100), QStringList());
}

void TestOscInput::reloadKeepsInputsAndSkipsATakenPort()
{
    ConsoleSim sim;
    QVERIFY2(sim.start(), qPrintable(sim.errorText()));
    QUdpSocket taken;
    QVERIFY(taken.bind(QHostAddress::LocalHost, 0));
    const quint16 first = freeLocalPort();
    const QString path = m_dir.filePath(QStringLiteral("reload.json"));
    const QByteArray one = QStringLiteral(R"({"name": "studio-b", "outputs": [], "inputs": [
        {"type": "osc", "port": %1, "role": "operate"}]})").arg(first).toUtf8();
    QVERIFY(writeFile(path, one));
    GatewayProcess gateway;
    QVERIFY2(gateway.start({QStringLiteral("--port"), sim.devicePath(), QStringLiteral("--outputs"), path}),
             qPrintable(gateway.errorText()));
    QVERIFY2(gateway.waitForText(QStringLiteral("link: linked")), qPrintable(gateway.log()));

    // The kept input and a new one on a port that is taken: the first still runs.
    QVERIFY(writeFile(path, QStringLiteral(R"({"name": "studio-b", "outputs": [], "inputs": [
        {"type": "osc", "port": %1, "role": "operate"}, {"type": "osc", "port": %2}]})")
                                .arg(first).arg(taken.localPort()).toUtf8()));
    QVERIFY(gateway.signal(SIGHUP));
    QVERIFY2(gateway.waitForText(QStringLiteral("input osc 127.0.0.1:%1: cannot listen").arg(taken.localPort())),
             qPrintable(gateway.log()));
    QVERIFY2(gateway.waitForText(QStringLiteral("reload: ")), qPrintable(gateway.log()));
    QCOMPARE(gateway.log().count(QStringLiteral("input osc 127.0.0.1:%1: listening").arg(first)), 1);
    // The day's log may hold an earlier run's lines: only this run's count.
    QFile day(QDir(EventLog::defaultFolder())
                  .filePath(QStringLiteral("events-%1.csv").arg(QDate::currentDate().toString(Qt::ISODate))));
    const qint64 earlier = day.exists() ? day.size() : 0;
    Sender sender;
    sender.send(first, message("timer/pause"));
    sender.send(first, message("timer/start"));
    QVERIFY2(sim.waitForLog(QStringLiteral("<- 90 00 00")), qPrintable(sim.log().join(QLatin1Char('\n'))));
    gateway.stop();

    // Both in the event log, as the server's clients' commands are.
    QVERIFY2(day.open(QIODevice::ReadOnly), qPrintable(day.fileName()));
    QVERIFY(day.seek(earlier));
    const QString log = QString::fromUtf8(day.readAll());
    QVERIFY2(log.contains(QStringLiteral("osc 127.0.0.1:%1: timer_start").arg(sender.port())), qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral("osc 127.0.0.1:%1: /kavrel/studio-b/timer/pause: refused: unknown command path")
                              .arg(sender.port())), qPrintable(log));
}

QTEST_GUILESS_MAIN(TestOscInput)
#include "tst_oscinput.moc"
