#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <optional>

// One line of the event log, as a plain value: when (to the millisecond,
// with the local offset from UTC at that moment), what kind, on which
// channel or module, in which state or with which value, and a sentence.
struct LogEvent
{
    qint64 msecs = 0;   // since the epoch, UTC
    int utcOffset = 0;  // seconds east of UTC, local time when it happened
    QString kind;       // a name of the event kind table, e.g. "onair1"
    QString subject;    // the channel or module number, or empty
    QString value;      // "on", "off", a byte, a text; or empty
    QString text;       // "On Air 1 on"

    QDateTime time() const;
    // The local calendar day it happened on.
    QDate day() const;
    // Stamps the event with the current time and local offset.
    void stampNow();

    bool operator==(const LogEvent &) const = default;
};
Q_DECLARE_METATYPE(LogEvent)

// The file format: CSV (RFC 4180) in UTF-8, a header line, one record per
// event, the time as "2024-05-01T14:03:22.123+02:00".
namespace LogCsv {

QByteArray header();
QByteArray line(const LogEvent &event);
// "2024-05-01T14:03:22.123+02:00"
QByteArray timeText(qint64 msecs, int utcOffset);
// Back from timeText(); false for anything else.
bool parseTime(QStringView text, qint64 *msecs, int *utcOffset);

// Cuts CSV text into records of fields, quoted fields with commas, quotes
// and line breaks included. A last record without its line end counts
// only when final is true (a file being written may end mid-line).
QList<QStringList> records(QByteArrayView data, bool final = true);

// The events of a file's content: the header is checked and skipped,
// records that are not events are counted in *skipped.
QList<LogEvent> events(QByteArrayView data, int *skipped = nullptr);

} // namespace LogCsv
