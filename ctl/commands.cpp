#include "command.h"

const QList<CtlCommand> &ctlCommands()
{
    static const QList<CtlCommand> commands = {
    };
    return commands;
}
