// The gateway watched by Prometheus, on 127.0.0.1, the console played on a
// pseudo-terminal, eight udp outputs and 64 WebSocket clients attached:
// - metrics_scrape_ms_p99: GET /metrics to its last byte, 200 scrapes
//   one after the other;
// - udp_out_latency_us_p99_scraped: a lamp frame on the line to its
//   datagram at a receiver, while /metrics is scraped every second, beside
//   udp_out_latency_us_p99_unscraped, the same without scrapes.

#include "benchfigures.h"
#include "gatewayprocess.h"
#include "ptypair.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>
#include <QWebSocket>

#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <vector>

namespace {

constexpr int Outputs = 8;
constexpr int Clients = 64;
constexpr int Scrapes = 200;
constexpr int Lamps = 300;

// One GET on a connection of its own, read to the end; its time in ms, or
// -1 when it failed.
double scrape(quint16 port)
{
    QElapsedTimer clock;
    clock.start();
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(2000))
        return -1;
    socket.write("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QByteArray answer;
    while (socket.state() == QAbstractSocket::ConnectedState || socket.bytesAvailable() > 0) {
        if (!socket.waitForReadyRead(2000) && socket.state() == QAbstractSocket::ConnectedState)
            return -1;
        answer += socket.readAll();
    }
    if (!answer.startsWith("HTTP/1.1 200") || !answer.contains("kavrel_output_state"))
        return -1;
    return double(clock.nsecsElapsed()) / 1e6;
}

// Lamp frames one at a time, each waited for at the receiver; the p99 in µs.
double lampLatency(PtyPair &console, QUdpSocket &receiver, bool scraped, quint16 port)
{
    QTimer scrapes;
    scrapes.setInterval(1000);
    QObject::connect(&scrapes, &QTimer::timeout, [port] { scrape(port); });
    if (scraped)
        scrapes.start();
    std::vector<double> samples;
    for (int i = 0; i < Lamps; ++i) {
        while (receiver.hasPendingDatagrams())
            receiver.receiveDatagram();
        QElapsedTimer clock;
        clock.start();
        console.write(QByteArray::fromHex(i % 2 ? "840000" : "840001"));
        // Eight outputs, one receiver: the first datagram is the light.
        while (!receiver.hasPendingDatagrams() && clock.elapsed() < 2000)
            receiver.waitForReadyRead(5);
        if (receiver.hasPendingDatagrams())
            samples.push_back(double(clock.nsecsElapsed()) / 1e3);
        // Let the other seven and any scrape finish before the next lamp.
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 20)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return BenchFigures::percentile(samples, 0.99);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    BenchFigures::keepStateIn(dir);

    PtyPair console;
    console.closeSlave();
    ::fcntl(console.masterFd(), F_SETFD, FD_CLOEXEC);
    QUdpSocket receiver;
    receiver.bind(QHostAddress::LocalHost, 0);

    QByteArray outputs = "{\"outputs\": [";
    for (int i = 0; i < Outputs; ++i)
        outputs += QStringLiteral("%1{\"type\": \"udp\", \"host\": \"127.0.0.1\", \"port\": %2, \"rules\": "
                                  "[{\"event\": \"onair1\", \"text\": \"AIR:{state}\"}]}")
                       .arg(i ? QStringLiteral(",") : QString())
                       .arg(receiver.localPort())
                       .toUtf8();
    outputs += "]}";
    const QString outputsPath = dir.filePath(QStringLiteral("outputs.json"));
    QFile file(outputsPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(outputs) != outputs.size())
        return 1;
    file.close();

    const quint16 port = freeLocalPort();
    GatewayProcess gateway;
    if (!gateway.start({QStringLiteral("--port"), console.slavePath(), QStringLiteral("--outputs"), outputsPath,
                        QStringLiteral("--listen"), QStringLiteral("127.0.0.1:%1").arg(port),
                        QStringLiteral("--max-clients"), QString::number(Clients + 8)})
        || !gateway.waitForText(QStringLiteral("link: linked"))) {
        std::fprintf(stderr, "bench-metrics: no gateway: %s\n", qPrintable(gateway.log()));
        return 1;
    }

    std::vector<std::unique_ptr<QWebSocket>> clients;
    int open = 0;
    for (int i = 0; i < Clients; ++i) {
        auto socket = std::make_unique<QWebSocket>();
        QObject::connect(socket.get(), &QWebSocket::connected, [&open] { ++open; });
        socket->open(QUrl(QStringLiteral("ws://127.0.0.1:%1/v1/console").arg(port)));
        clients.push_back(std::move(socket));
    }
    QElapsedTimer wait;
    wait.start();
    while (open < Clients && wait.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (open < Clients) {
        std::fprintf(stderr, "bench-metrics: %d of %d clients attached\n", open, Clients);
        return 1;
    }

    std::vector<double> scrapes;
    for (int i = 0; i < Scrapes; ++i) {
        const double ms = scrape(port);
        if (ms < 0) {
            std::fprintf(stderr, "bench-metrics: a scrape failed\n");
            return 1;
        }
        scrapes.push_back(ms);
        QCoreApplication::processEvents();
    }

    const double unscraped = lampLatency(console, receiver, false, port);
    const double scraped = lampLatency(console, receiver, true, port);
    std::printf("metrics_scrape_ms_p99=%.2f\n", BenchFigures::percentile(scrapes, 0.99));
    std::printf("udp_out_latency_us_p99_unscraped=%.0f\n", unscraped);
    std::printf("udp_out_latency_us_p99_scraped=%.0f\n", scraped);
    return 0;
}
