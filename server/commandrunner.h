#pragma once

#include "commandtally.h"
#include "consolecommand.h"
#include "consolesession.h"

#include <QJsonObject>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QString>
#include <QTimer>

#include <array>
#include <functional>
#include <optional>

class ConsoleReader;

// Runs commands on the session one at a time, from one queue. A change of
// one option or setting is read-modify-write: it starts from the setup the
// console reported (asking for it first, for at most AnswerMs, when none
// came during this link), writes the changed record and asks the console
// again, and the next command waits for that read-back, so two changes of
// one module both stay. Free of the server: anything that takes commands
// can queue them here.
//
// The queue is fair: each sender (a lane, named by whoever submits) has
// its own line, and the lines take turns, so one sender's many commands
// never keep another's waiting behind them. Commands of watch clients,
// reads only, share a smaller bound, so reads never take the room that
// changes need.
class CommandRunner final : public QObject
{
    Q_OBJECT

public:
    static constexpr int AnswerMs = 1000;
    static constexpr int MaxQueued = 256;
    static constexpr int MaxWatchQueued = 32;

    // error empty: done; read: what a read command read.
    using Done = std::function<void(const QString &error, const QJsonObject &read)>;

    explicit CommandRunner(ConsoleSession &session, QObject *parent = nullptr);
    ~CommandRunner() override;

    // Queues the command in lane's line; done is called once, later, in
    // this thread (at once with an error when the queue is full). watch:
    // it counts towards MaxWatchQueued too.
    void submit(const ConsoleCommand &command, Done done, const QString &lane = QString(), bool watch = false);
    qsizetype queued() const { return m_queued; }
    // Every door counts its commands here, refusals before the queue too.
    CommandTally &tally() { return m_tally; }
    const CommandTally &tally() const { return m_tally; }

private:
    enum class Phase { Idle, Fetching, ReadingBack, Reading };
    struct Job
    {
        ConsoleCommand command;
        Done done;
        bool watch = false;
    };

    void next();
    void begin();
    void write();
    void finish(const QString &error, const QJsonObject &read = {});
    void awaitAnswer(Phase phase);
    void answered(const Notification &n);
    void timeUp();
    bool sendFrame(quint8 code);
    bool isMaster() const;
    QString noAnswer() const;

    ConsoleSession &m_session;
    QHash<QString, QQueue<Job>> m_lanes;
    QList<QString> m_turns; // lanes with jobs, the next to take its turn first
    qsizetype m_queued = 0;
    qsizetype m_watchQueued = 0;
    std::optional<Job> m_current;
    Phase m_phase = Phase::Idle;
    QTimer m_answerTimer;
    ConsoleReader *m_reader = nullptr;
    // What was written and not yet read back, so the next change starts
    // from it even when the read-back did not come in time.
    std::array<std::optional<ConsoleSnapshot::Options>, Protocol::ModuleCount> m_writtenModules;
    std::optional<ConsoleSnapshot::Master> m_writtenMaster;
    CommandTally m_tally;
};
