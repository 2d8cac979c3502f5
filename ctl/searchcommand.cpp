// kavrelctl search: which ports have a console on them.

#include "command.h"
#include "consolesearch.h"
#include "printable.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QTextStream>

namespace {

// The row of one port: its target as --port takes it, so that it can be
// pasted, and what was found.
QString row(const SearchResult &result, bool json)
{
    if (!json)
        return Printable::escaped(result.target + QStringLiteral(": ") + result.what());
    QJsonObject o{{QStringLiteral("target"), result.target},
                  {QStringLiteral("console"), result.found()},
                  {QStringLiteral("text"), result.what()}};
    if (result.found())
        o.insert(QStringLiteral("id"), result.detail);
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

} // namespace

int runSearchCommand(CtlCommand::Context &context)
{
    if (!context.arguments.isEmpty()) {
        context.err << "kavrelctl: "
                    << QCoreApplication::translate("kavrelctl", "search takes no arguments (give ports with --port)")
                    << '\n';
        return CtlExit::Failed;
    }
    // Pseudo-terminals and network targets are never listed by the system:
    // those come with --port. Without it, every port the system lists and
    // every remembered target.
    const QStringList targets = context.targetsGiven ? context.targets : ConsoleSearch::systemTargets();
    if (targets.isEmpty()) {
        context.out << "no serial port to search (give one with --port)\n";
        return CtlExit::Different;
    }

    // A port that sends garbage would fill standard error with the
    // decoder's debug lines (QT_LOGGING_RULES still turns them on).
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    ConsoleSearch search;
    int printed = 0;
    // One line per port in the order given, each as soon as it and every
    // one before it are known.
    const auto printReady = [&] {
        const auto &results = search.results();
        while (printed < results.size() && results.at(printed)) {
            context.out << row(*results.at(printed), context.json) << '\n';
            ++printed;
        }
        context.out.flush();
    };
    QObject::connect(&search, &ConsoleSearch::resultReady, &search, printReady);
    QObject::connect(&search, &ConsoleSearch::finished, &search, [] { QCoreApplication::exit(); });
    search.start(targets);
    // Ends when every port has answered, or at SIGINT or SIGTERM (the ports
    // still probing are closed then, and what was found counts).
    QCoreApplication::exec();
    search.cancel();
    printReady();
    return search.consolesFound() > 0 ? CtlExit::Done : CtlExit::Different;
}
