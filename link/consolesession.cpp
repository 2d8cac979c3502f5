#include "consolesession.h"

#include "cserialcommunication.h"
#include "linktexts.h"
#include "modulesetuprecord.h"
#include "protocol.h"
#include "remotelink.h"

#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <memory>

namespace {

// How long the destructor waits for a link's thread before leaving it.
constexpr int JoinTimeoutMs = 3000;

} // namespace

ConsoleSession::ConsoleSession(QObject *parent)
    : QObject(parent)
{
    qRegisterMetaType<Notification>();
    qRegisterMetaType<ConsoleSession::State>();

    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, &ConsoleSession::retryNow);

    m_silenceTimer.setSingleShot(true);
    m_silenceTimer.setInterval(NoAnswerMs);
    connect(&m_silenceTimer, &QTimer::timeout, this, [this] {
        if (m_state == State::Linked && !m_answered) {
            m_silent = true;
            emit silenceChanged(true);
        }
    });
}

ConsoleSession::~ConsoleSession()
{
    stop();
    // The finished() -> quit() hop is direct, so the threads end without
    // this thread's event loop.
    m_ending.join(QDeadlineTimer(JoinTimeoutMs));
}

QString ConsoleSession::statusText() const
{
    switch (m_state) {
    case State::Idle:
        return m_detail.isEmpty() ? tr("Communication: stopped")
                                  : tr("Communication: error: %1").arg(LinkText::shown(m_detail));
    case State::Opening:
        return tr("Communication: started");
    case State::Linked:
        if (m_silent)
            return tr("Communication: started, no answer from the console on %1").arg(targetName());
        return m_remote ? tr("Communication: started, %1").arg(attachedTo()) : tr("Communication: started");
    case State::Reconnecting:
        return tr("Communication: %1").arg(LinkText::shown(m_detail));
    }
    return QString();
}

bool ConsoleSession::start(const QString &target)
{
    if (m_state != State::Idle)
        return false;
    QString error;
    m_target = LinkTarget::parse(target, &error);
    if (!m_target) {
        setState(State::Idle, error);
        return false;
    }
    m_everOpened = false;
    m_attempt = 0;
    m_lossMessage.clear();
    setState(State::Opening);
    launch();
    return true;
}

void ConsoleSession::stop()
{
    m_retryTimer.stop();
    m_silenceTimer.stop();
    m_launchWhenEnded = false;
    delete m_deviceWatcher;
    m_deviceWatcher = nullptr;
    if (m_worker)
        m_worker->stopReader();
    letGo();
    dropRemote();
    ++m_generation;
    m_snapshot = ConsoleSnapshot();
    setSilent(false);
    if (m_state != State::Idle)
        setState(State::Idle);
}

void ConsoleSession::setReconnect(bool on)
{
    m_reconnect = on;
    if (!on && m_state == State::Reconnecting) {
        const QString why = m_lossMessage;
        stop();
        setState(State::Idle, why);
    }
}

void ConsoleSession::setState(State state, const QString &detail)
{
    if (state != m_state) {
        ++m_counted.stateChanges[size_t(state)];
        if (state == State::Reconnecting)
            m_lost = true;
        else if (state == State::Idle)
            m_lost = false;
        else if (state == State::Linked && m_lost) {
            ++m_counted.reconnects;
            m_lost = false;
        }
    }
    m_state = state;
    m_detail = detail;
    emit stateChanged(state, detail);
}

void ConsoleSession::launch()
{
    if (!m_ending.isEmpty()) {
        // The old link may still hold the port; open once it has let go.
        m_launchWhenEnded = true;
        return;
    }
    m_launchWhenEnded = false;
    m_snapshot = ConsoleSnapshot();
    m_answered = false;
    m_lastError.clear();
    if (m_target->isServer()) {
        launchRemote();
        return;
    }
    const quint64 generation = ++m_generation;

    auto *thread = new QThread;
    auto *worker = new CSerialCommunication(m_target->text());
    worker->moveToThread(thread);
    connect(thread, &QThread::started, worker, &CSerialCommunication::readerThread);
    // Direct: quit() is thread-safe, and the destructor joins without an event loop.
    connect(worker, &CSerialCommunication::finished, thread, &QThread::quit, Qt::DirectConnection);

    // Configuration reports waiting to be handled are merged: only the
    // newest counts, since each one rebuilds the module pages. The count is
    // kept where they are emitted, in the worker's thread.
    auto configsQueued = std::make_shared<std::atomic_int>(0);
    // Notifications queued here and not yet handled: the worker stops
    // reading past DeliveryWindow, so a flood waits at the port, not here.
    auto inFlight = std::make_shared<std::atomic_int>(0);
    worker->setDeliveryWindow(inFlight, DeliveryWindow);
    worker->setTally(m_tally);
    connect(worker, &CSerialCommunication::notification, this,
            [this, generation, configsQueued, inFlight](const Notification &n) {
                const bool config = n.kind == NotificationKind::Config;
                if (config)
                    configsQueued->fetch_add(1);
                QMetaObject::invokeMethod(this, [this, generation, configsQueued, inFlight, n, config] {
                    inFlight->fetch_sub(1, std::memory_order_relaxed);
                    if (config && configsQueued->fetch_sub(1) > 1)
                        return; // a newer one is on its way
                    if (generation == m_generation)
                        handle(n);
                }, Qt::QueuedConnection);
            }, Qt::DirectConnection);
    connect(worker, &CSerialCommunication::opened, this, [this, generation] {
        if (generation == m_generation)
            linkOpened();
    });
    connect(worker, &CSerialCommunication::portError, this, [this, generation](const QString &message) {
        if (generation == m_generation)
            linkFailed(message);
    });
    connect(worker, &CSerialCommunication::finished, this, [this, generation] {
        if (generation == m_generation)
            workerEnded();
    });

    m_thread = thread;
    m_worker = worker;
    thread->start();
    // Queued in the worker until its port opens.
    worker->requestConfig();
    worker->requestMasterSetup();
    worker->requestIdString();
}

void ConsoleSession::linkOpened()
{
    m_everOpened = true;
    delete m_deviceWatcher;
    m_deviceWatcher = nullptr;
    setState(State::Linked);
    m_silenceTimer.start();
}

void ConsoleSession::linkFailed(const QString &message)
{
    m_lastError = message;
}

void ConsoleSession::workerEnded()
{
    // The worker ended on its own: the port failed or could not be opened.
    m_silenceTimer.stop();
    setSilent(false);
    letGo();
    ++m_generation;
    m_snapshot = ConsoleSnapshot();

    // A pseudo-terminal that is gone never comes back: its number goes to
    // the next one made, which belongs to someone else. A symlink to one
    // (a simulator's --link) is a name that can come back.
    const bool pseudoTerminal = m_target->kind == LinkTarget::Kind::Serial
        && m_target->path.startsWith(QLatin1String("/dev/pts/"));
    const bool retry = m_reconnect && !pseudoTerminal && (m_everOpened || m_retryFirstOpen);
    if (!retry) {
        setState(State::Idle, m_lastError.isEmpty() ? LinkText::english(LinkText::Ended) : m_lastError);
        return;
    }
    if (m_state != State::Reconnecting || m_lossMessage.isEmpty())
        m_lossMessage = m_lastError;
    scheduleRetry();
}

void ConsoleSession::scheduleRetry()
{
    ++m_attempt;
    setState(State::Reconnecting, LinkText::english(LinkText::Reconnecting).arg(m_lossMessage).arg(m_attempt));
    // 0.5 s, doubling up to 5 s.
    const int shift = std::min(m_attempt - 1, 4);
    m_retryTimer.start(std::min(FirstRetryMs << shift, LongestRetryMs));
    watchDevice();
}

void ConsoleSession::retryNow()
{
    m_retryTimer.stop();
    if (m_state == State::Reconnecting && !m_worker && !m_remote)
        launch();
}

// A device that comes back (the cable plugged in again, a pseudo-terminal
// made anew at its link) is tried at once instead of at the next retry.
void ConsoleSession::watchDevice()
{
    if (m_deviceWatcher || !m_target || m_target->kind != LinkTarget::Kind::Serial)
        return;
    // The nearest folder that exists: /dev/serial/by-id itself goes away
    // with the last adapter, and comes back with the first.
    const auto nearestFolder = [this] {
        QString folder = QFileInfo(m_target->path).absolutePath();
        while (!QFileInfo(folder).isDir() && folder != QLatin1String("/"))
            folder = QFileInfo(folder).absolutePath();
        return folder;
    };
    m_deviceWatcher = new QFileSystemWatcher(this);
    m_deviceWatcher->addPath(nearestFolder());
    connect(m_deviceWatcher, &QFileSystemWatcher::directoryChanged, this, [this, nearestFolder] {
        if (m_retryTimer.isActive() && QFileInfo::exists(m_target->path)) {
            retryNow();
            return;
        }
        const QString folder = nearestFolder();
        if (!m_deviceWatcher->directories().contains(folder)) {
            m_deviceWatcher->removePaths(m_deviceWatcher->directories());
            m_deviceWatcher->addPath(folder);
        }
    });
}

void ConsoleSession::letGo()
{
    if (m_thread) {
        m_ending.retire(m_thread, m_worker, [this] {
            if (m_ending.isEmpty() && m_launchWhenEnded)
                launch();
        });
    }
    m_thread = nullptr;
    m_worker = nullptr;
}

void ConsoleSession::handle(const Notification &n)
{
    if (!m_answered) {
        m_answered = true;
        m_attempt = 0; // the console answers: the link works, back-off starts afresh
        m_silenceTimer.stop();
        setSilent(false);
    }
    m_snapshot.apply(n);
    emit notification(n);
}

LinkCounters ConsoleSession::counters() const
{
    LinkCounters c = m_counted;
    c.framesReceived = m_tally->framesReceived.load(std::memory_order_relaxed);
    c.framesSent = m_tally->framesSent.load(std::memory_order_relaxed);
    c.framesCutOff = m_tally->framesCutOff.load(std::memory_order_relaxed);
    c.bytesOutsideFrames = m_tally->bytesOutsideFrames.load(std::memory_order_relaxed);
    c.lastFrameMs = m_tally->lastFrameMs.load(std::memory_order_relaxed);
    return c;
}

bool ConsoleSession::send(const QByteArray &frame, bool whole)
{
    if (m_state != State::Opening && m_state != State::Linked)
        return false;
    if (m_remote) {
        if (!sendRemote(frame, whole))
            return false;
    } else if (m_worker) {
        m_worker->sendFrame(frame);
    } else {
        return false;
    }
    emit commandSent(frame);
    return true;
}

bool ConsoleSession::requestConfig() { return send(Protocol::requestConfigFrame()); }
bool ConsoleSession::requestMasterSetup() { return send(Protocol::requestMasterSetupFrame()); }
bool ConsoleSession::requestIdString() { return send(Protocol::requestIdStringFrame()); }
bool ConsoleSession::timerStart() { return send(Protocol::timerStartFrame()); }
bool ConsoleSession::timerStop() { return send(Protocol::timerStopFrame()); }
bool ConsoleSession::timerReset() { return send(Protocol::timerResetFrame()); }
bool ConsoleSession::saveInternal() { return send(Protocol::saveInternalFrame()); }
bool ConsoleSession::saveToChipCard() { return send(Protocol::saveToChipCardFrame()); }

bool ConsoleSession::requestModuleSetup(int moduleNumber)
{
    if (moduleNumber < 1 || moduleNumber > Protocol::ModuleCount)
        return false;
    return send(Protocol::requestModuleSetupFrame(quint8(moduleNumber)));
}

bool ConsoleSession::setModuleSetup(const QByteArray &record)
{
    if (record.size() != ModuleSetupRecord::Length || quint8(record.at(0)) != Protocol::MODULE_SETUP)
        return false;
    return send(record);
}

bool ConsoleSession::writeModuleRecord(const QByteArray &record)
{
    if (record.size() != 31 || quint8(record.at(0)) != Protocol::MODULE_SETUP)
        return false;
    return send(record, true);
}

bool ConsoleSession::setMasterSetup(bool autoCueReset, bool cueToCrm, bool autoComm, bool enableSetup)
{
    return send(Protocol::masterSetupFrame(autoCueReset, cueToCrm, autoComm, enableSetup));
}

bool ConsoleSession::setMasterPayload(const QByteArray &payload)
{
    if (payload.size() != Protocol::MasterPayloadLength)
        return false;
    QByteArray frame(2, '\0');
    frame[0] = char(Protocol::MASTER_SETUP);
    frame += payload;
    return send(frame, true);
}
