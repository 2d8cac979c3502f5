// Search for Kavrel over eight pseudo-terminals: three are simulated
// consoles paced at the real line rate, five are silent. The whole search,
// from start to the last port closed; the silent ports' wait for an answer
// dominates, so it is only short when the ports are probed side by side.

#include "consolesearch.h"
#include "consolesim.h"
#include "ptypair.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);

    std::vector<std::unique_ptr<ConsoleSim>> consoles;
    std::vector<std::unique_ptr<PtyPair>> silent;
    QStringList targets;
    for (int i = 0; i < 8; ++i) {
        if (i % 3 == 1) {
            consoles.push_back(std::make_unique<ConsoleSim>(
                QStringList{QStringLiteral("--line-rate"), QStringLiteral("--id"), QStringLiteral("Bench %1").arg(i)}));
            if (!consoles.back()->start()) {
                std::fprintf(stderr, "search: simulator: %s\n", qPrintable(consoles.back()->errorText()));
                return 1;
            }
            targets << consoles.back()->devicePath();
        } else {
            silent.push_back(std::make_unique<PtyPair>());
            targets << silent.back()->slavePath();
        }
    }

    std::vector<double> runs;
    bool allFound = true;
    for (int run = 0; run < 6; ++run) {
        ConsoleSearch search;
        QEventLoop loop;
        QObject::connect(&search, &ConsoleSearch::finished, &loop, &QEventLoop::quit);
        QElapsedTimer clock;
        clock.start();
        search.start(targets);
        loop.exec();
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        allFound = allFound && search.consolesFound() == 3;
        if (run > 0) // the first pays for cold caches
            runs.push_back(ms);
        for (auto &pty : silent)
            pty->drain();
    }
    std::sort(runs.begin(), runs.end());
    std::fprintf(stderr, "search: %zu runs, %.1f to %.1f ms, consoles found every time: %s\n", runs.size(),
                 runs.front(), runs.back(), allFound ? "yes" : "no");
    std::printf("search_ms=%.0f\n", allFound ? runs[runs.size() / 2] : NAN);
    return allFound ? 0 : 1;
}
