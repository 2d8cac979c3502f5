// kavrelctl watch: what the console says, as the outputs send it.

#include "consolecommands.h"
#include "ctllink.h"
#include "lineoutput.h"
#include "outputfeed.h"
#include "outputsconfig.h"

#include <QCoreApplication>
#include <QTextStream>

#include <csignal>
#include <unistd.h>

namespace ConsoleCommands {

int watch(CtlCommand::Context &context)
{
    if (!CtlLink::expectArguments(context, 0, "watch"))
        return CtlExit::Failed;
    // A reader that went away is a write error here, not a silent death.
    std::signal(SIGPIPE, SIG_IGN);
    CtlLink link(context);
    if (!link.open())
        return CtlExit::Failed;
    // The objects the MQTT event topic and webhooks carry, under the
    // console's name: as a console server calls it, or for a line of our
    // own the name a gateway on this machine uses. Answers that are no
    // event (the configuration and the setups) are not printed.
    const QString ownName = OutputsConfig::defaultName();
    const auto console = [&] {
        const QString served = link.session().consoleName();
        return served.isEmpty() ? ownName : served;
    };
    context.out.flush();
    LineOutput out(STDOUT_FILENO);
    QString failure;
    QObject::connect(&out, &LineOutput::writeFailed, &out, [&](const QString &reason) {
        failure = reason;
        link.done();
    });
    QObject::connect(&out, &LineOutput::linesDropped, &out, [&](quint64 count) {
        context.err << "kavrelctl: "
                    << QCoreApplication::translate("kavrelctl",
                                                   "%1 line(s) dropped: standard output was not read in time")
                           .arg(count)
                    << '\n';
        context.err.flush();
    });
    // Made as the outputs' are: derived lamps, unknown lamps, one link
    // event per change.
    OutputFeed feed;
    const auto print = [&](const QList<OutputEvent> &events) {
        for (const OutputEvent &event : events)
            out.write(event.toJsonText(console()) + '\n');
    };
    QObject::connect(&link.session(), &ConsoleSession::notification, &out,
                     [&](const Notification &n) { print(feed.notification(n)); });
    const auto linkEvent = [&](ConsoleSession::State state, const QString &detail) {
        print(feed.linkChanged(state, detail));
    };
    QObject::connect(&link.session(), &ConsoleSession::stateChanged, &out, linkEvent);
    linkEvent(link.session().state(), link.session().detail());
    const CtlLink::End end = link.wait();
    if (!failure.isEmpty())
        return link.fail(QStringLiteral("standard output: ") + failure);
    // Told to end is how watching ends.
    return end == CtlLink::End::Interrupted ? CtlExit::Done : link.failFor(end);
}

} // namespace ConsoleCommands
