// The serial worker on a pseudo-terminal: lamp latency, idle CPU and loss
// under a full-rate flood.

#include "cserialcommunication.h"
#include "processfigures.h"
#include "ptypair.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <thread>
#include <vector>

namespace {

QByteArray lamp(int i)
{
    const char f[3] = {char(Protocol::ON_AIR_1), 0, char(i & 1)};
    return QByteArray(f, 3);
}

// A worker in its own thread on the slave side of a fresh pair, wired as
// the main window wires it.
class Link final
{
public:
    Link()
        : worker(new CSerialCommunication(pty.slavePath()))
    {
        worker->moveToThread(&thread);
        QObject::connect(&thread, &QThread::started, worker, &CSerialCommunication::readerThread);
        QObject::connect(worker, &CSerialCommunication::portError, [](const QString &m) {
            std::fprintf(stderr, "link: %s\n", qPrintable(m));
        });
        thread.start();
        // The answer to a request shows that the port is open.
        worker->requestIdString();
        opened = pty.read(3, 5000).size() == 3;
        pty.closeSlave();
    }
    ~Link()
    {
        worker->stopReader();
        QEventLoop wait;
        QObject::connect(worker, &CSerialCommunication::finished, &wait, &QEventLoop::quit);
        QTimer::singleShot(1000, &wait, &QEventLoop::quit);
        wait.exec();
        thread.quit();
        thread.wait();
        delete worker;
    }

    PtyPair pty;
    QThread thread;
    CSerialCommunication *worker;
    bool opened = false;
};

void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Write one lamp frame, wait in the event loop for its queued onAir1.
bool latency(std::vector<double> &samplesUs)
{
    Link link;
    if (!link.opened)
        return false;
    QEventLoop loop;
    std::chrono::steady_clock::time_point sent;
    double lastUs = -1;
    QObject::connect(link.worker, &CSerialCommunication::onAir1, &loop, [&](bool) {
        lastUs = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - sent).count();
        loop.quit();
    });
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);

    constexpr int warmUp = 100;
    constexpr int frames = 3000;
    for (int i = 0; i < warmUp + frames; ++i) {
        lastUs = -1;
        sent = std::chrono::steady_clock::now();
        if (!link.pty.write(lamp(i)))
            return false;
        timeout.start(1000);
        loop.exec();
        if (lastUs < 0)
            return false;
        if (i >= warmUp)
            samplesUs.push_back(lastUs);
    }
    return true;
}

double idleCpuPercent()
{
    Link link;
    if (!link.opened)
        return NAN;
    runFor(200);
    const double cpu0 = ProcessFigures::cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    runFor(5000);
    return 100.0 * (ProcessFigures::cpuSeconds() - cpu0) / (double(wall.nsecsElapsed()) / 1e9);
}

long long floodLostFrames()
{
    Link link;
    if (!link.opened)
        return -1;
    long long received = 0;
    QObject::connect(link.worker, &CSerialCommunication::onAir1, [&](bool) { ++received; });

    constexpr int rate = 1920;
    constexpr int seconds = 5;
    constexpr int total = rate * seconds;
    std::atomic_int sent{0};
    std::thread console([&] { link.pty.writePaced(total, rate, lamp, [&](int n) { sent = n; }); });
    QElapsedTimer wall;
    wall.start();
    while (sent < total && wall.elapsed() < seconds * 1000 + 2000)
        runFor(50);
    console.join();
    // Give the tail time to arrive; frames still missing then are lost.
    for (int i = 0; i < 40 && received < sent; ++i)
        runFor(50);
    std::fprintf(stderr, "flood: %d frames written, %lld received\n", sent.load(), received);
    return total - received;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);

    std::vector<double> samples;
    const bool ok = latency(samples);
    std::sort(samples.begin(), samples.end());
    const auto percentile = [&](double p) -> double {
        if (!ok || samples.empty())
            return NAN;
        const size_t rank = size_t(std::ceil(p * double(samples.size())));
        return samples[std::clamp<size_t>(rank, 1, samples.size()) - 1];
    };
    std::fprintf(stderr, "latency: %zu frames, max %.0f us\n", samples.size(), samples.empty() ? 0.0 : samples.back());
    const double p50 = percentile(0.50);
    const double p99 = percentile(0.99);
    const double idle = idleCpuPercent();
    const long long lost = floodLostFrames();

    std::printf("latency_us_p50=%.0f\n", p50);
    std::printf("latency_us_p99=%.0f\n", p99);
    std::printf("idle_cpu_percent=%.2f\n", idle);
    std::printf("flood_lost_frames=%lld\n", lost);
    return ok && !std::isnan(idle) && lost >= 0 ? 0 : 1;
}
