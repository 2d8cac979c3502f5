#include "consolesimulator.h"

#include <QDebug>
#include <QFile>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QStringList>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

using namespace Protocol;

namespace {

// Anything the application has not read yet beyond this is a sign it has
// stopped reading; further frames are dropped rather than piled up.
constexpr qsizetype MaxPending = 1 << 16;

QString hex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

QString typeName(quint8 type)
{
    if (const char *name = frameName(type))
        return QString::fromLatin1(name);
    return QStringLiteral("unknown type 0x%1").arg(QString::number(type, 16).toUpper());
}

QString onOff(quint8 b) { return b ? QStringLiteral("on") : QStringLiteral("off"); }

QString optionsOn(const quint8 *options)
{
    QStringList on;
    for (int n = 0; n < CModuleSetupRecord::OptionCount; ++n)
        if (options[n])
            on << QString::number(n + 1);
    return on.isEmpty() ? QStringLiteral("no option on") : QStringLiteral("options on: ") + on.join(QLatin1Char(' '));
}

QString masterText(const quint8 *m)
{
    return QStringLiteral("auto_cue_reset=%1 cue_to_crm=%2 auto_comm=%3 enable_setup=%4")
        .arg(m[0]).arg(m[1]).arg(m[2]).arg(m[4]);
}

QString typesText(const quint8 *types)
{
    QStringList t;
    for (int i = 0; i < ModuleCount; ++i)
        t << QString::number(types[i]);
    return t.join(QLatin1Char(','));
}

// Name and meaning of one complete frame.
QString describe(const quint8 *f, int length)
{
    QString text = typeName(f[0]);
    const auto add = [&](const QString &more) { text += QLatin1Char(' ') + more; };
    switch (f[0]) {
    case CHANNEL_START:
    case CHANNEL_STOP:
        add(QStringLiteral("channel %1").arg(quint8(f[1] + 1)));
        break;
    case ON_AIR_1:
    case ON_AIR_2:
    case CARD_INSERTED:
        add(onOff(f[2]));
        break;
    case MODULE_SETUP:
        add(QStringLiteral("module %1 %2").arg(quint8(f[1] + 1)).arg(optionsOn(f + 2)));
        break;
    case MASTER_SETUP:
        add(masterText(f + 2));
        break;
    case CONFIG:
        add(QStringLiteral("types ") + typesText(f + 2));
        break;
    case ID_STRING: {
        const char *t = reinterpret_cast<const char *>(f) + 2;
        add(QLatin1Char('"') + QString::fromLatin1(t, int(strnlen(t, size_t(length - 2)))) + QLatin1Char('"'));
        break;
    }
    case REQUEST_MODULE_SETUP:
        add(QStringLiteral("module %1").arg(quint8(f[1] + 1)));
        break;
    case TODIRECTOR_TELCO_CONNECT:
    case TODIRECTOR_TELCO_RING:
    case TODIRECTOR_TELCO_CUE:
    case TODIRECTOR_TELCO_MUTE:
        add(QStringLiteral("channel %1 %2").arg(f[1]).arg(onOff(f[2])));
        break;
    case MUTE_STATUS:
        switch (f[1]) {
        case MUTE_CRM: add(QStringLiteral("crm ") + onOff(f[2])); break;
        case MUTE_STUDIO: add(QStringLiteral("studio ") + onOff(f[2])); break;
        case MUTE_CUE_BY_MIC_REMOTE: add(QStringLiteral("cue by mic remote ") + onOff(f[2])); break;
        default: add(QStringLiteral("selector %1 %2 (no meaning)").arg(f[1]).arg(onOff(f[2]))); break;
        }
        break;
    default:
        break;
    }
    return text;
}

// Bytes that make up exactly one frame, as the application would cut them.
bool isOneFrame(const QByteArray &bytes)
{
    if (bytes.isEmpty() || !isStartByte(quint8(bytes[0])) || bytes.size() != frameLength(quint8(bytes[0])))
        return false;
    for (qsizetype i = 1; i < bytes.size(); ++i)
        if (isStartByte(quint8(bytes[i])))
            return false;
    return true;
}

void log(const QString &line) { qInfo().noquote() << line; }

void printOut(const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
}

std::optional<bool> parseState(const QString &word)
{
    if (word.compare(QLatin1String("on"), Qt::CaseInsensitive) == 0)
        return true;
    if (word.compare(QLatin1String("off"), Qt::CaseInsensitive) == 0)
        return false;
    return std::nullopt;
}

std::optional<int> parseNumber(const QString &word, int low, int high)
{
    bool ok = false;
    const int n = word.toInt(&ok, 10);
    if (!ok || n < low || n > high)
        return std::nullopt;
    return n;
}

} // namespace

CConsoleSimulator::CConsoleSimulator(const CConsoleState &state, QObject *parent)
    : QObject(parent)
    , m_state(state)
{
}

CConsoleSimulator::~CConsoleSimulator()
{
    if (!m_linkPath.isEmpty()) {
        // Only our own link: a second simulator may have taken the name over.
        char target[4096] = {};
        const QByteArray path = QFile::encodeName(m_linkPath);
        const ssize_t n = ::readlink(path.constData(), target, sizeof target - 1);
        if (n > 0 && QFile::decodeName(QByteArray(target, int(n))) == m_devicePath)
            ::unlink(path.constData());
    }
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
        ::unlink(p.constData()); // left behind by an earlier run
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
    if (::fcntl(STDIN_FILENO, F_GETFD) < 0)
        return; // no standard input at all
    m_stdinNotifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
    connect(m_stdinNotifier, &QSocketNotifier::activated, this, &CConsoleSimulator::readStdin);
}

void CConsoleSimulator::readStdin()
{
    char buf[4096];
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
        return;
    if (n > 0) {
        m_stdinLine.append(buf, int(n));
        qsizetype end;
        while ((end = m_stdinLine.indexOf('\n')) >= 0) {
            const QString line = QString::fromLocal8Bit(m_stdinLine.left(end));
            m_stdinLine.remove(0, end + 1);
            execute(line);
        }
        return;
    }
    m_stdinNotifier->setEnabled(false);
    if (!m_stdinLine.isEmpty()) {
        execute(QString::fromLocal8Bit(m_stdinLine));
        m_stdinLine.clear();
    }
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

bool CConsoleSimulator::execute(const QString &rawLine)
{
    const QString line = rawLine.trimmed();
    if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
        return true;
    const QStringList w = line.split(QRegularExpression(QStringLiteral("\\s+")));
    const QString cmd = w[0].toLower();
    const QString rest = line.mid(w[0].size()).trimmed();
    const auto reject = [&](const QString &why) {
        qWarning().noquote() << QStringLiteral("error: \"%1\": %2").arg(line, why);
        return false;
    };
    const auto frame3 = [](quint8 code, quint8 b1, bool state) {
        const char bytes[3] = {char(code), char(b1), char(state ? 1 : 0)};
        return QByteArray(bytes, 3);
    };

    if (cmd == QLatin1String("onair1") || cmd == QLatin1String("onair2") || cmd == QLatin1String("card")) {
        const auto state = w.size() == 2 ? parseState(w[1]) : std::nullopt;
        if (!state)
            return reject(QStringLiteral("usage: %1 on|off").arg(cmd));
        quint8 code = CARD_INSERTED;
        if (cmd == QLatin1String("onair1")) {
            code = ON_AIR_1;
            m_state.onAir1 = *state;
        } else if (cmd == QLatin1String("onair2")) {
            code = ON_AIR_2;
            m_state.onAir2 = *state;
        } else {
            m_state.card = *state;
        }
        send(frame3(code, 0, *state));
        return true;
    }
    if (cmd == QLatin1String("mute")) {
        const auto state = w.size() == 3 ? parseState(w[2]) : std::nullopt;
        const QString which = w.size() == 3 ? w[1].toLower() : QString();
        quint8 selector;
        if (which == QLatin1String("crm")) {
            selector = MUTE_CRM;
        } else if (which == QLatin1String("studio")) {
            selector = MUTE_STUDIO;
        } else if (which == QLatin1String("cue")) {
            selector = MUTE_CUE_BY_MIC_REMOTE;
        } else {
            return reject(QStringLiteral("usage: mute crm|studio|cue on|off"));
        }
        if (!state)
            return reject(QStringLiteral("usage: mute crm|studio|cue on|off"));
        (selector == MUTE_CRM ? m_state.crmMute : selector == MUTE_STUDIO ? m_state.studioMute
                                                                           : m_state.cueByMicRemote) = *state;
        send(frame3(MUTE_STATUS, selector, *state));
        return true;
    }
    if (cmd == QLatin1String("start") || cmd == QLatin1String("stop")) {
        // The wire carries channel - 1 as a data byte.
        const auto channel = w.size() == 2 ? parseNumber(w[1], 1, 128) : std::nullopt;
        if (!channel)
            return reject(QStringLiteral("usage: %1 CHANNEL, a channel from 1 to 128").arg(cmd));
        const bool start = cmd == QLatin1String("start");
        if (start)
            m_runningChannels.insert(*channel);
        else
            m_runningChannels.erase(*channel);
        send(frame3(start ? CHANNEL_START : CHANNEL_STOP, quint8(*channel - 1), false));
        return true;
    }
    if (cmd == QLatin1String("telco")) {
        static const QStringList kinds{QStringLiteral("connect"), QStringLiteral("ring"), QStringLiteral("cue"),
                                       QStringLiteral("mute")};
        const qsizetype kind = w.size() == 4 ? kinds.indexOf(w[1].toLower()) : -1;
        const auto channel = w.size() == 4 ? parseNumber(w[2], 0, 127) : std::nullopt;
        const auto state = w.size() == 4 ? parseState(w[3]) : std::nullopt;
        if (kind < 0 || !channel || !state)
            return reject(QStringLiteral("usage: telco connect|ring|cue|mute CHANNEL on|off, a channel from 0 to 127"));
        send(frame3(quint8(TODIRECTOR_TELCO_CONNECT + kind), quint8(*channel), *state));
        return true;
    }
    if (cmd == QLatin1String("id")) {
        if (rest.isEmpty())
            return reject(QStringLiteral("usage: id TEXT"));
        QString why;
        const auto id = CConsoleState::parseIdText(rest, &why);
        if (!id)
            return reject(why);
        m_state.id = *id;
        send(m_state.idStringFrame());
        return true;
    }
    if (cmd == QLatin1String("config")) {
        QString why;
        const auto types = CConsoleState::parseTypes(rest, &why);
        if (!types)
            return reject(why);
        m_state.types = *types;
        send(m_state.configFrame());
        return true;
    }
    if (cmd == QLatin1String("raw")) {
        if (w.size() < 2)
            return reject(QStringLiteral("usage: raw HEX HEX ..."));
        QByteArray bytes;
        for (qsizetype i = 1; i < w.size(); ++i) {
            QString token = w[i];
            if (token.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
                token.remove(0, 2);
            static const QRegularExpression hexDigits(QStringLiteral("^([0-9A-Fa-f]{2})+$"));
            if (!hexDigits.match(token).hasMatch())
                return reject(QStringLiteral("\"%1\" is not a hex byte (two hex digits each)").arg(w[i]));
            bytes.append(QByteArray::fromHex(token.toLatin1()));
        }
        send(bytes, QStringLiteral("(raw)"));
        return true;
    }
    if (cmd == QLatin1String("status") && w.size() == 1) {
        printOut(statusText());
        return true;
    }
    if (cmd == QLatin1String("help") && w.size() == 1) {
        printOut(commandHelp());
        return true;
    }
    if (cmd == QLatin1String("quit") && w.size() == 1) {
        log(QStringLiteral("-- quit"));
        emit quitRequested();
        return true;
    }
    return reject(QStringLiteral("unknown command; \"help\" lists them"));
}

QString CConsoleSimulator::statusText() const
{
    const CConsoleState &s = m_state;
    const auto saved = [&](const std::optional<CConsoleState::Settings> &copy) {
        if (!copy)
            return QStringLiteral("nothing saved");
        return *copy == s.settings ? QStringLiteral("same as now") : QStringLiteral("differs from now");
    };
    QString out;
    out += QStringLiteral("device %1, %2\n").arg(m_devicePath, m_connected ? QStringLiteral("application connected")
                                                                          : QStringLiteral("no application"));
    out += QStringLiteral("id \"%1\"\n").arg(QString::fromLatin1(s.id));
    out += QStringLiteral("types %1\n").arg(typesText(s.types.data()));
    out += QStringLiteral("master %1 (byte 5: %2)\n").arg(masterText(s.settings.master.data())).arg(s.settings.master[3]);
    for (int i = 0; i < ModuleCount; ++i)
        out += QStringLiteral("module %1 %2\n").arg(i + 1).arg(optionsOn(s.settings.modules[i].data()));
    out += QStringLiteral("on air 1 %1, on air 2 %2, crm mute %3, studio mute %4, cue by mic remote %5\n")
               .arg(onOff(s.onAir1), onOff(s.onAir2), onOff(s.crmMute), onOff(s.studioMute), onOff(s.cueByMicRemote));
    out += QStringLiteral("timer %1, chip card %2\n")
               .arg(s.timerRunning ? QStringLiteral("running") : QStringLiteral("stopped"),
                    s.card ? QStringLiteral("present") : QStringLiteral("absent"));
    out += QStringLiteral("internal memory: %1; chip card: %2\n").arg(saved(s.internalMemory), saved(s.chipCard));
    return out;
}

QString CConsoleSimulator::commandHelp()
{
    return QStringLiteral(
        "Commands on standard input, one a line; blank lines and lines starting\n"
        "with # are skipped:\n"
        "  onair1 on|off                  on-air lamp 1\n"
        "  onair2 on|off                  on-air lamp 2\n"
        "  mute crm|studio|cue on|off     control-room mute, studio mute, cue by mic remote\n"
        "  start CHANNEL, stop CHANNEL    a channel (1 to 128) started or stopped\n"
        "  card on|off                    chip card inserted or removed\n"
        "  telco connect|ring|cue|mute CHANNEL on|off\n"
        "                                 a telco event of channel 0 to 127\n"
        "  id TEXT                        new identification text, sent at once\n"
        "  config T1,T2,...,T16           new module types, sent at once\n"
        "  raw HEX HEX ...                send these bytes as they are, e.g. raw 84 00 01\n"
        "  status                         print the console's state\n"
        "  help                           print this list\n"
        "  quit                           end the simulator\n"
        "A bad command prints one error line and changes nothing.\n");
}
