/*
 * Keeps a subscription to a station's MQTT broker on a thread of its own and hands the received
 * state to the GUI thread. The thread owns the mosquitto client and shares Shared with the feed:
 * the message callback fills the inbox under the mutex and posts updatesWaiting() once until
 * take() swaps the inbox out, and state changes are posted back to setState(). stop() cuts the
 * thread off by clearing wake and report and raising the stop flag; start() stops first, so a feed
 * drives one thread at most.
 */
#include "stationfeed.h"

#include "stationrecord.h"

#include <QDeadlineTimer>
#include <QLoggingCategory>
#include <QMutex>
#include <QThread>

#include <mosquitto.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <utility>

Q_LOGGING_CATEGORY(lcStation, "kavrel.station", QtInfoMsg)

// Between the feed and its thread; outlives the feed when the thread is
// left to end alone, which then tells nobody.
struct StationFeed::Shared
{
    QMutex mutex;
    QHash<QByteArray, QByteArray> inbox; // whole topic -> payload
    bool told = false;                   // updatesWaiting() sent, take() not called yet
    quint64 dropped = 0;
    std::function<void()> wake;          // cleared when the feed goes
    std::function<void(State, QString)> report;
    std::atomic_bool stop{false};
    // -1 before any answer, 0 accepted, above 0 refused; written by the connect callback, which
    // runs inside mosquitto_loop() on the feed thread.
    int connack = -1;                    // the thread's own
};

namespace {

// MOSQ_ERR_ERRNO uses the errno saved right after the failing call; codes not listed fall back to
// mosquitto_strerror().
QString describe(int rc, int error, const QString &host)
{
    switch (rc) {
    case MOSQ_ERR_ERRNO: return QString::fromLocal8Bit(std::strerror(error)).toLower();
    case MOSQ_ERR_EAI: return StationFeed::tr("cannot look up %1").arg(host);
    case MOSQ_ERR_CONN_LOST:
    case MOSQ_ERR_NO_CONN: return StationFeed::tr("the broker closed the connection");
    case MOSQ_ERR_KEEPALIVE: return StationFeed::tr("no answer from the broker");
    case MOSQ_ERR_TLS: return StationFeed::tr("TLS failed (is the broker's certificate trusted?)");
    case MOSQ_ERR_CONN_REFUSED: return StationFeed::tr("the broker refused the connection");
    default: return QString::fromUtf8(mosquitto_strerror(rc));
    }
}

} // namespace

QString StationFeed::Broker::display() const
{
    // A host with a colon is taken as IPv6 and bracketed: "::1" on port 1883 shows as
    // "[::1]:1883".
    const QString shown = host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    return shown + QLatin1Char(':') + QString::number(port);
}

StationFeed::StationFeed(QObject *parent)
    : QObject(parent)
    , m_ending(this)
{
    // mosquitto_lib_init() runs once per process however many feeds are made.
    static std::once_flag libraryReady;
    std::call_once(libraryReady, [] { mosquitto_lib_init(); });
}

StationFeed::~StationFeed()
{
    stop();
    // The loop looks at its flag at least every 100 ms; a name look-up or a
    // connection under way may take longer and is left to the process's end.
    m_ending.join(QDeadlineTimer(1000));
}

void StationFeed::stop()
{
    if (!m_shared)
        return;
    {
        // report in run() calls through while holding this mutex, so once these are cleared no
        // call from the thread can reach this feed.
        const QMutexLocker lock(&m_shared->mutex);
        m_shared->wake = nullptr;
        m_shared->report = nullptr;
    }
    m_shared->stop = true;
    // Not waited for here: the thread ends its way and is deleted then.
    m_ending.retire(std::exchange(m_thread, nullptr), nullptr);
    m_shared.reset();
    setState(State::Idle, QString());
}

void StationFeed::start(const Broker &broker)
{
    stop();
    if (broker.host.isEmpty())
        return;
    m_shared = std::make_shared<Shared>();
    // Queued, so updatesWaiting() is emitted in the feed's own thread, never in the client thread
    // that calls wake.
    m_shared->wake = [this] {
        QMetaObject::invokeMethod(this, &StationFeed::updatesWaiting, Qt::QueuedConnection);
    };
    m_shared->report = [this](State state, const QString &text) {
        QMetaObject::invokeMethod(this, [this, state, text] { setState(state, text); }, Qt::QueuedConnection);
    };
    setState(State::Connecting, tr("Connecting to %1").arg(broker.display()));
    m_thread = QThread::create(&StationFeed::run, m_shared, broker);
    m_thread->setObjectName(QStringLiteral("station feed"));
    m_thread->start();
}

// The inbox is swapped out so the mutex is held only for the swap; clearing told lets the next
// arrival signal again.
QList<StationFeed::Update> StationFeed::take()
{
    QList<Update> out;
    if (!m_shared)
        return out;
    QHash<QByteArray, QByteArray> inbox;
    {
        const QMutexLocker lock(&m_shared->mutex);
        inbox.swap(m_shared->inbox);
        m_shared->told = false;
    }
    out.reserve(inbox.size());
    for (auto it = inbox.cbegin(); it != inbox.cend(); ++it) {
        Update u;
        if (StationTopics::split(it.key(), &u.console, &u.field)) {
            u.payload = it.value();
            out.append(u);
        }
    }
    return out;
}

quint64 StationFeed::dropped() const
{
    if (!m_shared)
        return 0;
    const QMutexLocker lock(&m_shared->mutex);
    return m_shared->dropped;
}

void StationFeed::setState(State state, const QString &text)
{
    if (state == m_state && text == m_stateText)
        return;
    m_state = state;
    m_stateText = text;
    if (state == State::Failing)
        qCInfo(lcStation).noquote() << "station broker:" << text;
    emit stateChanged(state, text);
}

// The thread: connect, read until the connection fails, wait, again.
void StationFeed::run(std::shared_ptr<Shared> shared, Broker broker)
{
    auto report = [&shared](State state, const QString &text) {
        const QMutexLocker lock(&shared->mutex);
        if (shared->report)
            shared->report(state, text);
    };
    mosquitto *mosq = mosquitto_new(nullptr, true, shared.get());
    if (!mosq) {
        report(State::Failing, tr("cannot make an MQTT client"));
        return;
    }
    if (!broker.username.isEmpty())
        mosquitto_username_pw_set(mosq, broker.username.toUtf8().constData(),
                                  broker.password.isEmpty() ? nullptr : broker.password.constData());
    if (broker.tls) {
        const QByteArray caFile = broker.caFile.toLocal8Bit();
        mosquitto_tls_set(mosq, caFile.isEmpty() ? nullptr : caFile.constData(), "/etc/ssl/certs", nullptr, nullptr, nullptr);
        // Peer verification is required and insecure mode is off, so the broker's certificate and
        // host name are both checked; the CA file adds to /etc/ssl/certs.
        mosquitto_tls_opts_set(mosq, 1, nullptr, nullptr);
        mosquitto_tls_insecure_set(mosq, false);
    }
    mosquitto_connect_callback_set(mosq, [](mosquitto *m, void *self, int code) {
        auto *s = static_cast<Shared *>(self);
        s->connack = code;
        // QoS 0: what counts is retained, and a broker holds back no more
        // than a thousand QoS 1 messages for one client (a large station's
        // retained state is more).
        if (code == 0)
            for (const QByteArray &topic : StationTopics::subscriptions())
                mosquitto_subscribe(m, nullptr, topic.constData(), 0);
    });
    mosquitto_message_callback_set(mosq, [](mosquitto *, void *self, const mosquitto_message *message) {
        auto *s = static_cast<Shared *>(self);
        const QByteArray topic(message->topic);
        QString name;
        QByteArray field;
        if (!StationTopics::split(topic, &name, &field) || !StationTopics::isField(field))
            return;
        // A record keeps at most MaxFieldBytes of a field: no more is copied.
        const QByteArray payload(static_cast<const char *>(message->payload),
                                 std::min<qsizetype>(message->payloadlen, StationRecord::MaxFieldBytes + 4));
        // The four bytes kept past MaxFieldBytes let apply() see whether the cut falls inside a
        // UTF-8 character. A topic already waiting is replaced even when the inbox is full; only a
        // new topic once InboxLimit topics wait is dropped and counted.
        const QMutexLocker lock(&s->mutex);
        const auto it = s->inbox.find(topic);
        if (it != s->inbox.end()) {
            *it = payload;
        } else if (s->inbox.size() >= InboxLimit) {
            ++s->dropped;
            return;
        } else {
            s->inbox.insert(topic, payload);
        }
        // told makes one wake per take(): later arrivals only update the inbox until take() resets
        // it.
        if (!s->told && s->wake) {
            s->told = true;
            s->wake();
        }
    });

    const QByteArray host = broker.host.toUtf8();
    int waitMs = FirstRetryMs;
    while (!shared->stop) {
        shared->connack = -1;
        // mosquitto_connect() blocks for the name look-up and the TCP connect; errno is saved at
        // once, before later calls can change it.
        int rc = mosquitto_connect(mosq, host.constData(), broker.port, KeepAliveSeconds);
        int error = errno;
        bool wasConnected = false;
        while (rc == MOSQ_ERR_SUCCESS && !shared->stop) {
            // Waits up to 100 ms for traffic, so the stop flag is looked at about every 100 ms;
            // the callbacks run inside this call.
            rc = mosquitto_loop(mosq, 100, 1);
            error = errno;
            if (shared->connack == 0 && !wasConnected) {
                wasConnected = true;
                waitMs = FirstRetryMs;
                report(State::Connected, tr("Connected to %1").arg(broker.display()));
            } else if (shared->connack > 0) {
                // A refusal arrives as a CONNACK while the socket is still fine, so the loop is
                // left by hand.
                rc = MOSQ_ERR_CONN_REFUSED;
                break;
            }
        }
        if (shared->stop)
            break;
        QString why = shared->connack > 0
            ? tr("the broker refused the connection: %1").arg(QString::fromUtf8(mosquitto_connack_string(shared->connack)))
            : describe(rc, error, broker.host);
        report(State::Failing, (wasConnected ? tr("Connection to %1 lost: %2") : tr("Cannot connect to %1: %2"))
                                   .arg(broker.display(), why));
        mosquitto_disconnect(mosq);
        // Sleeping in 50 ms steps lets stop end the wait quickly. Waits run 500, 1000, 2000, 4000,
        // 8000 ms, then 10000 ms for each further attempt; an accepted connection starts them
        // over.
        for (int slept = 0; slept < waitMs && !shared->stop; slept += 50)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        waitMs = std::min(waitMs * 2, LongestRetryMs);
    }
    // Reached only once stop is set; shared keeps the inbox alive here even if the feed is already
    // gone.
    mosquitto_disconnect(mosq);
    mosquitto_destroy(mosq);
}
