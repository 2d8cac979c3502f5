// The gateway's doors under attack on 127.0.0.1, the console not there
// (nothing of the link is measured):
// - ping_flood_rss_growth_mb: a client that sends pings as fast as it can
//   for 10 s and never reads their pongs; the peak of the gateway's
//   resident memory (VmHWM) over its figure before.
// - refused_flood_log_bytes_per_s: a client sending commands as fast as
//   the gateway answers them for 10 s, each refused (the console is not
//   linked); the event log's growth per second.

#include "peerprocess.h"
#include "rawwebsocket.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QWebSocket>

#include <cstdio>

namespace {

constexpr int Seconds = 10;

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

quint16 freePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

qint64 folderBytes(const QString &folder)
{
    qint64 total = 0;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        total += QFileInfo(it.next()).size();
    return total;
}

// A gateway serving on port, its console a device that is not there.
bool startGateway(PeerProcess &gateway, const QTemporaryDir &dir, quint16 port)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_STATE_HOME"), dir.filePath(QStringLiteral("state")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
    gateway.process().setProcessEnvironment(env);
    return gateway.start(QStringLiteral(KAVREL_GATEWAY),
                         {QStringLiteral("--port"), dir.filePath(QStringLiteral("no-console")), QStringLiteral("--name"),
                          QStringLiteral("attack"), QStringLiteral("--listen"),
                          QStringLiteral("127.0.0.1:%1").arg(port)})
        && gateway.waitForText(QStringLiteral("listening on"));
}

double pingFlood()
{
    QTemporaryDir dir;
    const quint16 port = freePort();
    PeerProcess gateway;
    if (!startGateway(gateway, dir, port))
        return -1;
    QTest::qWait(500);
    const qint64 before = statusKb(gateway.pid(), "VmRSS");
    QByteArray pings;
    const QByteArray ping = maskedFrame(0x9, QByteArray(125, 'p'));
    while (pings.size() < 256 * 1024)
        pings += ping;
    QElapsedTimer clock;
    clock.start();
    int connections = 0;
    // A client that is cut off is replaced at once, for the whole time.
    while (!clock.hasExpired(Seconds * 1000)) {
        RawWebSocket flood;
        if (!flood.open(port))
            break;
        ++connections;
        while (!clock.hasExpired(Seconds * 1000) && flood.send(pings) && !flood.isCut())
            QCoreApplication::processEvents();
    }
    const qint64 peak = statusKb(gateway.pid(), "VmHWM");
    std::printf("# ping flood: %d connection(s) in %d s\n", connections, Seconds);
    gateway.stop();
    return before > 0 && peak > 0 ? double(peak - before) / 1024.0 : -1;
}

double refusedFlood()
{
    QTemporaryDir dir;
    const quint16 port = freePort();
    PeerProcess gateway;
    if (!startGateway(gateway, dir, port))
        return -1;
    QWebSocket client;
    int answered = 0;
    QObject::connect(&client, &QWebSocket::textMessageReceived, [&answered](const QString &text) {
        if (text.contains(QLatin1String("\"result\"")))
            ++answered;
    });
    client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/v1/console").arg(port)));
    if (!QTest::qWaitFor([&] { return client.state() == QAbstractSocket::ConnectedState; }, 5000))
        return -1;
    QTest::qWait(500);
    const QString logFolder = dir.filePath(QStringLiteral("state"));
    const qint64 before = folderBytes(logFolder);
    QElapsedTimer clock;
    clock.start();
    int sent = 0;
    while (!clock.hasExpired(Seconds * 1000)) {
        // Keep a few hundred waiting: as fast as the gateway answers.
        while (sent - answered < 500)
            client.sendTextMessage(QString::fromUtf8(
                QJsonDocument(QJsonObject{{QStringLiteral("command"), QStringLiteral("timer_start")},
                                          {QStringLiteral("id"), ++sent}})
                    .toJson(QJsonDocument::Compact)));
        QTest::qWait(1);
    }
    const double elapsed = double(clock.elapsed()) / 1000.0;
    QTest::qWait(1500); // the last summary
    gateway.stop();     // the event log written out
    const qint64 grown = folderBytes(logFolder) - before;
    std::printf("# refused flood: %d commands answered in %.1f s, the event log grew %lld bytes\n", answered, elapsed,
                static_cast<long long>(grown));
    return double(grown) / elapsed;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const double growth = pingFlood();
    const double logRate = refusedFlood();
    if (growth < 0 || logRate < 0) {
        std::fprintf(stderr, "bench-attack: a run did not complete\n");
        return 1;
    }
    std::printf("ping_flood_rss_growth_mb=%.1f\n", growth);
    std::printf("refused_flood_log_bytes_per_s=%.0f\n", logRate);
    return 0;
}
