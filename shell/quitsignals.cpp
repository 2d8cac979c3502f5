/*
 * Turns chosen signals into callbacks run by context's event loop. The handler only writes the
 * signal number as one byte into a non-blocking pipe, and a socket notifier on the read end drains
 * every byte and calls the callback outside signal context.
 */
#include "quitsignals.h"

#include <QObject>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace ProgramShell {

namespace {

int g_pipe[2] = {-1, -1};

void onSignal(int number)
{
    const char byte = char(number);
    [[maybe_unused]] const auto written = ::write(g_pipe[1], &byte, 1);
}

} // namespace

void handleSignals(QObject *context, std::initializer_list<int> numbers,
                   std::function<void(int)> callback)
{
    // The pipe is made once per process and shared by every call; if it cannot be made, no handler
    // is installed.
    if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [callback] {
        char byte;
        while (::read(g_pipe[0], &byte, 1) > 0)
            callback(int(quint8(byte)));
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : numbers)
        ::sigaction(number, &action, nullptr);
}

} // namespace ProgramShell
