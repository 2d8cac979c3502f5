// Whole-console setups at the real line's speed: reading a console whole,
// and restoring all 16 modules and the master setup with the read-back.

#include "consolereader.h"
#include "consolesession.h"
#include "consolesim.h"
#include "eventwait.h"
#include "samplesetup.h"
#include "setuprestore.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

std::optional<SetupFile> read(ConsoleSession &session)
{
    ConsoleReader reader(session);
    std::optional<SetupFile> setup;
    bool failed = false;
    QObject::connect(&reader, &ConsoleReader::finished, [&](const SetupFile &s) { setup = s; });
    QObject::connect(&reader, &ConsoleReader::failed, [&](const QString &m) {
        std::fprintf(stderr, "read failed: %s\n", qPrintable(m));
        failed = true;
    });
    if (!reader.start())
        return std::nullopt;
    waitUntil([&] { return setup || failed; }, 10000);
    return setup;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Every place holds a module, so a read asks for all 16.
    SetupFile a = sampleSetup();
    a.types = {1, 1, 2, 1, 1, 3, 2, 1, 0x7F, 0xF5, 1, 1, 1, 1, 2, 1};
    for (int n = 1; n <= 16; ++n)
        a.modules[n - 1][5] = quint8(n);
    const SetupFile b = changedSetup(a, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, true);

    ConsoleSim sim(simArguments(a) + QStringList{QStringLiteral("--line-rate")});
    if (!sim.start()) {
        std::fprintf(stderr, "simulator: %s\n", qPrintable(sim.errorText()));
        return 1;
    }
    for (const QString &line : simCommands(a))
        sim.send(line);
    sim.waitForLog(QStringLiteral("-- master setup set"));

    ConsoleSession session;
    session.setReconnect(false);
    session.start(sim.devicePath());
    if (!waitUntil([&] { return session.isLinked(); }, 5000) || !read(session)) {
        std::fprintf(stderr, "no link to the simulator\n");
        return 1;
    }

    constexpr int Rounds = 9;
    std::vector<double> reads;
    for (int i = 0; i < Rounds; ++i) {
        QElapsedTimer clock;
        clock.start();
        if (!read(session))
            return 1;
        reads.push_back(clock.nsecsElapsed() / 1e6);
    }

    // Alternating between two setups that differ in every module and the
    // master setup: each restore writes all of them and reads them back.
    std::vector<double> restores;
    const SetupFile *console = &a;
    for (int i = 0; i < Rounds; ++i) {
        const SetupFile &file = i % 2 ? a : b;
        SetupRestore restore(session);
        std::optional<SetupRestore::Result> result;
        QObject::connect(&restore, &SetupRestore::finished, [&](const SetupRestore::Result &r) { result = r; });
        QElapsedTimer clock;
        clock.start();
        if (!restore.start(file, SetupComparison::compare(file, *console), QStringLiteral("bench")))
            return 1;
        waitUntil([&] { return result.has_value(); }, 10000);
        const double ms = clock.nsecsElapsed() / 1e6;
        if (!result || !result->verified || result->modulesWritten != 16 || !result->masterWritten) {
            std::fprintf(stderr, "restore: %s\n", result ? qPrintable(result->text) : "no result");
            return 1;
        }
        restores.push_back(ms);
        console = &file;
    }

    std::printf("setup_read_ms=%.1f\n", median(reads));
    std::printf("setup_restore_ms=%.1f\n", median(restores));
    session.stop();
    return 0;
}
