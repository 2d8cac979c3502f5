#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

// Refused commands, summarised: a sender that is refused for one reason
// again and again leaves its first refusal and then at most one line a
// second, the last refusal ("SENDER: COMMAND: refused: REASON (and 3,511
// more like it in the last second)"), however fast it sends. Other lines pass through as they are. At most MaxSenders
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

    struct Quiet
    {
        qint64 count = 0; // refusals not written since the last line
        QString last;
    };
    // Per "SENDER\nREASON".
    QHash<QString, Quiet> m_quiet;
    qint64 m_othersQuiet = 0;
    QTimer m_timer;
};
