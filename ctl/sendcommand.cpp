// kavrelctl send: one command of the command table, named as the server,
// OSC and MQTT take it, run as the gateway runs it (a change of one option
// or setting is read-modify-write).

#include "commandpath.h"
#include "commandrunner.h"
#include "consolecommands.h"
#include "ctllink.h"
#include "servermessages.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonDocument>
#include <QTimer>

namespace {

// The command a word names: a JSON object ('{"command": ...}'), a path
// ("module/5/option/dj_mic on"), or a table name without arguments, with
// '-' for '_' as before ("timer-start").
std::optional<ConsoleCommand> parse(const QStringList &words, QString *error)
{
    const QString &first = words.first();
    if (first.startsWith(QLatin1Char('{'))) {
        if (words.size() != 1) {
            *error = QCoreApplication::translate("kavrelctl", "a command object takes no further words");
            return std::nullopt;
        }
        std::optional<ConsoleCommand> command = ConsoleCommand::fromJsonText(first.toUtf8(), error);
        if (command && command->info->action == CommandAction::Auth) {
            *error = QCoreApplication::translate(
                "kavrelctl", "auth signs in to a console server; kavrelctl does that with KAVREL_TOKEN "
                             "or --token-file");
            return std::nullopt;
        }
        return command;
    }
    if (first.contains(QLatin1Char('/'))) {
        if (words.size() > 2) {
            *error = QCoreApplication::translate("kavrelctl", "%1 takes at most one value").arg(first);
            return std::nullopt;
        }
        std::optional<bool> on;
        if (words.size() == 2) {
            on = CommandPath::switchValue(words.at(1));
            if (!on) {
                *error = QCoreApplication::translate("kavrelctl", "\"%1\" is no value: on or off").arg(words.at(1));
                return std::nullopt;
            }
        }
        return CommandPath::fromPath(first, on, error);
    }
    QString name = first;
    name.replace(QLatin1Char('-'), QLatin1Char('_'));
    const CommandInfo *info = CommandTable::find(name);
    if (!info || *info->arguments || info->action == CommandAction::Auth || words.size() != 1) {
        QStringList simple;
        for (const CommandInfo &row : CommandTable::table())
            if (!*row.arguments && row.action != CommandAction::Auth)
                simple << QString::fromLatin1(row.name).replace(QLatin1Char('_'), QLatin1Char('-'));
        *error = QCoreApplication::translate("kavrelctl",
                                             "unknown command \"%1\"; one of %2, a path such as module/5/option/3 on, "
                                             "or a command object")
                     .arg(words.join(QLatin1Char(' ')), simple.join(QLatin1Char('|')));
        return std::nullopt;
    }
    QJsonObject object;
    object.insert(QLatin1String("command"), name);
    return ConsoleCommand::fromJson(object, error);
}

} // namespace

namespace ConsoleCommands {

// How long a change of a module waits for the console's module types.
constexpr int TypesWaitMs = 2000;

int send(CtlCommand::Context &context)
{
    if (context.arguments.isEmpty() || context.arguments.size() > 2) {
        context.err << "kavrelctl: usage: kavrelctl [--port TARGET] send COMMAND [on|off]\n";
        return CtlExit::Failed;
    }
    QString error;
    const std::optional<ConsoleCommand> command = parse(context.arguments, &error);
    if (!command) {
        context.err << "kavrelctl: send: " << error << '\n'
                    << QCoreApplication::translate("kavrelctl", "Try kavrelctl help send.") << '\n';
        return CtlExit::Failed;
    }
    CtlLink link(context);
    // A command to a line where no console answers would vanish unnoticed.
    if (!link.open() || !link.waitForConsole())
        return CtlExit::Failed;

    // An option goes only to a place that holds a module: the console would
    // take it, and nothing there would change.
    const CommandAction action = command->info->action;
    if (action == CommandAction::SetOption || action == CommandAction::SetModule) {
        if (!link.session().snapshot().moduleTypes) {
            QEventLoop types;
            QObject::connect(&link.session(), &ConsoleSession::notification, &types, [&] {
                if (link.session().snapshot().moduleTypes)
                    types.quit();
            });
            QTimer::singleShot(TypesWaitMs, &types, &QEventLoop::quit);
            types.exec();
        }
        if (link.session().snapshot().moduleTypes && link.session().snapshot().moduleType(command->module) == 0)
            return link.fail(QCoreApplication::translate("kavrelctl", "module place %1 holds no module; nothing was sent")
                                 .arg(command->module));
    }

    CommandRunner runner(link.session());
    bool finished = false;
    QJsonObject read;
    runner.submit(*command, [&](const QString &why, const QJsonObject &result) {
        finished = true;
        error = why;
        read = result;
        link.done();
    });
    const CtlLink::End end = link.wait();
    if (!finished)
        return link.failFor(end);
    if (!error.isEmpty())
        return link.fail(command->describe() + QStringLiteral(": ") + error);
    // Ending the link writes what was handed over first; a console server
    // answers first, and may refuse.
    if (!link.settle())
        return CtlExit::Failed;
    // What a read found: the whole setup as the server's result carries it,
    // or the module's answer as the server passes it on.
    QByteArray text;
    if (!read.isEmpty()) {
        text = QJsonDocument(read).toJson(QJsonDocument::Compact);
    } else if (command->info->action == CommandAction::ReadModule) {
        if (const auto &options = link.session().snapshot().options(command->module)) {
            Notification answer;
            answer.kind = NotificationKind::ModuleSetup;
            answer.data = char(command->module) + QByteArray(reinterpret_cast<const char *>(options->data()),
                                                             qsizetype(options->size()));
            text = ServerMessages::answer(answer);
        }
    }
    if (!text.isEmpty()) {
        context.out << QString::fromUtf8(text) << '\n';
        context.out.flush();
    }
    return CtlExit::Done;
}

} // namespace ConsoleCommands
