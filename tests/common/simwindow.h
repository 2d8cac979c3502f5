#pragma once

// The main window and the console simulator holding the sample setup, for
// the tests of setups in the window: the simulator's received frames, the
// window's actions and dialogs.

#include "consolesim.h"
#include "samplesetup.h"
#include "setupactions.h"
#include "windowfixture.h"

#include <QAction>
#include <QCheckBox>
#include <QStatusBar>
#include <QTableWidget>

// The window linked to the simulator holding the sample setup, module 1's
// page filled.
class SimWindow final
{
public:
    explicit SimWindow(QStringList more = {}) : sim(simArguments(sampleSetup()) + more) {}

    // The simulator running with the sample setup and chosen as the port;
    // Start not pressed.
    bool prepare()
    {
        if (!sim.start())
            return false;
        for (const QString &line : simCommands(sampleSetup()))
            sim.send(line);
        if (!sim.waitForLog(QStringLiteral("-- master setup set")))
            return false;
        return w.window.addPort(sim.devicePath());
    }

    // Linked, and module 1's page filled unless the console keeps silent.
    bool start(bool answering = true)
    {
        if (!prepare())
            return false;
        w.clickStart();
        if (!answering)
            return waitUntil([this] { return w.window.session().isLinked(); }, 5000);
        return waitUntil([this] { return w.window.session().snapshot().options(1).has_value(); }, 5000);
    }

    QAction *action(const char *name) { return w.child<QAction>(name); }
    SetupActions *setup() { return w.window.findChild<SetupActions *>(); }
    bool idle() { return waitUntil([this] { return !setup()->isBusy(); }, 10000); }
    QString message() { return w.window.statusBar()->currentMessage(); }

    // The frames the simulator received since the log was cleared.
    QStringList received()
    {
        QStringList out;
        for (const QString &line : sim.log())
            if (line.startsWith(QLatin1String("<- ")))
                out << line.section(QStringLiteral("  "), 0, 0).mid(3);
        return out;
    }

    template <typename T>
    T *topLevel(const char *name)
    {
        T *found = nullptr;
        waitUntil([&] {
            found = w.window.findChild<T *>(QLatin1String(name));
            return found && found->isVisible();
        }, 5000);
        return found;
    }

    ConsoleSim sim;
    WindowFixture w;
};

// The cells of a row of the comparison table.
inline QStringList row(QTableWidget *table, int r)
{
    QStringList cells;
    for (int c = 0; c < table->columnCount(); ++c)
        cells << table->item(r, c)->text();
    return cells;
}

// Option n's box on a module page.
inline QCheckBox *option(QWidget *page, int n)
{
    return page->findChild<QCheckBox *>(QStringLiteral("checkBox_%1").arg(n));
}
