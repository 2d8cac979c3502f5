// A day of lamp frames, shortened: on-air 1 and 2, control-room and studio
// mute alternating at 1,000 frames a second into a linked window for ten
// minutes (KAVREL_LAMP_SOAK_MINUTES changes that). The heap in use and the
// resident memory after the first minute and at the end: a lamp that only
// switches between fixed pictures must not grow either.

#include "mainwindow.h"
#include "processfigures.h"
#include "ptypair.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <malloc.h>
#include <thread>

namespace {

const QByteArray InitialRequests = QByteArray::fromHex("B50000B40000BA0000");

void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

QByteArray lampFrame(int i)
{
    // On air 1, on air 2, control-room mute, studio mute; on, then off.
    static const char frames[4][2] = {{char(0x84), 0}, {char(0x85), 0}, {char(0xD0), 0}, {char(0xD0), 1}};
    const char *f = frames[i % 4];
    const char bytes[3] = {f[0], f[1], char((i / 4) & 1)};
    return QByteArray(bytes, 3);
}

qint64 heapKb()
{
    return qint64(mallinfo2().uordblks / 1024);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const int minutes = qEnvironmentVariableIsSet("KAVREL_LAMP_SOAK_MINUTES")
        ? std::max(2, qEnvironmentVariableIntValue("KAVREL_LAMP_SOAK_MINUTES"))
        : 10;

    PtyPair pty;
    MainWindow window;
    window.addPort(pty.slavePath());
    window.show();
    window.startCommunication();
    if (pty.read(InitialRequests.size(), 5000) != InitialRequests)
        return 1;
    pty.closeSlave();

    constexpr int rate = 1000;
    const int total = rate * 60 * minutes;
    std::atomic_int sent{0};
    std::thread console([&] { pty.writePaced(total, rate, lampFrame, [&](int n) { sent = n; }); });

    qint64 firstHeap = -1;
    qint64 firstRss = -1;
    QElapsedTimer clock;
    clock.start();
    for (int minute = 1; minute <= minutes; ++minute) {
        while (clock.elapsed() < minute * 60000LL)
            runFor(100);
        const qint64 heap = heapKb();
        const qint64 rss = ProcessFigures::rssKb();
        std::fprintf(stderr, "lamp soak: minute %d, %d frames, heap in use %lld kB, RSS %lld kB\n", minute,
                     sent.load(), heap, rss);
        if (minute == 1) {
            firstHeap = heap;
            firstRss = rss;
        }
        if (minute == minutes) {
            std::printf("lamp_soak_heap_growth_kb=%lld\n", heap - firstHeap);
            std::printf("lamp_soak_rss_growth_kb=%lld\n", rss - firstRss);
        }
    }
    console.join();
    window.stopCommunication();
    runFor(200);
    return 0;
}
