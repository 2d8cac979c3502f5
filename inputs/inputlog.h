#pragma once

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QString>

// The inputs' own lines: bound, not bound, refusals (at most once a second
// for each kind).
Q_DECLARE_LOGGING_CATEGORY(lcInputs)

// One kind of an input's lines, at most one per interval: the lines held
// back are counted and named in the next one that goes out.
struct InputLogThrottle
{
    static constexpr int IntervalMs = 1000;

    // Writes "input LABEL: WHY" unless a line of this kind went out within
    // the interval.
    void write(const QString &label, const QString &why)
    {
        if (since.isValid() && !since.hasExpired(IntervalMs)) {
            ++unlogged;
            return;
        }
        QString line = QStringLiteral("input %1: %2").arg(label, why);
        if (unlogged > 0)
            line += QStringLiteral(" (and %1 more like it since the last line)").arg(unlogged);
        qCWarning(lcInputs).noquote() << line;
        since.start();
        unlogged = 0;
    }

    QElapsedTimer since;
    quint64 unlogged = 0;
};
