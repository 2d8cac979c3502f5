// What the MQTT output keeps true on the broker besides its events: the
// topics it subscribes to, the messages that come back, retained channel
// and telephone topics nobody reports any more, and the master settings;
// and the library's failures in words, mapped once.
//
// The rule for channel and telephone topics: a retained one stays only
// while the console has reported it during the current link. At connect
// the output subscribes to its own state topics (without its own messages)
// and so learns which are retained on the broker. Those the console has
// not reported are cleared (an empty retained message) at once while the
// link is not up or has already reported, else after the link's first
// report, so a console that is reporting its state at that moment is not
// made to flicker. When the link ends, those it reported say "unknown" and
// the others are cleared.

#include "mqttoutput.h"

#include <QLoggingCategory>

#include <mosquitto.h>

#include <cerrno>
#include <cstring>
#include <mqtt_protocol.h>

namespace {

const QByteArray Unknown = QByteArrayLiteral("unknown");
const QByteArray LinkTopic = QByteArrayLiteral("state/link");

// The retained topics an event with a channel sets, up to the channel:
// "state/channel/", "state/telco/"; from the event table.
const QByteArrayList &channelTopicHeads()
{
    static const QByteArrayList heads = [] {
        QByteArrayList out;
        for (const EventInfo &row : OutputEvents::table()) {
            if (!row.stateTopic || !OutputEvents::hasChannel(row))
                continue;
            const QByteArray pattern(row.stateTopic);
            const QByteArray head = "state/" + pattern.left(pattern.indexOf("{channel}"));
            if (!out.contains(head))
                out << head;
        }
        return out;
    }();
    return heads;
}

bool isChannelTopic(const QByteArray &topic)
{
    for (const QByteArray &head : channelTopicHeads())
        if (topic.startsWith(head))
            return true;
    return false;
}

} // namespace

void MqttOutput::onMessage(mosquitto *, void *self, const struct mosquitto_message *message)
{
    // Acted on after the library's call has returned.
    auto *output = static_cast<MqttOutput *>(self);
    const QByteArray topic(message->topic);
    const QByteArray payload(static_cast<const char *>(message->payload), message->payloadlen);
    const bool retained = message->retain;
    QMetaObject::invokeMethod(output, [output, topic, payload, retained] {
        output->received(topic, payload, retained);
    }, Qt::QueuedConnection);
}

bool MqttOutput::subscribe()
{
    const QByteArray head = prefix() + '/';
    const int options = MQTT_SUB_OPT_RETAIN_AS_PUBLISHED;
    QList<std::pair<QByteArray, int>> topics{{head + "state/#", options | MQTT_SUB_OPT_NO_LOCAL}};
    if (config().commands)
        topics << std::pair{head + MqttCommands::CommandTopic, options}
               << std::pair{head + MqttCommands::SetTopics + '#', options};
    if (config().homeAssistant)
        topics << std::pair{discoveryPrefix() + "/status", options};
    for (const auto &[topic, flags] : topics) {
        const int rc = mosquitto_subscribe_v5(m_mosq, nullptr, topic.constData(), config().qos, flags, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            lost(describe(rc, errno));
            return false;
        }
    }
    return true;
}

void MqttOutput::received(const QByteArray &topic, const QByteArray &payload, bool retained)
{
    if (!m_connected)
        return;
    if (config().homeAssistant && topic == discoveryPrefix() + "/status") {
        if (payload == "online")
            publishDiscovery();
    } else if (topic.startsWith(prefix() + '/')) {
        const QByteArray rest = topic.sliced(prefix().size() + 1);
        if (config().commands && MqttCommands::isCommandTopic(rest)) {
            // An empty retained message is somebody removing one: no command.
            if (!(retained && payload.isEmpty()))
                takeCommand(rest, payload, retained);
        } else if (retained && !payload.isEmpty() && isChannelTopic(rest) && !m_retained.contains(rest)
                   && !m_reported.contains(rest)) {
            m_stale.insert(rest);
            if (!m_linked || m_reportedSinceLinked)
                clearStale(0);
        }
    }
    wantWrite();
}

// After deliver() has published the event.
void MqttOutput::noteEvent(const OutputEvent &e, quint64 serial)
{
    if (e.info->shape == EventShape::Link) {
        const bool linked = e.state == QLatin1String("linked");
        if (linked && !m_linked) {
            m_reported.clear();
            m_reportedSinceLinked = false;
            const QMutexLocker lock(&m_handoverMutex);
            m_handover.reported.clear();
        }
        m_linked = linked;
        if (!linked)
            linkEnded(serial);
        return;
    }
    const QByteArray topic = OutputEvents::stateTopic(e);
    if (isChannelTopic(topic)) {
        m_reported.insert(topic);
        m_stale.remove(topic);
        const QMutexLocker lock(&m_handoverMutex);
        m_handover.reported.insert(topic, OutputEvents::stateValue(e));
    }
    if (m_linked && !m_reportedSinceLinked) {
        m_reportedSinceLinked = true;
        clearStale(serial);
    }
}

// Clears every channel and telephone topic not reported during this link.
void MqttOutput::clearStale(quint64 serial)
{
    QSet<QByteArray> clear = m_stale;
    for (auto it = m_retained.cbegin(); it != m_retained.cend(); ++it)
        if (isChannelTopic(it.key()))
            clear.insert(it.key());
    clear -= m_reported;
    m_stale.clear();
    for (const QByteArray &topic : std::as_const(clear)) {
        m_retained.remove(topic);
        if (m_connected && !publish(topic, QByteArray(), true, serial))
            return;
    }
}

void MqttOutput::linkEnded(quint64 serial)
{
    clearStale(serial);
    // Nothing the console said before holds now.
    const QList<QByteArray> topics = m_retained.keys();
    for (const QByteArray &other : topics)
        if (other != LinkTopic && !ServiceFacts::isTopic(other) && m_retained.value(other) != Unknown)
            setRetained(other, Unknown, serial);
}

void MqttOutput::postMaster(const QByteArray &payload)
{
    if (config().commands)
        QMetaObject::invokeMethod(this, [this, payload] { setMaster(payload); }, Qt::QueuedConnection);
}

void MqttOutput::setMaster(const QByteArray &payload)
{
    for (const auto &[topic, value] : MqttCommands::masterState(payload)) {
        if (m_retained.value(topic) == value)
            continue;
        if (m_connected)
            setRetained(topic, value, 0);
        else
            m_retained.insert(topic, value);
    }
    wantWrite();
}

void MqttOutput::postService(const ServiceFacts::Values &values)
{
    QMetaObject::invokeMethod(this, [this, values] { applyService(values); }, Qt::QueuedConnection);
}

// The program's own facts outlive the link: only a new value changes them.
void MqttOutput::applyService(const ServiceFacts::Values &values)
{
    for (const ServiceFactInfo &row : ServiceFacts::Table) {
        const std::optional<QString> &value = values[size_t(row.fact)];
        m_service[size_t(row.fact)] = value;
        const QByteArray topic = ServiceFacts::topic(row);
        if (!value || (m_retained.contains(topic) && m_retained.value(topic) == value->toUtf8()))
            continue;
        if (m_connected)
            setRetained(topic, value->toUtf8(), 0);
        else
            m_retained.insert(topic, value->toUtf8());
    }
    wantWrite();
}

// Version 5's reason codes in the words of version 3, which the log and
// the window have always shown.
QString MqttOutput::refusal(int code)
{
    switch (code) {
    case MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION: code = CONNACK_REFUSED_PROTOCOL_VERSION; break;
    case MQTT_RC_CLIENTID_NOT_VALID: code = CONNACK_REFUSED_IDENTIFIER_REJECTED; break;
    case MQTT_RC_SERVER_UNAVAILABLE:
    case MQTT_RC_SERVER_BUSY: code = CONNACK_REFUSED_SERVER_UNAVAILABLE; break;
    case MQTT_RC_BAD_USERNAME_OR_PASSWORD:
    case MQTT_RC_NOT_AUTHORIZED: code = CONNACK_REFUSED_NOT_AUTHORIZED; break;
    default:
        if (code >= 128)
            return QString::fromUtf8(mosquitto_reason_string(code));
    }
    return QString::fromUtf8(mosquitto_connack_string(code));
}

QString MqttOutput::describe(int rc, int error) const
{
    switch (rc) {
    case MOSQ_ERR_ERRNO:
        return QString::fromLocal8Bit(std::strerror(error)).toLower();
    case MOSQ_ERR_EAI:
        return QStringLiteral("cannot look up %1").arg(config().host);
    case MOSQ_ERR_CONN_LOST:
    case MOSQ_ERR_NO_CONN:
        return QStringLiteral("the broker closed the connection");
    case MOSQ_ERR_KEEPALIVE:
        return QStringLiteral("no answer from the broker within %1 s").arg(KeepAliveSeconds * 3 / 2);
    case MOSQ_ERR_TLS:
        // "OpenSSL Error[0]: error:0A000086:SSL routines::certificate verify failed"
        return m_lastLogError.isEmpty() ? QStringLiteral("TLS failed")
                                        : QStringLiteral("TLS failed: ") + m_lastLogError.section(QLatin1Char(':'), -1).trimmed();
    default:
        break;
    }
    return QString::fromUtf8(mosquitto_strerror(rc));
}
