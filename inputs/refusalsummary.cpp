#include "refusalsummary.h"

#include <QLocale>

namespace {

const QString RefusedMark = QStringLiteral(": refused: ");
const QString SenderEnd = QStringLiteral(": ");

} // namespace

RefusalSummary::RefusalSummary(QObject *parent)
    : QObject(parent)
{
    m_timer.setInterval(IntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &RefusalSummary::summarise);
}

void RefusalSummary::take(const QString &what)
{
    const qsizetype mark = what.lastIndexOf(RefusedMark);
    const qsizetype senderEnd = what.indexOf(SenderEnd);
    if (mark < 0 || senderEnd < 0) {
        emit line(what, false);
        return;
    }
    const QString key = what.left(senderEnd) + QLatin1Char('\n') + what.mid(mark + RefusedMark.size());
    const auto it = m_quiet.find(key);
    if (it != m_quiet.end()) {
        ++*it;
        return;
    }
    if (m_quiet.size() >= MaxSenders) {
        ++m_othersQuiet;
        return;
    }
    m_quiet.insert(key, 0);
    if (!m_timer.isActive())
        m_timer.start();
    emit line(what, true);
}

void RefusalSummary::summarise()
{
    // A sender quiet for a whole interval is forgotten: its next refusal
    // is written as it comes.
    for (auto it = m_quiet.begin(); it != m_quiet.end();) {
        if (it.value() == 0) {
            it = m_quiet.erase(it);
            continue;
        }
        const QString &key = it.key();
        const qsizetype split = key.indexOf(QLatin1Char('\n'));
        emit line(QStringLiteral("%1: %2 more refused in the last second: %3")
                      .arg(key.left(split), QLocale::c().toString(it.value()), key.mid(split + 1)),
                  true);
        it.value() = 0;
        ++it;
    }
    if (m_othersQuiet > 0)
        emit line(QStringLiteral("%1 more refused in the last second from other senders")
                      .arg(QLocale::c().toString(m_othersQuiet)),
                  true);
    m_othersQuiet = 0;
    if (m_quiet.isEmpty())
        m_timer.stop();
}
