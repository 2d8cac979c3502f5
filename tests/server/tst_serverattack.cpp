// The server's doors under attack, each against a real gateway on
// 127.0.0.1: a ping flood from a client that never reads, unsolicited
// pongs from a silent one, a lock-out that connections opened earlier or a
// watch sign-in in between cannot get round, a watch token's reads that
// must not crowd out an operator's change, and a flood of refused commands
// that must not fill the event log.

#include "rawwebsocket.h"
#include "serverfixture.h"

#include "eventlog.h"

#include <QDate>
#include <QDir>


namespace {

const QByteArray OperateToken = "operate-token-0123456789";
const QByteArray WatchToken = "watch-token-0123456789";

QString refusal(TestClient &client)
{
    const std::optional<QJsonObject> refused = client.waitForType(QStringLiteral("refused"));
    return refused ? refused->value(QLatin1String("reason")).toString() : QString();
}

// A kernel figure of the gateway in kB ("VmRSS", "VmHWM": the peak).
qint64 statusKb(qint64 pid, const QByteArray &field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').first().toLongLong();
    return -1;
}

QJsonObject command(const QString &name, int id)
{
    return {{QStringLiteral("command"), name}, {QStringLiteral("id"), id}};
}

} // namespace

class TestServerAttack final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void pingFloodIsCutOff_data();
    void pingFloodIsCutOff();
    void unsolicitedPongsDoNotKeepAClient();
    void connectionsOpenedBeforeTheLockOutAreRefused();
    void watchSignInForgetsNoFailure();
    void watchReadsLeaveRoomForTheOperator();
    void refusedFloodIsSummarised();

private:
    QTemporaryDir m_state;
};

void TestServerAttack::initTestCase()
{
    // An event log of this program's own, so its growth is what is measured.
    QVERIFY(m_state.isValid());
    qputenv("XDG_STATE_HOME", QFile::encodeName(m_state.path()));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_state.path()));
}

void TestServerAttack::pingFloodIsCutOff_data()
{
    QTest::addColumn<bool>("withAccess");
    QTest::addColumn<QByteArray>("authorization");
    QTest::newRow("loopback, no access file") << false << QByteArray();
    QTest::newRow("during the sign-in window") << true << QByteArray();
    QTest::newRow("signed in with a watch token") << true << QByteArray("Bearer " + WatchToken);
}

// Pongs for pings the peer never reads: the gateway's memory stays within
// 20 MB of where it was, and the peer is cut off.
void TestServerAttack::pingFloodIsCutOff()
{
    QFETCH(bool, withAccess);
    QFETCH(QByteArray, authorization);
    ServedConsole served;
    QStringList extra;
    if (withAccess)
        extra << QStringLiteral("--access")
              << served.writeAccess({{"desk-2", "operate", OperateToken}, {"wall", "watch", WatchToken}});
    QVERIFY2(served.start(extra), qPrintable(served.errorText()));
    const qint64 pid = served.gateway().process().processId();
    const qint64 before = statusKb(pid, "VmRSS");
    QVERIFY(before > 0);

    RawWebSocket flood;
    QVERIFY(flood.open(served.port(), authorization));
    QByteArray pings;
    const QByteArray ping = maskedFrame(0x9, QByteArray(125, 'p'));
    while (pings.size() < 256 * 1024)
        pings += ping;
    // Up to 8 s of pings as fast as the gateway takes them (on two busy
    // cores some megabytes a second): cut off well within that.
    bool cut = false;
    const bool ended = QTest::qWaitFor([&] {
        for (int i = 0; i < 8 && !cut; ++i)
            cut = !flood.send(pings);
        return cut || flood.isCut();
    }, 8000);
    const qint64 peakGrowthMb = (statusKb(pid, "VmHWM") - before) / 1024;
    QVERIFY2(peakGrowthMb <= 20, qPrintable(QStringLiteral("peak growth %1 MB").arg(peakGrowthMb)));
    QVERIFY2(ended, qPrintable(QStringLiteral("not cut off after %1 bytes of pings").arg(flood.sentBytes())));
    QVERIFY2(served.gateway().waitForText(QStringLiteral("sends without reading; cut off")), qPrintable(served.gateway().log()));

    // The gateway serves on.
    TestClient client;
    client.open(served.url(), withAccess ? OperateToken : QByteArray());
    QVERIFY(client.waitForType(QStringLiteral("snapshot")));
}

// A peer that answers no ping but sends a pong of its own every 5 s is
// silent all the same and closed. Takes up to 40 s: the gateway pings every
// 10 s and waits 30 s of silence, figures a test cannot shorten.
void TestServerAttack::unsolicitedPongsDoNotKeepAClient()
{
    ServedConsole served;
    QVERIFY2(served.start(), qPrintable(served.errorText()));
    RawWebSocket peer;
    QVERIFY(peer.open(served.port()));
    const QByteArray pong = maskedFrame(0xA, "not an answer");
    QElapsedTimer sincePong;
    sincePong.start();
    QVERIFY(peer.send(pong));
    const bool closed = QTest::qWaitFor([&] {
        if (sincePong.hasExpired(5000)) {
            if (!peer.send(pong))
                return true;
            sincePong.restart();
        }
        return peer.isCut();
    }, 45000);
    QVERIFY2(closed, qPrintable(served.gateway().log()));
}

// Connections opened before the lock-out keep no guesses: once the fifth
// wrong token locks the address, each of them is refused, the right token
// included.
void TestServerAttack::connectionsOpenedBeforeTheLockOutAreRefused()
{
    ServedConsole served;
    const QString access = served.writeAccess({{"desk-2", "operate", OperateToken}});
    QVERIFY2(served.start({QStringLiteral("--access"), access}), qPrintable(served.errorText()));
    std::vector<std::unique_ptr<TestClient>> waiting;
    for (int i = 0; i < 7; ++i) {
        waiting.push_back(std::make_unique<TestClient>());
        waiting.back()->open(served.url());
    }
    QVERIFY(QTest::qWaitFor([&] {
        return std::all_of(waiting.cbegin(), waiting.cend(), [](const auto &c) { return c->socket().isValid(); });
    }, 5000));
    for (int i = 0; i < 5; ++i)
        waiting[size_t(i)]->send({{QStringLiteral("command"), QStringLiteral("auth")},
                                  {QStringLiteral("token"), QStringLiteral("wrong-%1").arg(i)}});
    // The sixth never sent anything: refused as the address locks.
    QVERIFY(refusal(*waiting[5]).startsWith(QLatin1String("too many failed sign-ins from 127.0.0.1")));
    QVERIFY(waiting[5]->waitForClose());
    QCOMPARE(waiting[5]->closeCode(), 1008);
    // The seventh tries the right token in time: refused all the same.
    if (!waiting[6]->isClosed())
        waiting[6]->send({{QStringLiteral("command"), QStringLiteral("auth")},
                          {QStringLiteral("token"), QString::fromUtf8(OperateToken)}});
    QVERIFY(refusal(*waiting[6]).startsWith(QLatin1String("too many failed sign-ins")));
    QVERIFY(!waiting[6]->waitForType(QStringLiteral("hello"), 200));
}

// A right watch token between wrong operate guesses forgets none of them.
void TestServerAttack::watchSignInForgetsNoFailure()
{
    ServedConsole served;
    const QString access = served.writeAccess({{"desk-2", "operate", OperateToken}, {"wall", "watch", WatchToken}});
    QVERIFY2(served.start({QStringLiteral("--access"), access}), qPrintable(served.errorText()));
    for (int attempt = 1; attempt <= 5; ++attempt) {
        TestClient watch;
        watch.open(served.url(), WatchToken);
        QVERIFY2(watch.waitForType(QStringLiteral("hello")), qPrintable(served.gateway().log()));
        TestClient guess;
        guess.open(served.url(), "wrong-" + QByteArray::number(attempt));
        QCOMPARE(refusal(guess), QStringLiteral("unknown token"));
    }
    TestClient good;
    good.open(served.url(), OperateToken);
    QVERIFY(refusal(good).startsWith(QLatin1String("too many failed sign-ins from 127.0.0.1")));
}

// Twenty watch clients keeping sixteen whole-setup reads waiting each
// cannot keep an operator's change out of the queue or behind them all.
void TestServerAttack::watchReadsLeaveRoomForTheOperator()
{
    ServedConsole served;
    const QString access = served.writeAccess({{"desk-2", "operate", OperateToken}, {"wall", "watch", WatchToken}});
    QVERIFY2(served.start({QStringLiteral("--access"), access}), qPrintable(served.errorText()));
    std::vector<std::unique_ptr<TestClient>> watchers;
    for (int i = 0; i < 20; ++i) {
        watchers.push_back(served.attach(WatchToken));
        QVERIFY(watchers.back());
    }
    std::unique_ptr<TestClient> operatorClient = served.attach(OperateToken);
    QVERIFY(operatorClient);
    for (auto &watcher : watchers)
        for (int id = 1; id <= 16; ++id)
            watcher->send(command(QStringLiteral("read_setup"), id));
    // Some reads are refused for want of room: the queue is full for them.
    QVERIFY(QTest::qWaitFor([&] {
        for (auto &watcher : watchers)
            for (const QJsonObject &m : watcher->messages())
                if (m.value(QLatin1String("error")).toString().startsWith(QLatin1String("too many commands waiting")))
                    return true;
        return false;
    }, 5000));
    operatorClient->send(command(QStringLiteral("timer_start"), 99));
    // Taken at once and run after at most the read under way: one read
    // of a whole console takes about 0.1 s on the line.
    const std::optional<QJsonObject> result = operatorClient->waitForResult(99, 3000);
    QVERIFY2(result, "no result within 3 s");
    QVERIFY2(!result->contains(QLatin1String("error")) || result->value(QLatin1String("error")).isNull(),
             qPrintable(result->value(QLatin1String("error")).toString()));
}

// Thousands of refused commands a second from one client leave a line and
// then one summary a second in the event log, not a line each.
void TestServerAttack::refusedFloodIsSummarised()
{
    ServedConsole served;
    const QString access = served.writeAccess({{"wall", "watch", WatchToken}});
    QVERIFY2(served.start({QStringLiteral("--access"), access}), qPrintable(served.errorText()));
    std::unique_ptr<TestClient> wall = served.attach(WatchToken);
    QVERIFY(wall);
    QFile day(QDir(EventLog::defaultFolder())
                  .filePath(QStringLiteral("events-%1.csv").arg(QDate::currentDate().toString(Qt::ISODate))));
    const auto refusedLines = [&] {
        if (!day.open(QIODevice::ReadOnly))
            return qsizetype(0);
        const QByteArray text = day.readAll();
        day.close();
        qsizetype count = 0;
        for (const QByteArray &line : text.split('\n'))
            if (line.contains("wall at 127.0.0.1") && line.contains("refused"))
                ++count;
        return count;
    };
    const qsizetype before = refusedLines();
    QElapsedTimer flood;
    flood.start();
    int sent = 0;
    // As fast as the gateway takes them, for up to 3 s, and never so many
    // that their answers pass what a client may leave unread (512 KiB): a
    // slow build (the sanitizers) reads them late.
    while (!flood.hasExpired(3000) && sent < 3000) {
        for (int i = 0; i < 100; ++i)
            wall->send(command(QStringLiteral("timer_start"), ++sent));
        QTest::qWait(5);
    }
    QVERIFY(wall->waitForResult(sent, 60000));
    QVERIFY(sent > 1000);
    // The last summary is written within a second of the flood's end.
    QVERIFY(QTest::qWaitFor([&] {
        if (!day.open(QIODevice::ReadOnly))
            return false;
        const QByteArray text = day.readAll();
        const bool summarised = text.contains("refused: this token may only watch (and ")
            && text.contains(" more like it in the last second)");
        day.close();
        return summarised;
    }, 5000));
    QTest::qWait(1500); // a summary still due would be written by now
    const qsizetype lines = refusedLines() - before;
    // One line, then at most one a second for as long as the replies took.
    QVERIFY2(lines >= 2 && lines <= 2 + flood.elapsed() / 1000,
             qPrintable(QStringLiteral("%1 lines for %2 refusals in %3 ms").arg(lines).arg(sent).arg(flood.elapsed())));
}

QTEST_MAIN(TestServerAttack)
#include "tst_serverattack.moc"
