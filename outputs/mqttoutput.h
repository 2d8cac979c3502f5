#pragma once

#include "mqttcommands.h"
#include "output.h"
#include "servicestate.h"

#include <QStringList>

#include <QHash>
#include <QMap>
#include <QSet>

#include <deque>

struct mosquitto;
class QSocketNotifier;

// MQTT through libmosquitto, driven by socket notifiers in the output's
// thread. Every event goes to <prefix>/event as one JSON object; events
// with a state also set a retained <prefix>/state/... topic. The last will
// sets <prefix>/state/link to "offline" when the connection dies without a
// goodbye; a clean end says the same itself. While the link is not up, the
// console's state topics say "unknown". After each (re)connection the
// state topics are published again, so a broker that restarted without
// persistence learns them anew. Events go out at least once: those not
// confirmed when a connection drops are sent again.
//
// Retained channel and telephone topics the console has not reported
// during this link are cleared (see mqttstate.cpp). With "commands" it
// takes commands (mqttcommands.cpp); with "homeassistant" it announces the
// console to Home Assistant (mqttdiscovery.cpp).
class MqttOutput final : public Output
{
    Q_OBJECT

public:
    using Output::Output;
    ~MqttOutput() override;

    static constexpr int KeepAliveSeconds = 15;
    static constexpr int InFlightLimit = 100;
    static constexpr int GoodbyeMs = 1000;

    QByteArray prefix() const;
    QByteArray discoveryPrefix() const;

    // Any thread: the master settings the console reported (a MASTER_SETUP
    // payload), published as state/master/<setting> with "commands".
    void postMaster(const QByteArray &payload);
    // What an output replaced by a reload (same broker, same topics) leaves
    // to the one replacing it: the discovery topics it published, cleared
    // when the new one does not publish them; and the channel and telephone
    // topics the console reported during this link, which the new one keeps
    // (the snapshot does not hold them).
    struct Handover
    {
        QByteArrayList discovery;
        QMap<QByteArray, QByteArray> reported; // topic after the prefix -> value
    };
    // Any thread.
    Handover handover() const;
    // Before start().
    void takeOver(const Handover &from) { m_former = from; }
    // What the program says about itself (state/server); before start(),
    // or postService() from any thread once running.
    void setService(const ServiceFacts::Values &values) { m_service = values; }
    void postService(const ServiceFacts::Values &values);

signals:
    // A command for the console's one queue; reply is called once, in the
    // receiver's thread.
    void commandReceived(const ConsoleCommand &command, const MqttCommands::Reply &reply);
    // A command refused here, for the event log: "timer_start: refused: ...".
    void commandRefused(const QString &what);

protected:
    void begin() override;
    void deliver() override;
    void retry() override;
    void end(bool offline) override;
    bool keepsState() const override { return true; }

private:
    static void onConnect(mosquitto *, void *self, int code);
    static void onPublish(mosquitto *, void *self, int mid);
    static void onLog(mosquitto *, void *self, int level, const char *text);
    static void onMessage(mosquitto *, void *self, const struct mosquitto_message *message);

    void connectNow();
    void connectTo(const QString &candidate);
    void watchSocket();
    void unwatchSocket();
    bool connectFailed(int fd);
    void wantWrite();
    void afterIo(int rc, int error);
    void lost(const QString &why);
    void connected();
    // topic after the prefix; publishAt() takes the whole topic.
    bool publish(const QByteArray &topic, const QByteArray &payload, bool retain, quint64 serial);
    bool publishAt(const QByteArray &topic, const QByteArray &payload, bool retain, quint64 serial);
    void setRetained(const QByteArray &topic, const QByteArray &value, quint64 serial);
    void acknowledged(int mid);
    int settle();
    void goodbye();
    QString describe(int rc, int error) const;
    static QString refusal(int code);

    // mqttstate.cpp: subscriptions, messages, stale topics.
    bool subscribe();
    void received(const QByteArray &topic, const QByteArray &payload, bool retained);
    void noteEvent(const OutputEvent &e, quint64 serial);
    void clearStale(quint64 serial);
    void linkEnded(quint64 serial);
    void setMaster(const QByteArray &payload);
    void applyService(const ServiceFacts::Values &values);
    // mqttcommands.cpp
    void takeCommand(const QByteArray &topic, const QByteArray &payload, bool retained);
    void commandDone(const QJsonValue &id, const QString &name, const QString &error, const QJsonObject &read);
    // mqttdiscovery.cpp
    void publishDiscovery();

    mosquitto *m_mosq = nullptr;
    QSocketNotifier *m_read = nullptr;
    QSocketNotifier *m_write = nullptr;
    QTimer *m_misc = nullptr;
    bool m_connected = false;
    bool m_resolving = false;
    QStringList m_candidates;     // addresses (with TLS: families) not yet tried on this attempt
    int m_connack = -1;           // set by the callback, handled after the loop call returns
    QString m_refused;
    QString m_lastLogError;

    struct InFlight
    {
        quint64 serial;
        OutputEvent event;
        int pending;              // messages not yet confirmed
    };
    std::deque<InFlight> m_inFlight;
    QHash<int, quint64> m_mids;   // message id -> event serial (0: no event)
    bool m_publishing = false;    // inside mosquitto_publish()
    QSet<int> m_early;            // confirmed inside mosquitto_publish(), id not yet returned
    quint64 m_nextSerial = 1;
    QMap<QByteArray, QByteArray> m_retained; // topic after the prefix -> value
    int m_goodbyeMid = -1;

    // The link as the events told it; whether the console has reported
    // anything since it was linked; the channel and telephone topics it
    // reported during this link; those found retained on the broker that
    // nobody reported yet.
    bool m_linked = false;
    bool m_reportedSinceLinked = false;
    QSet<QByteArray> m_reported;
    QSet<QByteArray> m_stale;

    int m_waiting = 0;            // commands handed over, no result yet
    Handover m_former;            // from the output this one replaced
    ServiceFacts::Values m_service;
    mutable QMutex m_handoverMutex;
    Handover m_handover;          // for the output that may replace this one
};
