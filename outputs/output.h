#pragma once

#include "outputevent.h"
#include "outputsconfig.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <deque>

class QThread;

// One output: takes events from any thread into a bounded queue of its own
// and delivers them in a thread of its own, so a slow, dead or hanging
// target never holds up the link or another output. A full queue drops its
// oldest event and counts it. A target that cannot be reached is tried
// again after 0.5 s, doubling up to 10 s.
//
// Subclasses implement begin(), deliver() and, when they need to, end()
// and retry(); all of these run in the output's thread.
class Output : public QObject
{
    Q_OBJECT

public:
    enum class State { Idle, Connecting, Connected, Retrying, Failing };
    Q_ENUM(State)

    struct Status
    {
        QString label;
        QString type;           // the outputs file's "type"
        State state = State::Idle;
        QString error;          // the last failure, kept while Retrying or Failing
        quint64 sent = 0;       // messages that went out (datagrams, requests, publications)
        quint64 dropped = 0;    // events pushed out of a full queue
        quint64 failed = 0;     // attempts that did not get through
        int queued = 0;
    };

    static constexpr int QueueLimit = 1000;
    static constexpr int FirstRetryMs = 500;
    static constexpr int LongestRetryMs = 10000;

    Output(const OutputConfig &config, const QString &console);
    ~Output() override;

    // Any thread: queues the event if the rules pass it. Never blocks for
    // longer than a short lock.
    void post(const OutputEvent &e);
    // The state the console is in when the output starts (link, lamps, id);
    // before start() only. It goes out first, through the rules, before
    // any event, unless the output keeps state of its own (MQTT).
    void setInitialState(const QList<OutputEvent> &events);

    Status status() const;
    const OutputConfig &config() const { return m_config; }
    const QString &console() const { return m_console; }
    static QString stateName(State state);

    // From the owner's thread: runs the output in a new thread.
    void start();
    // From the owner's thread: asks the output to end; the thread finishes
    // once it has (at once for most, after a last message for some).
    // offline: tell the world this console is gone (the last message).
    void finish(bool offline = true);
    QThread *thread() const { return m_thread; }

signals:
    // A state change, at once.
    void stateChanged(Output::State state, const QString &error);
    // Counters or state changed; at most every StatusIntervalMs for counters.
    void statusChanged();

protected:
    virtual void begin() = 0;
    // Events are waiting and no retry is pending.
    virtual void deliver() = 0;
    // The back-off has passed; by default deliver() again.
    virtual void retry() { deliver(); }
    // Asked to end; call ended() once done. offline: see finish().
    virtual void end(bool offline);
    void ended();
    // Keeps the console's state itself and tells it on every connection;
    // the initial state is then not queued as events.
    virtual bool keepsState() const { return false; }
public:
    // Starts from every state (OutputFeed::states(): the lamps not reported
    // yet, the channels and lines told during the link) rather than the
    // console's state alone.
    virtual bool wantsEveryState() const { return false; }
protected:
    // Puts the console's state as it is now, of these events only (through
    // the rules), in front of the queue: for a target that missed them.
    void stateAgain(const QList<const EventInfo *> &events);

    // The queue, from the output's thread.
    bool peek(OutputEvent *e) const;
    void pop();
    // Puts events not confirmed back in front of the queue, in order.
    void requeueFront(const QList<OutputEvent> &events);
    const QList<OutputEvent> &initialState() const { return m_initial; }

    void setState(State state, const QString &error = QString());
    void delivered(int events = 1);
    // An attempt failed; the state becomes Retrying (held events go again
    // after the back-off) or Failing (the target refused, nothing is held).
    void attemptFailed(State state, const QString &error);
    void retryLater();
    void resetBackoff() { m_attempt = 0; }
    bool retryPending() const { return m_retryTimer.isActive(); }
    bool ending() const { return m_ending; }

private:
    void run();
    void wake();
    void beginEnd(bool offline);
    void noteChange();
    void note(const OutputEvent &e);
    QList<OutputEvent> passing(const QList<OutputEvent> &events) const;

    static constexpr int StatusIntervalMs = 100;

    const OutputConfig m_config;
    const QString m_console;
    QList<OutputEvent> m_initial;
    QThread *m_thread = nullptr;

    mutable QMutex m_mutex; // the queue, the state and the error, m_current
    std::deque<OutputEvent> m_queue;
    QList<OutputEvent> m_current; // the console's state as the events told it
    State m_state = State::Idle;
    QString m_error;
    std::atomic<quint64> m_sent{0};
    std::atomic<quint64> m_dropped{0};
    std::atomic<quint64> m_failed{0};
    std::atomic_bool m_wakePosted{false};

    // Output thread only.
    QTimer m_retryTimer;
    QTimer m_statusTimer;
    int m_attempt = 0;
    bool m_ending = false;
};

Q_DECLARE_METATYPE(Output::State)
