#pragma once

#include "command.h"

// The commands that talk to one console; each is one row in commands.cpp.
namespace ConsoleCommands {

int info(CtlCommand::Context &context);
int save(CtlCommand::Context &context);
int diff(CtlCommand::Context &context);
int restore(CtlCommand::Context &context);
int send(CtlCommand::Context &context);
int watch(CtlCommand::Context &context);

} // namespace ConsoleCommands
