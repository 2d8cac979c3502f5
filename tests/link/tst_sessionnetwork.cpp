// The session through a real serial server: ser2net on 127.0.0.1 in front of
// the simulator's pseudo-terminal, in raw TCP and in Telnet RFC 2217 mode;
// and the link coming back after the cable, the server or the whole target
// was gone.

#include "consolesim.h"
#include "linkedsession.h"
#include "ser2net.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Every option byte a frame body can carry above 0x7F, and more.
QByteArray highOptions()
{
    QByteArray options;
    for (int i = 0; i < 29; ++i)
        options.append(char(i < 15 ? 0xF1 + i : i));
    return options;
}

bool waitForState(ConsoleSession &session, ConsoleSession::State state, int timeoutMs = 10000)
{
    return QTest::qWaitFor([&] { return session.state() == state; }, timeoutMs);
}

// The simulator's log holds "<- B5 00 00" once per link made to it.
int requestsSeen(ConsoleSim &sim)
{
    return int(sim.log().filter(QStringLiteral("<- B5 00 00")).size());
}

} // namespace

class TestSessionNetwork final : public QObject
{
    Q_OBJECT

private slots:
    void byteExactThroughTheServer_data();
    void byteExactThroughTheServer();
    void serverRestartRelinks_data();
    void serverRestartRelinks();
    void refusedTargetIsTriedUntilItAccepts();
    void consoleMadeAgainAtItsLinkRelinks();
};

void TestSessionNetwork::byteExactThroughTheServer_data()
{
    QTest::addColumn<int>("mode");
    QTest::newRow("raw tcp") << int(Ser2Net::Mode::Raw);
    QTest::newRow("rfc2217") << int(Ser2Net::Mode::Rfc2217);
}

void TestSessionNetwork::byteExactThroughTheServer()
{
    QFETCH(int, mode);
    // An id with 0xFF in it: Telnet's IAC, which must travel doubled.
    const QString id = QStringLiteral("Desk \u00FF\u00F1 net");
    ConsoleSim sim({QStringLiteral("--types"), QStringLiteral("1,1,2,0,1,1,1,1,1,1,1,1,1,1,1,255"),
                    QStringLiteral("--id"), id});
    QVERIFY2(sim.start(), qPrintable(sim.errorText()));
    Ser2Net server(Ser2Net::Mode(mode), sim.devicePath());
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));

    ConsoleSession session;
    SessionWatch watch(session);
    session.setReconnect(false);
    QVERIFY(session.start(server.target()));
    QVERIFY(watch.waitForLines(3, 10000));
    // The start exchange, as the console saw it and as the session heard it.
    QVERIFY(sim.waitForLog(QStringLiteral("<- B5 00 00")));
    QVERIFY(sim.waitForLog(QStringLiteral("<- B4 00 00")));
    QVERIFY(sim.waitForLog(QStringLiteral("<- BA 00 00")));
    const QStringList before = sim.dump();
    QVERIFY(before.filter(QStringLiteral("master ")).size() == 1);
    QCOMPARE(watch.recorder.lines.mid(0, 3),
             (QStringList{"config 01 01 02 00 01 01 01 01 01 01 01 01 01 01 01 FF",
                          "masterSetup " + before.filter(QStringLiteral("master ")).first().mid(7),
                          "idString " + id}));
    QCOMPARE(*session.snapshot().idText, id.toLatin1());

    // A module setup with bytes 0xF1..0xFF out and back.
    QByteArray record = QByteArray::fromHex("9304") + highOptions();
    QVERIFY(session.setModuleSetup(record));
    QVERIFY(session.requestModuleSetup(5));
    QVERIFY(watch.waitForLines(4, 10000));
    QCOMPARE(watch.recorder.lines.at(3), "moduleSetup 05 " + NotificationRecorder::hex(highOptions()));
    const QStringList dump = sim.dump();
    QVERIFY2(dump.contains("module 5 " + NotificationRecorder::hex(highOptions())), qPrintable(dump.join('\n')));
    session.stop();
}

void TestSessionNetwork::serverRestartRelinks_data()
{
    byteExactThroughTheServer_data();
}

void TestSessionNetwork::serverRestartRelinks()
{
    QFETCH(int, mode);
    ConsoleSim sim;
    QVERIFY2(sim.start(), qPrintable(sim.errorText()));
    Ser2Net server(Ser2Net::Mode(mode), sim.devicePath());
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));

    ConsoleSession session;
    SessionWatch watch(session);
    QVERIFY(session.start(server.target()));
    QVERIFY(watch.waitForLines(3, 10000));
    QCOMPARE(requestsSeen(sim), 1);

    server.stop();
    QVERIFY(waitForState(session, ConsoleSession::State::Reconnecting));
    QVERIFY2(session.statusText().contains(QStringLiteral("; reconnecting (attempt 1)")),
             qPrintable(session.statusText()));
    QTest::qWait(700);
    QVERIFY2(server.start(&error), qPrintable(error));
    QVERIFY(waitForState(session, ConsoleSession::State::Linked));
    // A new link asks again, and the console's answers rebuild what is known.
    QVERIFY(QTest::qWaitFor([&] { return requestsSeen(sim) == 2; }, 10000));
    QVERIFY(QTest::qWaitFor([&] { return session.snapshot().moduleTypes.has_value(); }, 10000));
    QVERIFY(watch.states.filter(QStringLiteral("Reconnecting")).size() >= 1);
    QCOMPARE(watch.states.last(), QStringLiteral("Linked"));
}

// A service started before its serial server: refused at first, then the
// server comes up on that port and the link is made.
void TestSessionNetwork::refusedTargetIsTriedUntilItAccepts()
{
    ConsoleSim sim;
    QVERIFY2(sim.start(), qPrintable(sim.errorText()));
    Ser2Net server(Ser2Net::Mode::Raw, sim.devicePath());
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    server.stop(); // the port is known now, and nothing listens on it

    ConsoleSession session;
    SessionWatch watch(session);
    session.setRetryFirstOpen(true);
    QVERIFY(session.start(server.target()));
    QVERIFY(waitForState(session, ConsoleSession::State::Reconnecting));
    QVERIFY2(session.statusText().contains(QStringLiteral("connection refused; reconnecting")),
             qPrintable(session.statusText()));
    QVERIFY2(server.start(&error), qPrintable(error));
    QVERIFY(waitForState(session, ConsoleSession::State::Linked));
    QVERIFY(QTest::qWaitFor([&] { return requestsSeen(sim) == 1; }, 10000));
}

// The cable pulled and put back: the simulator ends, and a new one makes
// its pseudo-terminal at the same link.
void TestSessionNetwork::consoleMadeAgainAtItsLinkRelinks()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("console"));
    auto sim = std::make_unique<ConsoleSim>(QStringList{QStringLiteral("--link"), link});
    QVERIFY2(sim->start(), qPrintable(sim->errorText()));

    ConsoleSession session;
    SessionWatch watch(session);
    QVERIFY(session.start(link));
    QVERIFY(watch.waitForLines(3, 10000));
    QCOMPARE(sim->stop(), 0);
    QVERIFY(waitForState(session, ConsoleSession::State::Reconnecting));
    QVERIFY2(session.statusText().startsWith(QStringLiteral("Communication: lost ") + link),
             qPrintable(session.statusText()));
    QVERIFY(!session.snapshot().moduleTypes);

    QTest::qWait(300);
    sim = std::make_unique<ConsoleSim>(QStringList{QStringLiteral("--link"), link});
    QVERIFY2(sim->start(), qPrintable(sim->errorText()));
    QVERIFY(waitForState(session, ConsoleSession::State::Linked));
    QVERIFY(QTest::qWaitFor([&] { return requestsSeen(*sim) == 1; }, 10000));
    QVERIFY(QTest::qWaitFor([&] { return session.snapshot().idText.has_value(); }, 10000));
    // Stop while linked ends it at once, also the retrying.
    session.stop();
    QCOMPARE(session.state(), ConsoleSession::State::Idle);
}

QTEST_GUILESS_MAIN(TestSessionNetwork)
#include "tst_sessionnetwork.moc"
