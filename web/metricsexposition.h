#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

// Metrics in the Prometheus text exposition format (version 0.0.4): each
// family once with its # HELP and # TYPE lines, then its samples. Counter
// names end in "_total". Label values are escaped as the format says; names
// are ours and checked when a family is opened.
class MetricsExposition final
{
public:
    static constexpr const char *ContentType = "text/plain; version=0.0.4; charset=utf-8";

    enum class Type { Counter, Gauge };
    using Labels = QList<QPair<const char *, QString>>;

    // Starts a family; the samples that follow belong to it.
    void family(const char *name, Type type, const char *help);
    void sample(const Labels &labels, double value);
    void sample(double value) { sample({}, value); }

    QByteArray text() const { return m_text; }

    static bool isValidName(const char *name);

private:
    QByteArray m_text;
    QByteArray m_name;
};
