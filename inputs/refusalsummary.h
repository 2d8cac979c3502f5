#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

// Refused commands, summarised: a sender that is refused for one reason
// again and again leaves its first refusal and then at most one line a
// second ("...: 3,512 more refused in the last second: REASON"), however
// fast it sends. Other lines pass through as they are. At most MaxSenders
// senders are told apart in a second; the rest are counted together.
// A refusal reads "SENDER: COMMAND: refused: REASON", as every door writes it.
class RefusalSummary final : public QObject
{
    Q_OBJECT

public:
    static constexpr int IntervalMs = 1000;
    static constexpr int MaxSenders = 64;

    explicit RefusalSummary(QObject *parent = nullptr);

    void take(const QString &what);

signals:
    // refusal: the line is a refusal or a summary of refusals.
    void line(const QString &text, bool refusal);

private:
    void summarise();

    // Per "SENDER\nREASON": refusals not written since the last line.
    QHash<QString, qint64> m_quiet;
    qint64 m_othersQuiet = 0;
    QTimer m_timer;
};
