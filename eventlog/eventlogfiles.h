#pragma once

#include "logevent.h"

#include <QDate>
#include <QList>
#include <QString>

// Reading the event log's files back.
namespace EventLogFiles {

struct Contents
{
    QList<LogEvent> events;
    int skipped = 0;   // records that were not events
    QString error;     // the file could not be read; empty when it was, or is not there
};

// The events of one file; with maxBytes >= 0 only its first maxBytes.
Contents read(const QString &path, qint64 maxBytes = -1);

// The days that have a file in folder, oldest first.
QList<QDate> days(const QString &folder);

} // namespace EventLogFiles
