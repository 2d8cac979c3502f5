#include "mqttoutput.h"

#include "resolver.h"

#include <QSocketNotifier>

#include <sys/socket.h>

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace {

const QByteArray LinkTopic = QByteArrayLiteral("state/link");
const QByteArray Unknown = QByteArrayLiteral("unknown");
const QByteArray Linked = QByteArrayLiteral("linked");

} // namespace

MqttOutput::~MqttOutput()
{
    if (m_mosq)
        mosquitto_destroy(m_mosq);
}

QByteArray MqttOutput::prefix() const
{
    return (config().topicPrefix.isEmpty() ? QStringLiteral("kavrel/") + console() : config().topicPrefix).toUtf8();
}

void MqttOutput::begin()
{
    static std::once_flag libraryReady;
    std::call_once(libraryReady, [] { mosquitto_lib_init(); });

    m_mosq = mosquitto_new(nullptr, true, this);
    if (!m_mosq) {
        setState(State::Failing, QStringLiteral("cannot make an MQTT client"));
        return;
    }
    const OutputConfig &c = config();
    const QByteArray willTopic = prefix() + '/' + LinkTopic;
    mosquitto_will_set(m_mosq, willTopic.constData(), 7, "offline", c.qos, true);
    if (!c.username.isEmpty())
        mosquitto_username_pw_set(m_mosq, c.username.toUtf8().constData(),
                                  c.password.isEmpty() ? nullptr : c.password.constData());
    if (c.tls) {
        // The system's authorities, and the configured file's as well;
        // the broker's name is always checked against its certificate.
        const QByteArray caFile = c.caFile.toLocal8Bit();
        mosquitto_tls_set(m_mosq, caFile.isEmpty() ? nullptr : caFile.constData(), "/etc/ssl/certs",
                          nullptr, nullptr, nullptr);
        mosquitto_tls_opts_set(m_mosq, 1, nullptr, nullptr);
        mosquitto_tls_insecure_set(m_mosq, false);
    }
    mosquitto_connect_callback_set(m_mosq, &MqttOutput::onConnect);
    mosquitto_publish_callback_set(m_mosq, &MqttOutput::onPublish);
    mosquitto_log_callback_set(m_mosq, &MqttOutput::onLog);
    mosquitto_message_callback_set(m_mosq, &MqttOutput::onMessage);
    // Version 5 for what subscriptions may ask: not to get the output's own
    // messages back, and to see whether a message was retained.
    mosquitto_int_option(m_mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);

    for (const QByteArray &topic : OutputEvents::consoleStateTopics())
        m_retained.insert(topic, Unknown);
    for (const ServiceFactInfo &row : ServiceFacts::Table)
        if (const std::optional<QString> &value = m_service[size_t(row.fact)])
            m_retained.insert(ServiceFacts::topic(row), value->toUtf8());
    for (const OutputEvent &e : initialState()) {
        const QByteArray topic = OutputEvents::stateTopic(e);
        if (!topic.isEmpty())
            m_retained.insert(topic, OutputEvents::stateValue(e));
        if (e.info->shape == EventShape::Link)
            m_linked = e.state == QLatin1String(Linked);
        else if (m_linked && e.state != QLatin1String(Unknown))
            m_reportedSinceLinked = true;
        if (m_linked && OutputEvents::hasChannel(*e.info) && !topic.isEmpty())
            m_reported.insert(topic);
    }
    // What the console reported to the output this one replaced.
    if (m_linked) {
        for (auto it = m_former.reported.cbegin(); it != m_former.reported.cend(); ++it) {
            m_retained.insert(it.key(), it.value());
            m_reported.insert(it.key());
        }
        const QMutexLocker lock(&m_handoverMutex);
        m_handover.reported = m_former.reported;
    }

    m_misc = new QTimer(this);
    m_misc->setInterval(1000);
    connect(m_misc, &QTimer::timeout, this, [this] {
        if (!m_read)
            return;
        const int rc = mosquitto_loop_misc(m_mosq);
        afterIo(rc, errno);
    });
    m_misc->start();
    connectNow();
}

void MqttOutput::connectNow()
{
    if (!m_mosq || m_connected || m_read || m_resolving)
        return;
    if (status().state == State::Idle)
        setState(State::Connecting);
    m_refused.clear();
    m_connack = -1;
    m_resolving = true;
    Resolver::lookUp(config().host, this, [this](const QList<QHostAddress> &addresses, const QString &error) {
        m_resolving = false;
        if (ending())
            return;
        if (addresses.isEmpty()) {
            lost(error);
            return;
        }
        // Each address in turn until one connects (a name may give ::1
        // first and the broker listen on 127.0.0.1 only).
        m_candidates.clear();
        for (const QHostAddress &a : addresses) {
            // With TLS the library gets the name, which the certificate is
            // checked against, and looks it up itself; it takes the first
            // address that does not fail at once, which a connection still
            // under way never does. Binding to one family's wildcard
            // address makes it pass over the other family's addresses, so
            // each family is a candidate of its own.
            const QString candidate = !config().tls ? a.toString()
                : a.protocol() == QAbstractSocket::IPv6Protocol ? QStringLiteral("::")
                                                                  : QStringLiteral("0.0.0.0");
            if (!m_candidates.contains(candidate))
                m_candidates.append(candidate);
        }
        connectTo(m_candidates.takeFirst());
    });
}

// candidate: the address to connect to, or with TLS the wildcard address
// of the family to take the name's address from.
void MqttOutput::connectTo(const QString &candidate)
{
    const bool tls = config().tls;
    const QByteArray host = (tls ? config().host : candidate).toUtf8();
    const QByteArray bind = candidate.toUtf8();
    const int rc = mosquitto_connect_bind_async(m_mosq, host.constData(), config().port, KeepAliveSeconds,
                                                tls ? bind.constData() : nullptr);
    const int error = errno;
    if (rc != MOSQ_ERR_SUCCESS) {
        lost(describe(rc, error));
        return;
    }
    watchSocket();
}

void MqttOutput::retry()
{
    connectNow();
}

void MqttOutput::watchSocket()
{
    unwatchSocket();
    const int fd = mosquitto_socket(m_mosq);
    if (fd < 0) {
        lost(QStringLiteral("no connection"));
        return;
    }
    m_read = new QSocketNotifier(qintptr(fd), QSocketNotifier::Read, this);
    connect(m_read, &QSocketNotifier::activated, this, [this, fd] {
        if (connectFailed(fd))
            return;
        const int rc = mosquitto_loop_read(m_mosq, 1);
        afterIo(rc, errno);
    });
    m_write = new QSocketNotifier(qintptr(fd), QSocketNotifier::Write, this);
    m_write->setEnabled(mosquitto_want_write(m_mosq));
    connect(m_write, &QSocketNotifier::activated, this, [this, fd] {
        if (connectFailed(fd))
            return;
        const int rc = mosquitto_loop_write(m_mosq, 1);
        afterIo(rc, errno);
    });
}

// A connection refused or closed while it is being set up: over TLS the
// library's read and write calls report success on such a socket, again
// and again, so it is looked at here before the library is called. Some
// network stacks report a refusal as the end of the stream only.
bool MqttOutput::connectFailed(int fd)
{
    if (m_connected)
        return false;
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error != 0) {
        lost(describe(MOSQ_ERR_ERRNO, error));
        return true;
    }
    char byte = 0;
    if (::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0) {
        lost(QStringLiteral("the broker closed the connection"));
        return true;
    }
    return false;
}

void MqttOutput::wantWrite()
{
    if (m_write)
        m_write->setEnabled(mosquitto_want_write(m_mosq));
}

void MqttOutput::unwatchSocket()
{
    // Before the library's socket number can be used again.
    delete m_read;
    delete m_write;
    m_read = nullptr;
    m_write = nullptr;
}

// Callbacks run inside the library's calls; what they report is acted on
// once the call has returned.
void MqttOutput::onConnect(mosquitto *, void *self, int code)
{
    static_cast<MqttOutput *>(self)->m_connack = code;
}

void MqttOutput::onPublish(mosquitto *, void *self, int mid)
{
    static_cast<MqttOutput *>(self)->acknowledged(mid);
}

// The library says why TLS failed only in its log.
void MqttOutput::onLog(mosquitto *, void *self, int level, const char *text)
{
    if (level == MOSQ_LOG_ERR && text)
        static_cast<MqttOutput *>(self)->m_lastLogError = QString::fromUtf8(text);
}

void MqttOutput::afterIo(int rc, int error)
{
    if (m_connack >= 0) {
        const int code = m_connack;
        m_connack = -1;
        if (code == 0)
            connected();
        else
            m_refused = QStringLiteral("the broker refused the connection: %1").arg(refusal(code));
    }
    if (rc != MOSQ_ERR_SUCCESS || mosquitto_socket(m_mosq) < 0) {
        lost(m_refused.isEmpty() ? describe(rc, error) : m_refused);
        return;
    }
    if (m_write)
        m_write->setEnabled(mosquitto_want_write(m_mosq));
}

void MqttOutput::connected()
{
    m_connected = true;
    setState(State::Connected);
    resetBackoff();
    // The state as it is now goes first: a broker that restarted has
    // forgotten it, and anything queued brings it forward from there. A
    // link state waiting in the queue is newer than the one held (at start:
    // "opening" is, "stopped" never was).
    OutputEvent next;
    const bool linkNext = peek(&next) && next.info->shape == EventShape::Link;
    for (auto it = m_retained.cbegin(); it != m_retained.cend(); ++it)
        if (!(linkNext && it.key() == LinkTopic) && !publish(it.key(), it.value(), true, 0))
            return;
    if (!subscribe())
        return;
    publishDiscovery();
    if (m_connected && !ending())
        deliver();
}

void MqttOutput::lost(const QString &why)
{
    unwatchSocket();
    if (!m_connected && m_refused.isEmpty() && !ending() && !m_candidates.isEmpty()) {
        connectTo(m_candidates.takeFirst());
        return;
    }
    m_candidates.clear();
    const bool wasConnected = m_connected;
    m_connected = false;
    // Unconfirmed events go again (at least once); late confirmations of
    // their old messages are ignored.
    QList<OutputEvent> again;
    for (const InFlight &f : m_inFlight)
        again.append(f.event);
    m_inFlight.clear();
    m_mids.clear();
    requeueFront(again);
    if (ending()) {
        ended();
        return;
    }
    attemptFailed(m_refused.isEmpty() ? State::Retrying : State::Failing,
                  wasConnected ? QStringLiteral("connection lost: ") + why : why);
    retryLater();
}

void MqttOutput::deliver()
{
    if (!m_connected)
        return;
    const QByteArray eventTopic = QByteArrayLiteral("event");
    OutputEvent e;
    while (m_connected && m_inFlight.size() < size_t(InFlightLimit) && peek(&e)) {
        pop();
        const quint64 serial = m_nextSerial++;
        m_inFlight.push_back({serial, e, 0});
        if (!publish(eventTopic, e.toJsonText(console()), false, serial))
            return;
        const QByteArray topic = OutputEvents::stateTopic(e);
        if (!topic.isEmpty())
            setRetained(topic, OutputEvents::stateValue(e), serial);
        noteEvent(e, serial);
        settle();
    }
    if (m_write)
        m_write->setEnabled(mosquitto_want_write(m_mosq));
}

void MqttOutput::end(bool offline)
{
    if (!m_mosq) {
        ended();
        return;
    }
    m_misc->stop();
    if (!m_connected) {
        unwatchSocket();
        ended();
        return;
    }
    if (!offline) {
        goodbye();
        return;
    }
    // A clean end says what the last will would have said.
    const QByteArray topic = prefix() + '/' + LinkTopic;
    m_publishing = true;
    const int rc = mosquitto_publish(m_mosq, &m_goodbyeMid, topic.constData(), 7, "offline", config().qos, true);
    m_publishing = false;
    if (rc != MOSQ_ERR_SUCCESS || m_early.remove(m_goodbyeMid)) {
        goodbye();
        return;
    }
    if (m_write)
        m_write->setEnabled(mosquitto_want_write(m_mosq));
    QTimer::singleShot(GoodbyeMs, this, &MqttOutput::goodbye);
}

void MqttOutput::goodbye()
{
    if (!m_connected)
        return;
    m_connected = false;
    mosquitto_disconnect(m_mosq);
    // What the socket takes now; a broker that reads nothing gets no more time.
    for (int i = 0; i < 10 && mosquitto_want_write(m_mosq); ++i)
        if (mosquitto_loop_write(m_mosq, 1) != MOSQ_ERR_SUCCESS)
            break;
    unwatchSocket();
    ended();
}
