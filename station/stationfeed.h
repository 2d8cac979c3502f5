#pragma once

#include "workerthreads.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>

// Every console's retained state from the station's MQTT broker
// (kavrel/+/state/#), through libmosquitto in a thread of its own. What
// arrives waits in a bounded inbox, one entry per topic (a newer payload
// replaces the older), until take() empties it; updatesWaiting() says once
// that something waits. Topics the view does not show are dropped as they
// come. A lost or refused connection is tried again after 0.5 s, doubling
// up to 10 s; the state says why in plain words.
class QThread;

class StationFeed final : public QObject
{
    Q_OBJECT

public:
    struct Broker
    {
        QString host;
        quint16 port = 1883;
        bool tls = false;
        QString caFile;          // extra certificate authorities (PEM)
        QString username;
        QByteArray password;     // never shown, never written
        // "127.0.0.1:1883": never the password.
        QString display() const;
        bool operator==(const Broker &) const = default;
    };
    enum class State { Idle, Connecting, Connected, Failing };
    Q_ENUM(State)

    struct Update
    {
        QString console;
        QByteArray field;        // after "state/"
        QByteArray payload;
    };

    static constexpr int InboxLimit = 20000;    // topics waiting
    static constexpr int KeepAliveSeconds = 15;
    static constexpr int FirstRetryMs = 500;
    static constexpr int LongestRetryMs = 10000;

    explicit StationFeed(QObject *parent = nullptr);
    // Waits up to 1 s for the thread; one stuck in a name look-up is left
    // to the process's end.
    ~StationFeed() override;

    // (Re)connects to broker; an empty host stops.
    void start(const Broker &broker);
    void stop();

    // What arrived since the last call, one per topic.
    QList<Update> take();
    // Topics dropped because the inbox was full.
    quint64 dropped() const;
    State state() const { return m_state; }
    QString stateText() const { return m_stateText; }

signals:
    void updatesWaiting();
    void stateChanged(StationFeed::State state, const QString &text);

private:
    struct Shared;
    static void run(std::shared_ptr<Shared> shared, Broker broker);
    void setState(State state, const QString &text);

    std::shared_ptr<Shared> m_shared;
    QThread *m_thread = nullptr;
    WorkerThreads m_ending;
    State m_state = State::Idle;
    QString m_stateText;
};
