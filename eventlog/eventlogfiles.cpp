#include "eventlogfiles.h"

#include "eventlogwriter.h"

#include <QDir>
#include <QFile>

#include <algorithm>

namespace EventLogFiles {

Contents read(const QString &path, qint64 maxBytes)
{
    Contents out;
    QFile file(path);
    if (!file.exists())
        return out;
    if (!file.open(QIODevice::ReadOnly)) {
        out.error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return out;
    }
    const QByteArray data = maxBytes >= 0 ? file.read(maxBytes) : file.readAll();
    out.events = LogCsv::events(data, &out.skipped);
    return out;
}

QList<QDate> days(const QString &folder)
{
    QList<QDate> out;
    const QStringList names = QDir(folder).entryList(QDir::Files);
    for (const QString &name : names) {
        const QDate day = EventLogWriter::dayOfFileName(name);
        if (day.isValid())
            out << day;
    }
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace EventLogFiles
