#include "mqttoutput.h"

#include <mosquitto.h>

#include <cerrno>

// Publishing and its confirmations: which event each message belongs to,
// and when all of an event's messages are through.

void MqttOutput::setRetained(const QByteArray &topic, const QByteArray &value, quint64 serial)
{
    m_retained.insert(topic, value);
    if (m_connected)
        publish(topic, value, true, serial);
}

bool MqttOutput::publish(const QByteArray &topic, const QByteArray &payload, bool retain, quint64 serial)
{
    return publishAt(prefix() + '/' + topic, payload, retain, serial);
}

bool MqttOutput::publishAt(const QByteArray &full, const QByteArray &payload, bool retain, quint64 serial)
{
    int mid = 0;
    // At QoS 0 the library may confirm the message from inside this call,
    // before its id is known here: acknowledged() keeps such ids aside.
    m_publishing = true;
    const int rc = mosquitto_publish(m_mosq, &mid, full.constData(), int(payload.size()), payload.constData(),
                                     config().qos, retain);
    const int error = errno;
    m_publishing = false;
    const bool confirmed = m_early.remove(mid);
    if (rc != MOSQ_ERR_SUCCESS) {
        lost(describe(rc, error));
        return false;
    }
    if (serial && !confirmed) {
        m_mids.insert(mid, serial);
        for (InFlight &f : m_inFlight)
            if (f.serial == serial)
                ++f.pending;
    }
    return true;
}

void MqttOutput::acknowledged(int mid)
{
    if (mid == m_goodbyeMid) {
        QMetaObject::invokeMethod(this, &MqttOutput::goodbye, Qt::QueuedConnection);
        return;
    }
    const auto it = m_mids.constFind(mid);
    if (it == m_mids.cend()) {
        if (m_publishing)
            m_early.insert(mid);
        return;
    }
    const quint64 serial = it.value();
    m_mids.erase(it);
    for (InFlight &f : m_inFlight)
        if (f.serial == serial)
            --f.pending;
    // Room again: more may go (after the library's call has returned).
    if (settle() && !ending())
        QMetaObject::invokeMethod(this, &MqttOutput::deliver, Qt::QueuedConnection);
}

// Events whose messages are all confirmed leave the front of the window.
int MqttOutput::settle()
{
    int done = 0;
    while (!m_inFlight.empty() && m_inFlight.front().pending <= 0) {
        m_inFlight.pop_front();
        ++done;
    }
    if (done)
        delivered(done);
    return done;
}
