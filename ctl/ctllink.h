#pragma once

#include "command.h"
#include "consolesession.h"

#include <QEventLoop>
#include <QString>

// What every console command of kavrelctl shares: the session on the
// target (no reconnecting: a script wants to know), waiting for it to link,
// running until the command is done, an interruption or a lost link, and
// the one-line errors and the progress line on standard error.
class CtlLink final
{
public:
    static constexpr int LinkTimeoutMs = 5000;

    explicit CtlLink(CtlCommand::Context &context);
    ~CtlLink();
    CtlLink(const CtlLink &) = delete;
    CtlLink &operator=(const CtlLink &) = delete;

    // Opens the first target and waits until the link is open. False, with
    // "no link: ..." written, otherwise.
    bool open();
    ConsoleSession &session() { return m_session; }
    // Waits until the console has said anything (it answers the link's
    // first requests); false, with "no answer ..." written, when it stays
    // silent for ConsoleSession::NoAnswerMs.
    bool waitForConsole();

    enum class End { Done, Interrupted, Lost };
    // Runs the event loop until done() is called, the process is told to
    // end (SIGINT, SIGTERM) or the link is lost.
    End wait();
    void done();
    // Through a console server: waits until the server has answered every
    // command sent. False, with the server's reasons written, when it
    // refused any, or when the link was lost.
    bool settle();
    // Writes why a command did not get done ("interrupted", "link lost:
    // ...") and returns CtlExit::Failed.
    int failFor(End end);

    // "kavrelctl: message" on standard error; returns CtlExit::Failed.
    int fail(const QString &message);
    // The progress line, on standard error only when that is a terminal.
    void progress(const QString &text);

    // Checks the argument count; writes the usage error otherwise.
    static bool expectArguments(CtlCommand::Context &context, int count, const char *usage);

private:
    void clearProgress();

    CtlCommand::Context &m_context;
    ConsoleSession m_session;
    QEventLoop m_loop;
    bool m_done = false;
    bool m_lost = false;
    bool m_refused = false;
    QString m_serverRefusal; // the server's reason for not taking us
    bool m_progressShown = false;
    bool m_terminal = false;
};
