#pragma once

#include <functional>
#include <initializer_list>

class QObject;

namespace ProgramShell {

// Turns the given signals into a call of onSignal(signal number) in the
// thread of context's event loop, through a self-pipe, so clean-up (ending
// the link, writing the last log lines) runs as on a normal close.
void handleSignals(QObject *context, std::initializer_list<int> numbers,
                   std::function<void(int)> onSignal);

} // namespace ProgramShell
