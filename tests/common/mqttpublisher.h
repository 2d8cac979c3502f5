#pragma once

// A plain MQTT client for tests, through libmosquitto, driven from the
// test's own thread: publish retained state as a gateway would, with a last
// will, and drop the connection without a goodbye so the broker sends it.
//
//     MqttPublisher pub(broker.port());
//     pub.setWill("kavrel/studio-b/state/link", "offline");
//     QVERIFY2(pub.connect(), qPrintable(pub.errorText()));
//     QVERIFY(pub.publish("kavrel/studio-b/state/onair1", "on"));
//     pub.dropConnection();   // the broker publishes the will
//
// The target needs PkgConfig::LIBMOSQUITTO.

#include <QByteArray>
#include <QDeadlineTimer>
#include <QSet>
#include <QString>

#include <mosquitto.h>
#include <sys/socket.h>

class MqttPublisher final
{
public:
    explicit MqttPublisher(quint16 port) : m_port(port)
    {
        mosquitto_lib_init();
        m_mosq = mosquitto_new(nullptr, true, this);
        mosquitto_publish_callback_set(m_mosq, [](mosquitto *, void *self, int mid) {
            static_cast<MqttPublisher *>(self)->m_pending.remove(mid);
        });
        mosquitto_connect_callback_set(m_mosq, [](mosquitto *, void *self, int code) {
            static_cast<MqttPublisher *>(self)->m_connack = code;
        });
    }
    ~MqttPublisher()
    {
        if (m_connected)
            mosquitto_disconnect(m_mosq);
        mosquitto_destroy(m_mosq);
    }
    MqttPublisher(const MqttPublisher &) = delete;
    MqttPublisher &operator=(const MqttPublisher &) = delete;

    void setWill(const QByteArray &topic, const QByteArray &payload)
    {
        mosquitto_will_set(m_mosq, topic.constData(), int(payload.size()), payload.constData(), 1, true);
    }

    bool connect(int timeoutMs = 5000)
    {
        if (mosquitto_connect(m_mosq, "127.0.0.1", m_port, 60) != MOSQ_ERR_SUCCESS)
            return fail(QStringLiteral("cannot connect to 127.0.0.1:%1").arg(m_port));
        const QDeadlineTimer deadline(timeoutMs);
        while (m_connack < 0 && !deadline.hasExpired())
            mosquitto_loop(m_mosq, 20, 1);
        if (m_connack != 0)
            return fail(QStringLiteral("no CONNACK (%1)").arg(m_connack));
        m_connected = true;
        return true;
    }

    // Queues a QoS 1 message; flush() waits for the broker to take them all.
    bool post(const QByteArray &topic, const QByteArray &payload, bool retain = true)
    {
        int mid = 0;
        if (mosquitto_publish(m_mosq, &mid, topic.constData(), int(payload.size()), payload.constData(), 1, retain)
            != MOSQ_ERR_SUCCESS)
            return fail(QStringLiteral("cannot publish ") + QString::fromUtf8(topic));
        m_pending.insert(mid);
        // Keep the socket moving so a long batch does not pile up.
        mosquitto_loop(m_mosq, 0, 1);
        return true;
    }
    bool flush(int timeoutMs = 10000)
    {
        const QDeadlineTimer deadline(timeoutMs);
        while (!m_pending.isEmpty() && !deadline.hasExpired())
            mosquitto_loop(m_mosq, 10, 1);
        return m_pending.isEmpty() || fail(QStringLiteral("%1 message(s) not acknowledged").arg(m_pending.size()));
    }
    bool publish(const QByteArray &topic, const QByteArray &payload, bool retain = true)
    {
        return post(topic, payload, retain) && flush();
    }

    // Closes the socket without DISCONNECT: the broker publishes the will.
    void dropConnection()
    {
        ::shutdown(mosquitto_socket(m_mosq), SHUT_RDWR);
        mosquitto_loop(m_mosq, 10, 1);
        m_connected = false;
    }

    QString errorText() const { return m_error; }

private:
    bool fail(const QString &why)
    {
        m_error = why;
        return false;
    }

    quint16 m_port;
    mosquitto *m_mosq = nullptr;
    int m_connack = -1;
    bool m_connected = false;
    QSet<int> m_pending;
    QString m_error;
};
