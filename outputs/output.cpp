/*
 * Base of every output. Any thread posts events into a mutex-guarded queue capped at QueueLimit.
 * The output's own thread wakes through a queued call and runs deliver(), which uses peek() and
 * pop(). The latest console-wide states are kept in m_current for stateAgain(), and unless
 * keepsState() the initial state is queued ahead before begin(). Failures back off exponentially,
 * and status changes are merged by a single-shot timer.
 */
#include "output.h"

#include <QThread>

#include <algorithm>

Output::Output(const OutputConfig &config, const QString &console)
    : m_config(config)
    , m_console(console)
    , m_retryTimer(this)
    , m_statusTimer(this)
{
    qRegisterMetaType<Output::State>();
    m_retryTimer.setSingleShot(true);
    // The check covers a timeout already queued when beginEnd() stopped the timer.
    connect(&m_retryTimer, &QTimer::timeout, this, [this] {
        if (!m_ending)
            retry();
    });
    m_statusTimer.setSingleShot(true);
    // noteChange() starts this only when it is idle, so all changes within StatusIntervalMs give
    // one statusChanged().
    m_statusTimer.setInterval(StatusIntervalMs);
    connect(&m_statusTimer, &QTimer::timeout, this, &Output::statusChanged);
}

Output::~Output() = default;

// English, as the logs keep it; the window translates it under "Output".
QString Output::stateName(State state)
{
    switch (state) {
    case State::Idle: return QStringLiteral(QT_TRANSLATE_NOOP("Output", "idle"));
    case State::Connecting: return QStringLiteral(QT_TRANSLATE_NOOP("Output", "connecting"));
    case State::Connected: return QStringLiteral(QT_TRANSLATE_NOOP("Output", "connected"));
    case State::Retrying: return QStringLiteral(QT_TRANSLATE_NOOP("Output", "retrying"));
    case State::Failing: return QStringLiteral(QT_TRANSLATE_NOOP("Output", "failing"));
    }
    return QString();
}

void Output::setInitialState(const QList<OutputEvent> &events)
{
    m_initial = events;
    // m_current is guarded because post() updates it from any thread through note().
    QMutexLocker lock(&m_mutex);
    m_current = events;
}

// Keeps the latest of each event that tells the console's state.
void Output::note(const OutputEvent &e)
{
    // Kept are console-wide states only: events with no channel that carry a state, or text
    // events.
    if (!e.info || e.hasChannel() || (!e.hasState() && e.info->shape != EventShape::Text))
        return;
    // Any link state but "linked" drops the remembered text events.
    if (e.info->shape == EventShape::Link && e.state != QLatin1String("linked"))
        m_current.removeIf([](const OutputEvent &known) { return known.info->shape == EventShape::Text; });
    // One entry per event info, replaced in place, so the list keeps first-seen order.
    for (OutputEvent &known : m_current) {
        if (known.info == e.info) {
            known = e;
            return;
        }
    }
    m_current.append(e);
}

QList<OutputEvent> Output::passing(const QList<OutputEvent> &events) const
{
    QList<OutputEvent> out;
    for (const OutputEvent &e : events)
        if (m_config.passes(e))
            out.append(e);
    return out;
}

void Output::post(const OutputEvent &e)
{
    const bool passes = m_config.passes(e);
    {
        QMutexLocker lock(&m_mutex);
        // Noted before the filter, so m_current stays complete even for events this output does
        // not send.
        note(e);
        if (!passes)
            return;
        // At the limit the oldest queued event goes and counts as dropped: a full queue plus one
        // post still holds QueueLimit events.
        if (m_queue.size() >= size_t(QueueLimit)) {
            m_queue.pop_front();
            m_dropped.fetch_add(1, std::memory_order_relaxed);
        }
        m_queue.push_back(e);
    }
    // One wake-up in flight at a time: under a flood the output takes
    // whatever has gathered in one go.
    if (!m_wakePosted.exchange(true))
        QMetaObject::invokeMethod(this, &Output::wake, Qt::QueuedConnection);
}

Output::Status Output::status() const
{
    Status s;
    s.label = m_config.label();
    s.type = OutputConfig::typeName(m_config.type);
    s.sent = m_sent.load(std::memory_order_relaxed);
    s.dropped = m_dropped.load(std::memory_order_relaxed);
    s.failed = m_failed.load(std::memory_order_relaxed);
    // The counters are atomics read without the lock; state, error and queue length are read
    // together under it.
    QMutexLocker lock(&m_mutex);
    s.state = m_state;
    s.error = m_error;
    s.queued = int(m_queue.size());
    return s;
}

void Output::start()
{
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("output ") + m_config.label());
    // The output lives in its own thread from here on; run() starts there once the thread starts.
    moveToThread(m_thread);
    connect(m_thread, &QThread::started, this, &Output::run);
    m_thread->start();
}

void Output::finish(bool offline)
{
    // Queued, so beginEnd() and end() run in the output's thread.
    QMetaObject::invokeMethod(this, [this, offline] { beginEnd(offline); }, Qt::QueuedConnection);
}

void Output::run()
{
    // The state first, ahead of whatever was posted since the hub took it
    // (begin() may deliver at once, to a target that is an address).
    if (!keepsState())
        requeueFront(passing(m_initial));
    // begin() first, then wake() sends whatever is already queued.
    begin();
    wake();
}

void Output::stateAgain(const QList<const EventInfo *> &events)
{
    QMutexLocker lock(&m_mutex);
    QList<OutputEvent> now = m_current;
    lock.unlock();
    now.removeIf([&events](const OutputEvent &e) { return !events.contains(e.info); });
    QList<OutputEvent> state = passing(now);
    // Repeated states carry the time they are sent again, not the time they were first told.
    const QDateTime time = QDateTime::currentDateTimeUtc();
    for (OutputEvent &e : state)
        e.time = time;
    requeueFront(state);
}

void Output::wake()
{
    // Cleared first, so a post during deliver() queues another wake.
    m_wakePosted = false;
    // While a retry waits, events only gather; retry() takes them up.
    if (m_ending || m_retryTimer.isActive())
        return;
    QMutexLocker lock(&m_mutex);
    const bool waiting = !m_queue.empty();
    lock.unlock();
    if (waiting)
        deliver();
    noteChange();
}

void Output::beginEnd(bool offline)
{
    // Later calls do nothing, so end() runs once.
    if (m_ending)
        return;
    m_ending = true;
    m_retryTimer.stop();
    end(offline);
}

void Output::end(bool)
{
    ended();
}

void Output::ended()
{
    m_statusTimer.stop();
    // Stops the thread's event loop; an end() override that never reaches ended() leaves it
    // running.
    thread()->quit();
}

bool Output::peek(OutputEvent *e) const
{
    QMutexLocker lock(&m_mutex);
    if (m_queue.empty())
        return false;
    *e = m_queue.front();
    return true;
}

void Output::pop()
{
    QMutexLocker lock(&m_mutex);
    if (!m_queue.empty())
        m_queue.pop_front();
}

void Output::requeueFront(const QList<OutputEvent> &events)
{
    QMutexLocker lock(&m_mutex);
    // Pushing front from the back keeps the list's order: [a, b] before queue [x] gives [a, b, x].
    for (auto it = events.crbegin(); it != events.crend(); ++it)
        m_queue.push_front(*it);
    // The oldest go first, as with any full queue.
    while (m_queue.size() > size_t(QueueLimit)) {
        // The requeued events sit at the front, so they are the first dropped when over the limit.
        m_queue.pop_front();
        m_dropped.fetch_add(1, std::memory_order_relaxed);
    }
}

void Output::setState(State state, const QString &error)
{
    QMutexLocker lock(&m_mutex);
    // Neither changed: no signals.
    if (state == m_state && error == m_error)
        return;
    m_state = state;
    m_error = error;
    lock.unlock();
    emit stateChanged(state, error);
    emit statusChanged();
}

void Output::delivered(int events)
{
    m_sent.fetch_add(quint64(events), std::memory_order_relaxed);
    // A success resets the back-off to its first step.
    m_attempt = 0;
    noteChange();
}

void Output::attemptFailed(State state, const QString &error)
{
    m_failed.fetch_add(1, std::memory_order_relaxed);
    setState(state, error);
    noteChange();
}

void Output::retryLater()
{
    if (m_ending || m_retryTimer.isActive())
        return;
    // Delay is FirstRetryMs shifted by the attempt count, capped at five: attempts 0, 1, 2 wait
    // 1×, 2×, 4× FirstRetryMs, from the sixth on 32×, never more than LongestRetryMs.
    const int shift = std::min(m_attempt, 5);
    ++m_attempt;
    m_retryTimer.start(std::min(FirstRetryMs << shift, LongestRetryMs));
}

void Output::noteChange()
{
    if (!m_statusTimer.isActive())
        m_statusTimer.start();
}
