#pragma once

#include "anylines.h"
#include "eventtranslator.h"
#include "logevent.h"
#include "workerthreads.h"

#include <QDate>
#include <QObject>
#include <QString>
#include <QThread>

#include <memory>

class ConsoleSession;
class EventLogWriter;
struct EventQueue;

// The event log that lasts: every event of a console session, with its
// time to the millisecond, kept on disk as one CSV file a day for 90 days.
// Recording only queues the event (from any thread); a writer thread of
// its own writes the queue at least every quarter second. Destroying the
// log writes everything recorded before. A folder that cannot be written
// is reported once through writeFailed() and the log keeps collecting, in
// memory up to a limit, until it can write again.
class EventLog final : public QObject
{
    Q_OBJECT

public:
    explicit EventLog(const QString &folder = defaultFolder(), QObject *parent = nullptr);
    ~EventLog() override;

    // $XDG_STATE_HOME/kavrel/event-log (~/.local/state/kavrel/event-log):
    // one folder for every program of ours, so the window and a headless
    // gateway keep and show one log.
    static QString defaultFolder();
    QString folder() const { return m_folder; }
    QString filePath(QDate day) const;

    // Records what the session says and does from now on, in the session's
    // thread: link states, notifications, frames written for the operator,
    // reported actions. Nothing while the session is attached to a console
    // server: the server's own log has each of its console's events once.
    void attach(ConsoleSession *session);

    // Stamps the event with the current time (times never go backwards in
    // one log) and queues it. Any thread.
    void record(LogEvent event);

    // Writes everything recorded so far and returns the size of that day's
    // file then (-1 when there is none): its first bytes hold every event
    // recorded before the call, in order.
    qint64 flush(QDate day = QDate::currentDate());

    struct Counters
    {
        quint64 linesWritten = 0;
        quint64 eventsLost = 0;
        quint64 writeFailures = 0;
    };
    // What the writer has done since the log was made; any thread.
    Counters counters() const;

    // The last write failure, or empty while writing works.
    QString failure() const { return m_failure; }

signals:
    // Each event as recorded, in the recording thread.
    void recorded(const LogEvent &event);
    // Once when writing starts failing; in the log's thread.
    void writeFailed(const QString &message);

private:
    void recordAll(const QList<LogEvent> &events);

    const QString m_folder;
    std::shared_ptr<EventQueue> m_queue;
    QThread *m_thread = nullptr;
    WorkerThreads m_ending{this};
    EventLogWriter *m_writer = nullptr;
    EventTranslator m_translator;
    AnyLines m_anyLines; // the derived kinds, as the outputs get them
    bool m_leftToServer = false; // the session attaches to a console server, which logs
    QString m_failure;
};
