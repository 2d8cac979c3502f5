// The outputs behind a console session on a pseudo-terminal: from a lamp
// frame written by the console to the datagram at a receiver (UDP text or
// a TSL 5.0 packet) and to the message at an MQTT subscriber through a
// local mosquitto, and a flood of
// lamp frames at the full line rate to UDP, OSC and MQTT (QoS 1) at once.

#include "benchfigures.h"
#include "consolesession.h"
#include "mqttbroker.h"
#include "outputhub.h"
#include "processfigures.h"
#include "protocol.h"
#include "ptypair.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <mosquitto.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

QByteArray lamp(int i)
{
    const char f[3] = {char(Protocol::ON_AIR_1), 0, char(i & 1)};
    return QByteArray(f, 3);
}

void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

template <typename Done>
bool runUntil(Done done, int timeoutMs)
{
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (Clock::now() > end)
            return false;
        runFor(5);
    }
    return true;
}

// A plain UDP socket on 127.0.0.1 with a thread that notes when each
// datagram arrives.
class Receiver final
{
public:
    Receiver()
    {
        m_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        int size = 4 << 20;
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        socklen_t length = sizeof a;
        ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&a), &length);
        m_port = ntohs(a.sin_port);
        timeval tv{0, 100000};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        m_thread = std::thread([this] {
            char buffer[2048];
            while (!m_stop) {
                if (::recv(m_fd, buffer, sizeof buffer, 0) > 0) {
                    std::lock_guard lock(m_mutex);
                    m_times.push_back(Clock::now());
                }
            }
        });
    }
    ~Receiver()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
    }
    quint16 port() const { return m_port; }
    std::vector<Clock::time_point> times()
    {
        std::lock_guard lock(m_mutex);
        return m_times;
    }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_times.clear();
    }
    size_t count()
    {
        std::lock_guard lock(m_mutex);
        return m_times.size();
    }

private:
    int m_fd = -1;
    quint16 m_port = 0;
    std::atomic_bool m_stop{false};
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<Clock::time_point> m_times;
};

// An MQTT subscriber in libmosquitto's own thread, noting when each event
// message arrives.
class Subscriber final
{
public:
    explicit Subscriber(quint16 port)
    {
        mosquitto_lib_init();
        m_mosq = mosquitto_new(nullptr, true, this);
        mosquitto_connect_callback_set(m_mosq, [](mosquitto *m, void *, int) {
            mosquitto_subscribe(m, nullptr, "kavrel/bench/event", 1);
        });
        mosquitto_subscribe_callback_set(m_mosq, [](mosquitto *, void *self, int, int, const int *) {
            static_cast<Subscriber *>(self)->m_subscribed = true;
        });
        mosquitto_message_callback_set(m_mosq, [](mosquitto *, void *self, const mosquitto_message *) {
            auto *s = static_cast<Subscriber *>(self);
            std::lock_guard lock(s->m_mutex);
            s->m_times.push_back(Clock::now());
        });
        mosquitto_connect(m_mosq, "127.0.0.1", port, 30);
        mosquitto_loop_start(m_mosq);
    }
    ~Subscriber()
    {
        mosquitto_disconnect(m_mosq);
        mosquitto_loop_stop(m_mosq, false);
        mosquitto_destroy(m_mosq);
    }
    bool subscribed() const { return m_subscribed; }
    std::vector<Clock::time_point> times()
    {
        std::lock_guard lock(m_mutex);
        return m_times;
    }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_times.clear();
    }
    size_t count()
    {
        std::lock_guard lock(m_mutex);
        return m_times.size();
    }

private:
    mosquitto *m_mosq = nullptr;
    std::atomic_bool m_subscribed{false};
    std::mutex m_mutex;
    std::vector<Clock::time_point> m_times;
};

// What the UDP receiver listens to: nothing, UDP text or TSL 5.0.
enum class Udp { None, Text, Tsl };

// A TSL 5.0 output with a display whose right lamp follows On Air 1.
OutputConfig tslOutput(quint16 port)
{
    OutputConfig tsl;
    tsl.type = OutputConfig::Type::Tsl;
    tsl.host = QStringLiteral("127.0.0.1");
    tsl.port = port;
    TslDisplay display;
    display.index = 1;
    display.text = QStringLiteral("CAM 1");
    display.lamps.at(TslDisplay::Right).event = QStringLiteral("onair1");
    tsl.tsl.displays = {display};
    return tsl;
}

// A session on a fresh pair with a hub whose outputs send every lamp change.
class Station final
{
public:
    Station(quint16 udpPort, quint16 oscPort, quint16 mqttPort, Udp udpKind = Udp::Text)
    {
        OutputsConfig config;
        config.name = QStringLiteral("bench");
        if (udpPort && udpKind == Udp::Tsl)
            config.outputs << tslOutput(udpPort);
        if (udpPort && udpKind == Udp::Text) {
            OutputConfig udp;
            udp.type = OutputConfig::Type::Udp;
            udp.host = QStringLiteral("127.0.0.1");
            udp.port = udpPort;
            udp.rules = {OutputRule{QStringLiteral("onair1"), std::nullopt, std::nullopt, QStringLiteral("AIR1:{state}")}};
            config.outputs << udp;
        }
        if (oscPort) {
            OutputConfig osc;
            osc.type = OutputConfig::Type::Osc;
            osc.host = QStringLiteral("127.0.0.1");
            osc.port = oscPort;
            osc.rules = {OutputRule{QStringLiteral("onair1"), std::nullopt, std::nullopt, QString()}};
            config.outputs << osc;
        }
        if (mqttPort) {
            OutputConfig mqtt;
            mqtt.type = OutputConfig::Type::Mqtt;
            mqtt.host = QStringLiteral("127.0.0.1");
            mqtt.port = mqttPort;
            mqtt.qos = 1;
            mqtt.rules = {OutputRule{QStringLiteral("onair1"), std::nullopt, std::nullopt, QString()}};
            config.outputs << mqtt;
        }
        hub.attach(&session);
        hub.apply(config);
        QObject::connect(&session, &ConsoleSession::notification, [this](const Notification &n) {
            received += n.kind == NotificationKind::OnAir1 ? 1 : 0;
        });
        session.start(pty.slavePath());
        opened = pty.read(9, 5000).size() == 9;
        pty.closeSlave();
        opened = opened && runUntil([this] {
            for (const Output::Status &s : hub.statuses())
                if (s.state != Output::State::Connected)
                    return false;
            return true;
        }, 5000);
    }

    PtyPair pty;
    ConsoleSession session;
    OutputHub hub;
    long long received = 0;
    bool opened = false;
};

// Frames one at a time, 4 ms apart; the i-th arrival belongs to the i-th
// frame. A broker port of 0 leaves MQTT out and a udp of false the UDP
// output, so each figure can be read with and without the other's load.
bool latencies(Udp udpKind, quint16 brokerPort, std::vector<double> &udpUs, std::vector<double> &mqttMs)
{
    const bool withUdp = udpKind != Udp::None;
    Receiver udp;
    std::optional<Subscriber> sub;
    if (brokerPort)
        sub.emplace(brokerPort);
    Station station(withUdp ? udp.port() : 0, 0, brokerPort, udpKind);
    if (!station.opened || (sub && !runUntil([&] { return sub->subscribed(); }, 5000)))
        return false;
    runFor(200);
    udp.clear();
    if (sub)
        sub->clear();

    constexpr size_t frames = 1000;
    const size_t udpWanted = withUdp ? frames : 0;
    const size_t mqttWanted = sub ? frames : 0;
    std::vector<Clock::time_point> sent(frames);
    std::atomic_bool done{false};
    std::thread console([&] {
        for (size_t i = 0; i < frames; ++i) {
            sent[i] = Clock::now();
            station.pty.write(lamp(int(i)));
            // TSL sends a display's latest state: events that wait together
            // make one packet. Each frame's packet is awaited, so the i-th
            // arrival stays the i-th frame's even on a loaded machine.
            const auto patience = Clock::now() + std::chrono::seconds(1);
            while (udpKind == Udp::Tsl && udp.count() <= i && Clock::now() < patience)
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            std::this_thread::sleep_for(std::chrono::milliseconds(4));
        }
        done = true;
    });
    runUntil([&] { return done && udp.count() >= udpWanted && (!sub || sub->count() >= mqttWanted); },
             int(frames) * 4 + 10000);
    console.join();
    const auto udpTimes = udp.times();
    const auto mqttTimes = sub ? sub->times() : std::vector<Clock::time_point>{};
    for (size_t i = 0; i < std::min(udpTimes.size(), sent.size()); ++i)
        udpUs.push_back(std::chrono::duration<double, std::micro>(udpTimes[i] - sent[i]).count());
    for (size_t i = 0; i < std::min(mqttTimes.size(), sent.size()); ++i)
        mqttMs.push_back(std::chrono::duration<double, std::milli>(mqttTimes[i] - sent[i]).count());
    std::fprintf(stderr, "latency: %zu frames, %zu datagrams, %zu MQTT messages\n", frames, udpTimes.size(),
                 mqttTimes.size());
    return udpTimes.size() == udpWanted && mqttTimes.size() == mqttWanted;
}

// Lamp frames at the line's full rate for 10 s to UDP, OSC and MQTT at once
// (or to no output at all: brokerPort 0, for the session thread's own cost).
long long flood(quint16 brokerPort, double *mainCpuPercent, long long *sessionLost)
{
    Receiver udp;
    Receiver osc;
    std::unique_ptr<Subscriber> sub;
    if (brokerPort)
        sub = std::make_unique<Subscriber>(brokerPort);
    Station station(brokerPort ? udp.port() : 0, brokerPort ? osc.port() : 0, brokerPort);
    if (!station.opened || (sub && !runUntil([&] { return sub->subscribed(); }, 5000)))
        return -1;
    runFor(200);
    udp.clear();
    osc.clear();
    if (sub)
        sub->clear();
    station.received = 0;

    constexpr int rate = 1920; // 57600 baud, 10 bits a byte, 3 bytes a frame
    constexpr int seconds = 10;
    constexpr int total = rate * seconds;
    std::atomic_int written{0};
    const double cpu0 = ProcessFigures::threadCpuSeconds();
    const auto begin = Clock::now();
    std::thread console([&] { station.pty.writePaced(total, rate, lamp, [&](int n) { written = n; }); });
    runUntil([&] { return written >= total; }, seconds * 1000 + 5000);
    console.join();
    const double wall = std::chrono::duration<double>(Clock::now() - begin).count();
    *mainCpuPercent = 100.0 * (ProcessFigures::threadCpuSeconds() - cpu0) / wall;
    // The tail gets time to arrive; what is missing then is lost.
    runUntil([&] { return station.received >= total; }, 10000);
    *sessionLost = total - station.received;
    if (!sub)
        return 0;
    runUntil([&] { return udp.count() >= total && osc.count() >= total && sub->count() >= total; }, 10000);
    std::fprintf(stderr, "flood: %d frames written; session %lld, udp %zu, osc %zu, mqtt %zu\n", written.load(),
                 station.received, udp.count(), osc.count(), sub->count());
    for (const Output::Status &s : station.hub.statuses())
        std::fprintf(stderr, "flood: %s sent %llu dropped %llu failed %llu\n", qPrintable(s.label),
                     static_cast<unsigned long long>(s.sent), static_cast<unsigned long long>(s.dropped),
                     static_cast<unsigned long long>(s.failed));
    return 3LL * total - (long long)(udp.count() + osc.count() + sub->count());
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    MosquittoBroker broker;
    if (!broker.start()) {
        std::fprintf(stderr, "bench: %s\n", qPrintable(broker.errorText()));
        return 1;
    }
    int status = 0;

    // Each output on its own, then both at once: on two cores the broker,
    // the subscriber and the MQTT thread take turns with the UDP path.
    std::vector<double> udpUs;
    std::vector<double> mqttMs;
    std::vector<double> udpBesideUs;
    std::vector<double> mqttBesideMs;
    std::vector<double> tslUs;
    std::vector<double> none;
    if (!latencies(Udp::Text, 0, udpUs, mqttMs) || !latencies(Udp::None, broker.port(), udpUs, mqttMs)
        || !latencies(Udp::Text, broker.port(), udpBesideUs, mqttBesideMs) || !latencies(Udp::Tsl, 0, tslUs, none)) {
        std::fprintf(stderr, "bench: latency run incomplete\n");
        status = 1;
    }
    std::printf("udp_out_latency_us_p50=%.0f\n", BenchFigures::percentile(udpUs, 0.50));
    std::printf("udp_out_latency_us_p99=%.0f\n", BenchFigures::percentile(udpUs, 0.99));
    std::printf("mqtt_latency_ms_p50=%.2f\n", BenchFigures::percentile(mqttMs, 0.50));
    std::printf("mqtt_latency_ms_p99=%.2f\n", BenchFigures::percentile(mqttMs, 0.99));
    std::printf("udp_out_latency_us_p99_beside_mqtt=%.0f\n", BenchFigures::percentile(udpBesideUs, 0.99));
    std::printf("mqtt_latency_ms_p99_beside_udp=%.2f\n", BenchFigures::percentile(mqttBesideMs, 0.99));
    std::printf("tsl_out_latency_us_p50=%.0f\n", BenchFigures::percentile(tslUs, 0.50));
    std::printf("tsl_out_latency_us_p99=%.0f\n", BenchFigures::percentile(tslUs, 0.99));

    double mainCpu = NAN;
    long long sessionLost = -1;
    const long long lost = flood(broker.port(), &mainCpu, &sessionLost);
    if (lost < 0)
        status = 1;
    std::printf("outputs_flood_lost=%lld\n", lost);
    std::printf("outputs_flood_session_lost=%lld\n", sessionLost);
    std::printf("outputs_flood_session_thread_cpu_percent=%.1f\n", mainCpu);

    double bareCpu = NAN;
    long long bareLost = -1;
    flood(0, &bareCpu, &bareLost);
    std::printf("outputs_flood_session_thread_cpu_percent_without_outputs=%.1f\n", bareCpu);
    std::fflush(stdout);
    return status;
}
