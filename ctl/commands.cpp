#include "command.h"

int runSearchCommand(CtlCommand::Context &context); // searchcommand.cpp

const QList<CtlCommand> &ctlCommands()
{
    static const QList<CtlCommand> commands = {
        {"search", "search [--port TARGET...]",
         "Probes ports for consoles (with --port only those); one line a port, exit 0 when one answered.",
         runSearchCommand},
    };
    return commands;
}
