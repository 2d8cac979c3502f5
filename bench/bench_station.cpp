// The station view under a busy station: 200 consoles retained on a real
// mosquitto, 50 lamp changes a second from a publisher process of its own,
// the window open (offscreen) with every row on screen. Figures: the
// window's process CPU over the run, and the time from a change's
// publication to the paint that shows it.
//
//     kavrel-bench-station                  the benchmark
//     kavrel-bench-station --publish PORT   the publisher it starts

#include "benchfigures.h"
#include "mqttbroker.h"
#include "processfigures.h"
#include "stationwindow.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QHash>
#include <QHeaderView>
#include <QProcess>
#include <QTableView>
#include <QTimer>

#include <mosquitto.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

namespace {

constexpr int Consoles = 200;
constexpr int ChangesPerSecond = 50;
constexpr int RunSeconds = 10;
const char *const Lamps[] = {"onair1", "onair2", "crm_mute", "studio_mute"};

qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

QByteArray deskName(int i)
{
    return QStringLiteral("desk-%1").arg(i, 3, 10, QLatin1Char('0')).toUtf8();
}

// The publisher: the consoles' retained state, "ready", then one lamp
// change every 20 ms, each as a line "console field value ns" after it
// went out.
int publish(quint16 port)
{
    mosquitto_lib_init();
    mosquitto *m = mosquitto_new(nullptr, true, nullptr);
    if (!m || mosquitto_connect(m, "127.0.0.1", port, 60) != MOSQ_ERR_SUCCESS || mosquitto_loop_start(m) != MOSQ_ERR_SUCCESS)
        return 1;
    auto send = [m](const QByteArray &desk, const char *field, const QByteArray &value) {
        const QByteArray topic = "kavrel/" + desk + "/state/" + field;
        mosquitto_publish(m, nullptr, topic.constData(), int(value.size()), value.constData(), 0, true);
    };
    std::vector<std::array<bool, 4>> lamps(Consoles);
    for (int i = 0; i < Consoles; ++i) {
        const QByteArray desk = deskName(i);
        send(desk, "link", "linked");
        send(desk, "id", "Desk " + QByteArray::number(i));
        for (const char *lamp : Lamps)
            send(desk, lamp, "off");
        send(desk, "server", "kavrel://10.1.0." + QByteArray::number(i % 250) + ":7411");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::printf("ready\n");
    std::fflush(stdout);
    std::mt19937 random(7);
    auto next = std::chrono::steady_clock::now();
    for (int n = 0; n < (RunSeconds + 2) * ChangesPerSecond; ++n) {
        next += std::chrono::milliseconds(1000 / ChangesPerSecond);
        std::this_thread::sleep_until(next);
        const int desk = int(random() % Consoles);
        const int lamp = int(random() % 4);
        const bool on = !lamps[size_t(desk)][size_t(lamp)];
        lamps[size_t(desk)][size_t(lamp)] = on;
        const qint64 at = nowNs();
        send(deskName(desk), Lamps[lamp], on ? "on" : "off");
        std::printf("%s %s %s %lld\n", deskName(desk).constData(), Lamps[lamp], on ? "on" : "off", static_cast<long long>(at));
        std::fflush(stdout);
    }
    mosquitto_disconnect(m);
    mosquitto_loop_stop(m, false);
    mosquitto_destroy(m);
    return 0;
}

struct Pending
{
    QString console;
    int column;
    int value;
    qint64 publishedNs;
};

// Watches the table's paints: a change counts as shown at the first paint
// after the model holds it.
class PaintWatch final : public QObject
{
public:
    PaintWatch(StationModel &model) : m_model(model) {}
    std::vector<Pending> pending;
    std::vector<double> samplesMs;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() != QEvent::Paint)
            return false;
        const qint64 now = nowNs();
        std::erase_if(pending, [&](const Pending &p) {
            const int row = m_model.rowOf(p.console);
            if (row < 0 || m_model.index(row, p.column).data(StationModel::LampRole).toInt() != p.value)
                return false;
            samplesMs.push_back(double(now - p.publishedNs) / 1e6);
            return true;
        });
        return false;
    }

private:
    StationModel &m_model;
};

void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc == 3 && qstrcmp(argv[1], "--publish") == 0)
        return publish(quint16(QByteArray(argv[2]).toUInt()));
    QApplication app(argc, argv);

    MosquittoBroker broker;
    if (!broker.start()) {
        std::fprintf(stderr, "bench: %s\n", qPrintable(broker.errorText()));
        return 1;
    }
    QProcess publisher;
    publisher.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    publisher.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--publish"), QString::number(broker.port())});
    if (!publisher.waitForStarted() || !publisher.waitForReadyRead(10000) || publisher.readLine().trimmed() != "ready") {
        std::fprintf(stderr, "bench: the publisher did not start\n");
        return 1;
    }

    StationFeed::Broker where;
    where.host = QStringLiteral("127.0.0.1");
    where.port = broker.port();
    StationWindow view(where);
    // Every row on screen, so every change is painted.
    view.resize(1000, Consoles * view.table()->verticalHeader()->defaultSectionSize() + 200);
    view.show();
    const QDeadlineTimer loaded(10000);
    while (view.model().rowCount() < Consoles && !loaded.hasExpired())
        runFor(10);
    if (view.model().rowCount() < Consoles) {
        std::fprintf(stderr, "bench: %d rows of %d\n", view.model().rowCount(), Consoles);
        return 1;
    }
    runFor(300);

    PaintWatch watch(view.model());
    view.table()->viewport()->installEventFilter(&watch);
    auto column = [](const QByteArray &field) {
        for (int i = 0; i < 4; ++i)
            if (field == Lamps[i])
                return StationModel::OnAir1 + i;
        return -1;
    };
    // Changes published while the view was loading are not counted: their
    // lines wait in the pipe, and the model has long shown them.
    const qint64 measureFrom = nowNs();
    QObject::connect(&publisher, &QProcess::readyReadStandardOutput, &publisher, [&] {
        while (publisher.canReadLine()) {
            const QList<QByteArray> parts = publisher.readLine().trimmed().split(' ');
            if (parts.size() != 4 || parts[3].toLongLong() < measureFrom)
                continue;
            // A newer change of the same lamp replaces the older one.
            std::erase_if(watch.pending, [&](const Pending &p) {
                return p.console == QString::fromUtf8(parts[0]) && p.column == column(parts[1]);
            });
            watch.pending.push_back({QString::fromUtf8(parts[0]), column(parts[1]), parts[2] == "on" ? 1 : 0,
                                     parts[3].toLongLong()});
        }
    });

    const double cpuBefore = ProcessFigures::cpuSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    runFor(RunSeconds * 1000);
    const double cpu = ProcessFigures::cpuSeconds() - cpuBefore;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();

    publisher.kill();
    publisher.waitForFinished(2000);
    std::fprintf(stderr, "bench: %zu changes shown (p50 %.1f ms, max %.1f ms), %zu not yet, %llu dropped\n",
                 watch.samplesMs.size(), BenchFigures::percentile(watch.samplesMs, 0.5),
                 BenchFigures::percentile(watch.samplesMs, 1.0), watch.pending.size(),
                 static_cast<unsigned long long>(view.feed().dropped()));
    std::printf("station_view_gui_cpu_percent=%.1f\n", 100.0 * cpu / wall);
    std::printf("station_view_update_ms_p99=%.1f\n", BenchFigures::percentile(watch.samplesMs, 0.99));
    return 0;
}
