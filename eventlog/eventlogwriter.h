#pragma once

#include "logevent.h"

#include <QDate>
#include <QFile>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <memory>

// Events recorded and not yet taken by the writer. The recording side only
// appends under the lock; the writer swaps the whole list out.
struct EventQueue
{
    QMutex mutex;
    QList<LogEvent> events;
    bool wakePosted = false;
    qint64 lastMsecs = 0;
    // Kept by the writer, read by anyone: lines that reached a file, events
    // lost for want of room, and writes that failed.
    std::atomic<quint64> linesWritten{0};
    std::atomic<quint64> eventsLost{0};
    std::atomic<quint64> writeFailures{0};
};

// Writes the event log's files, in a thread of its own: one CSV file a day
// ("events-2024-05-01.csv"), appended in batches under an advisory lock so
// two programs sharing the folder never mix their lines. Bytes that could
// not be written are kept and written first next time (up to a limit).
class EventLogWriter final : public QObject
{
    Q_OBJECT

public:
    EventLogWriter(const QString &folder, std::shared_ptr<EventQueue> queue);
    ~EventLogWriter() override;

    static constexpr int BatchMs = 250;
    static constexpr int RetryMs = 5000;
    static constexpr int KeepDays = 90;
    static constexpr qsizetype MaxUnwrittenBytes = 32 << 20;

    // "events-2024-05-01.csv"
    static QString fileName(QDate day);
    // The day of one of our file names, or an invalid date for any other name.
    static QDate dayOfFileName(const QString &name);
    // Removes our own files of days more than keepDays before today;
    // nothing else in the folder is touched. Returns how many went.
    static int cleanUp(const QString &folder, QDate today, int keepDays = KeepDays);

    // In the writer's thread:
    void wake();
    // Writes everything queued now; the size of day's file afterwards, or -1.
    qint64 writeNow(QDate day);
    void finish();

signals:
    // Once, when writing starts failing (again).
    void failed(const QString &message);

private:
    void writeQueued();
    bool append(QDate day, const QByteArray &bytes, qsizetype *written);
    bool openFor(QDate day);
    void closeFile();
    void fail(const QString &message);
    void noteLost(qsizetype events);

    const QString m_folder;
    std::shared_ptr<EventQueue> m_queue;
    QTimer m_timer;
    QMap<QDate, QByteArray> m_unwritten;
    qsizetype m_unwrittenBytes = 0;
    qint64 m_lost = 0;
    bool m_failing = false;
    QDate m_cleanedOn;
    QFile m_file;
    QDate m_fileDay;
};
