#include "consolesimulator.h"
#include "frametext.h"

#include <QDebug>
#include <QFile>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

using namespace Protocol;
using namespace FrameText;

namespace {

// Anything the application has not read yet beyond this is a sign it has
// stopped reading; further frames are dropped rather than piled up.
constexpr qsizetype MaxPending = 1 << 16;

void log(const QString &line) { qInfo().noquote() << line; }

// What a symlink says, as written; empty if it is none.
QString linkTarget(const QString &path)
{
    char target[4096];
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), target, sizeof target);
    return n <= 0 ? QString() : QFile::decodeName(QByteArray(target, int(n)));
}

} // namespace

CConsoleSimulator::CConsoleSimulator(const CConsoleState &state, QObject *parent)
    : QObject(parent)
    , m_state(state)
{
}

CConsoleSimulator::~CConsoleSimulator()
{
    // Only our own link: a second simulator may have taken the name over.
    if (!m_linkPath.isEmpty() && linkTarget(m_linkPath) == m_devicePath)
        ::unlink(QFile::encodeName(m_linkPath).constData());
    if (m_master >= 0)
        ::close(m_master);
}

bool CConsoleSimulator::open(QString *error)
{
    int slave = -1;
    char name[256] = {};
    if (::openpty(&m_master, &slave, name, nullptr, nullptr) != 0) {
        *error = QStringLiteral("cannot open a pseudo-terminal: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    termios tio{};
    ::tcgetattr(slave, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(slave, TCSANOW, &tio);
    // Closing our slave descriptor makes the master report a hang-up until
    // the application opens the device: that is how we see it come and go.
    ::close(slave);
    m_devicePath = QString::fromLocal8Bit(name);
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    ::fcntl(m_master, F_SETFD, FD_CLOEXEC);

    m_readNotifier = new QSocketNotifier(m_master, QSocketNotifier::Read, this);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &CConsoleSimulator::readMaster);
    m_writeNotifier = new QSocketNotifier(m_master, QSocketNotifier::Write, this);
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &CConsoleSimulator::writeMaster);
    // While nobody has the device open the master polls as hung up for good,
    // so it is watched by a timer instead of the notifier.
    m_peerTimer = new QTimer(this);
    m_peerTimer->setInterval(100);
    connect(m_peerTimer, &QTimer::timeout, this, [this] {
        if (checkPeer())
            setConnected(true);
    });
    m_readNotifier->setEnabled(false);
    m_peerTimer->start();
    log(QStringLiteral("-- waiting for an application to open %1").arg(m_devicePath));
    return true;
}

bool CConsoleSimulator::makeLink(const QString &path, QString *error)
{
    const QByteArray p = QFile::encodeName(path);
    struct stat st{};
    if (::lstat(p.constData(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            *error = QStringLiteral("%1 exists and is not a symlink; it is left alone").arg(path);
            return false;
        }
        // Only a link to a pseudo-terminal can be one an earlier run left
        // behind; any other is someone's own.
        static const QRegularExpression terminal(QStringLiteral("^/dev/pts/[0-9]+$"));
        const QString target = linkTarget(path);
        if (!terminal.match(target).hasMatch()) {
            *error = QStringLiteral("%1 is a symlink to %2, not to a pseudo-terminal; it is left alone")
                         .arg(path, target);
            return false;
        }
        ::unlink(p.constData());
    }
    if (::symlink(QFile::encodeName(m_devicePath).constData(), p.constData()) != 0) {
        *error = QStringLiteral("cannot make the link %1: %2").arg(path, QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    m_linkPath = path;
    return true;
}

bool CConsoleSimulator::checkPeer()
{
    pollfd p{m_master, POLLIN, 0};
    if (::poll(&p, 1, 0) < 0)
        return m_connected;
    return !(p.revents & POLLHUP);
}

void CConsoleSimulator::setConnected(bool connected)
{
    if (connected == m_connected)
        return;
    m_connected = connected;
    m_readNotifier->setEnabled(connected);
    if (connected) {
        m_peerTimer->stop();
        log(QStringLiteral("-- application opened %1").arg(m_devicePath));
        return;
    }
    m_writeNotifier->setEnabled(false);
    m_out.clear();
    flushDropped();
    if (m_assembler.inFrame())
        log(QStringLiteral("<- %1  incomplete %2, dropped").arg(hex(m_partial), typeName(quint8(m_partial[0]))));
    m_assembler.reset();
    m_partial.clear();
    m_peerTimer->start();
    log(QStringLiteral("-- application closed %1").arg(m_devicePath));
}

void CConsoleSimulator::readMaster()
{
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(m_master, buf, sizeof buf);
        if (n > 0) {
            receive(QByteArray(buf, int(n)));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        flushDropped();
        // EIO (or end of file): the application closed the device.
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            setConnected(false);
        return;
    }
}

void CConsoleSimulator::writeMaster()
{
    while (!m_out.isEmpty()) {
        const ssize_t n = ::write(m_master, m_out.constData(), size_t(m_out.size()));
        if (n > 0) {
            m_out.remove(0, n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        } else {
            setConnected(false);
            return;
        }
    }
    m_writeNotifier->setEnabled(!m_out.isEmpty());
}

void CConsoleSimulator::receive(const QByteArray &bytes)
{
    for (const char c : bytes) {
        const quint8 b = quint8(c);
        if (isStartByte(b)) {
            flushDropped();
            if (m_assembler.inFrame())
                log(QStringLiteral("<- %1  incomplete %2, dropped")
                        .arg(hex(m_partial), typeName(quint8(m_partial[0]))));
            m_partial = QByteArray(1, c);
        } else if (m_assembler.inFrame()) {
            m_partial.append(c);
        } else {
            m_dropped.append(c);
        }
        if (m_assembler.push(b)) {
            handleFrame(m_assembler.frame(), m_assembler.length());
            m_partial.clear();
        }
    }
}

void CConsoleSimulator::flushDropped()
{
    if (m_dropped.isEmpty())
        return;
    log(QStringLiteral("<- %1  outside a frame, dropped").arg(hex(m_dropped)));
    m_dropped.clear();
}

void CConsoleSimulator::handleFrame(const quint8 *frame, int length)
{
    QString note;
    QByteArray answer;
    switch (frame[0]) {
    case REQUEST_CONFIG:
        answer = m_state.configFrame();
        break;
    case REQUEST_MASTER_SETUP:
        answer = m_state.masterSetupFrame();
        break;
    case REQUEST_ID_STRING:
        answer = m_state.idStringFrame();
        break;
    case REQUEST_MODULE_SETUP:
        if (frame[1] < ModuleCount)
            answer = m_state.moduleSetupFrame(frame[1]);
        else
            note = QStringLiteral("no such module, not answered");
        break;
    case MODULE_SETUP:
        if (frame[1] < ModuleCount) {
            m_state.storeModuleSetup(frame);
            note = QStringLiteral("stored");
        } else {
            note = QStringLiteral("no such module, ignored");
        }
        break;
    case MASTER_SETUP:
        m_state.storeMasterSetup(frame);
        note = QStringLiteral("stored");
        break;
    case TIMER_START:
        m_state.timerRunning = true;
        note = QStringLiteral("timer running");
        break;
    case TIMER_STOP:
        m_state.timerRunning = false;
        note = QStringLiteral("timer stopped");
        break;
    case TIMER_RESET:
        note = m_state.timerRunning ? QStringLiteral("timer back to zero, still running")
                                    : QStringLiteral("timer back to zero");
        break;
    case SAVE_INTERNAL:
        m_state.internalMemory = m_state.settings;
        note = QStringLiteral("settings saved in internal memory");
        break;
    case SAVE_CHIPCARD:
        if (m_state.card) {
            m_state.chipCard = m_state.settings;
            note = QStringLiteral("settings saved on the chip card");
        } else {
            note = QStringLiteral("no chip card, nothing saved");
        }
        break;
    default:
        note = QStringLiteral("not expected from the application, ignored");
        break;
    }
    const QByteArray bytes(reinterpret_cast<const char *>(frame), length);
    log(QStringLiteral("<- %1  %2%3").arg(hex(bytes), describe(frame, length),
                                         note.isEmpty() ? QString() : QStringLiteral(": ") + note));
    if (!answer.isEmpty())
        send(answer);
}

void CConsoleSimulator::send(const QByteArray &bytes, const QString &note)
{
    if (!m_connected && checkPeer())
        setConnected(true);
    QString text = isOneFrame(bytes) ? describe(reinterpret_cast<const quint8 *>(bytes.constData()), int(bytes.size()))
                                     : QStringLiteral("raw bytes");
    if (!note.isEmpty())
        text += QLatin1Char(' ') + note;
    if (!m_connected)
        text += QStringLiteral(" (no application on the line, not sent)");
    else if (m_out.size() > MaxPending)
        text += QStringLiteral(" (the application is not reading, dropped)");
    log(QStringLiteral("-> %1  %2").arg(hex(bytes), text));
    if (!m_connected || m_out.size() > MaxPending)
        return;
    m_out.append(bytes);
    writeMaster();
}

void CConsoleSimulator::readCommandsFromStdin()
{
    m_stdinNotifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
    connect(m_stdinNotifier, &QSocketNotifier::activated, this, &CConsoleSimulator::readStdin);
}

void CConsoleSimulator::readStdin()
{
    char buf[1 << 16];
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
        return;
    if (n > 0) {
        for (const CLineSplitter::Line &line : m_stdinLines.feed(buf, n)) {
            if (!line.tooLong) {
                execute(QString::fromLocal8Bit(line.text));
                continue;
            }
            // Its beginning is enough to find it; the whole could be megabytes.
            qWarning().noquote() << QStringLiteral("error: \"%1...\": longer than %2 bytes, skipped up to its newline")
                                        .arg(QString::fromLocal8Bit(line.text.left(40)))
                                        .arg(CLineSplitter::MaxLength);
        }
        return;
    }
    m_stdinNotifier->setEnabled(false);
    if (const auto last = m_stdinLines.finish())
        execute(QString::fromLocal8Bit(*last));
    // Ctrl-D at a terminal means "done"; end of a pipe or of /dev/null only
    // means no more commands, as when started in the background.
    if (::isatty(STDIN_FILENO)) {
        log(QStringLiteral("-- end of input, quitting"));
        emit quitRequested();
    } else {
        log(QStringLiteral("-- end of input: no more commands, running until SIGINT or SIGTERM"));
    }
}

void CConsoleSimulator::startEvents(int intervalMs)
{
    m_eventTimer = new QTimer(this);
    m_eventTimer->setInterval(intervalMs);
    connect(m_eventTimer, &QTimer::timeout, this, &CConsoleSimulator::makeEvent);
    m_eventTimer->start();
}

void CConsoleSimulator::makeEvent()
{
    // Nothing to show while no application listens.
    if (!m_connected && !checkPeer())
        return;
    const auto flip = [](bool on) { return on ? QStringLiteral("off") : QStringLiteral("on"); };
    switch (m_random.bounded(6)) {
    case 0:
        execute(QStringLiteral("onair1 ") + flip(m_state.onAir1));
        return;
    case 1:
        execute(QStringLiteral("onair2 ") + flip(m_state.onAir2));
        return;
    case 2:
        execute(QStringLiteral("mute crm ") + flip(m_state.crmMute));
        return;
    case 3:
        execute(QStringLiteral("mute studio ") + flip(m_state.studioMute));
        return;
    default:
        break;
    }
    // Channels run for a while: stop one that runs, or start one of the desk's 16.
    if (!m_runningChannels.empty() && m_random.bounded(2) == 0) {
        auto it = m_runningChannels.begin();
        std::advance(it, m_random.bounded(int(m_runningChannels.size())));
        execute(QStringLiteral("stop %1").arg(*it));
    } else {
        execute(QStringLiteral("start %1").arg(m_random.bounded(1, ModuleCount + 1)));
    }
}
