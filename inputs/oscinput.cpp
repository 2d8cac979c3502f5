/*
 * Receives OSC over UDP on a socket bound to the configured address, hands parsed commands to the
 * command runner and answers state requests to their sender. start binds the socket itself,
 * creates a liblo UDP server, moves the bound socket onto the server's descriptor with dup2, and
 * watches that descriptor with a QSocketNotifier. On each wake readAll peeks at the next
 * datagram's sender, drops disallowed or empty datagrams itself and lets liblo read the rest;
 * liblo calls OscInputHandler::handle once per message, which converts the arguments and calls
 * take. refuse is the single place where refusals are counted, throttled into the log and
 * optionally passed on to the event log.
 */
#include "oscinput.h"

#include "commandrunner.h"
#include "consolesession.h"
#include "inputlog.h"
#include "oscmessage.h"
#include "oscrequest.h"
#include "outputhub.h"

#include <QPointer>
#include <QSocketNotifier>

#include <lo/lo.h>

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcInputs, "kavrel.inputs", QtInfoMsg)

namespace {

// Datagrams read in one go before the event loop turns again.
constexpr int MaxReadsPerWake = 256;

// liblo reports through a function without a context; the input asks
// right after the call that may fail.
thread_local QString loError;

// Stores liblo's latest error in a thread-local string; start clears it before the call that may
// fail and reads it afterwards, so only that call's error is shown. A null message reads as "error
// (number)".
void loErrorHandler(int number, const char *message, const char *where)
{
    loError = QStringLiteral("%1 (%2)").arg(QString::fromUtf8(message ? message : "error")).arg(number);
    if (where)
        loError += QStringLiteral(": ") + QString::fromUtf8(where);
}

// A socket of our own on the configured address: liblo 0.31 binds its UDP
// servers to every address of the host only.
int boundSocket(const QHostAddress &address, quint16 port, QString *error)
{
    // Fills the sockaddr for the configured address: an IPv6 address fills sockaddr_in6 including
    // its scope id, and otherwise the IPv4 form is used. length is the exact size of the structure
    // that was filled, as bind requires.
    sockaddr_storage where{};
    socklen_t length = 0;
    int family = AF_INET;
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        family = AF_INET6;
        auto *a = reinterpret_cast<sockaddr_in6 *>(&where);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&a->sin6_addr, bytes.c, sizeof bytes.c);
        a->sin6_scope_id = address.scopeId().toUInt();
        length = sizeof *a;
    } else {
        auto *a = reinterpret_cast<sockaddr_in *>(&where);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        a->sin_addr.s_addr = htonl(address.toIPv4Address());
        length = sizeof *a;
    }
    // Non-blocking so that recvfrom and recv in readAll never stall the event loop; close-on-exec
    // keeps the port out of child processes.
    const int fd = ::socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return -1;
    }
    if (family == AF_INET6) {
        // "::" takes IPv4 senders too, as IPv4-mapped addresses.
        const int no = 0;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
    }
    // On a failed bind the descriptor is closed, so a failed start leaves nothing open; error
    // carries the system's text, for example when the port is in use.
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&where), length) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return -1;
    }
    return fd;
}

// The sender as its plain address: an IPv4-mapped one as IPv4.
QHostAddress plainAddress(const sockaddr_storage &from)
{
    // A sender reaching an IPv6 "::" socket over IPv4 appears as an IPv4-mapped address;
    // converting it lets the allow list and the per-address state limit compare plain IPv4
    // addresses.
    const QHostAddress address(reinterpret_cast<const sockaddr *>(&from));
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    return mapped ? QHostAddress(v4) : address;
}

quint16 portOf(const sockaddr_storage &from)
{
    // Reads the port from whichever family the sender has, turning it from network to host byte
    // order.
    if (from.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6 *>(&from)->sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in *>(&from)->sin_port);
}

} // namespace

// liblo's way into the input: one call per message, bundles taken apart.
struct OscInputHandler
{
    template <typename T>
    static T valueAt(const char *raw)
    {
        T value;
        std::memcpy(&value, raw, sizeof value);
        return value;
    }

    static int handle(const char *path, const char *types, lo_arg **argv, int argc, lo_message message, void *self)
    {
        // A message on its own reads as "immediately" too.
        const lo_timetag tag = lo_message_get_timestamp(message);
        // Packs the OSC time tag into one 64-bit number, with seconds in the high half and the
        // fraction in the low half; this is the form OscRequest::parse compares.
        const quint64 timeTag = (quint64(tag.sec) << 32) | tag.frac;
        QList<OscArgument> arguments;
        for (int i = 0; i < argc; ++i) {
            OscArgument a;
            // Types without a case, such as T and F, keep only their type letter; switchOf reads T
            // and F from the letter alone.
            a.type = types[i];
            // liblo points into the message, where a value is only 4-byte
            // aligned: its bytes are copied out, never read as an lo_arg.
            const char *raw = reinterpret_cast<const char *>(argv[i]);
            switch (a.type) {
            case 'i': a.whole = valueAt<qint32>(raw); break;
            case 'h': a.whole = valueAt<qint64>(raw); break;
            case 'f': a.real = valueAt<float>(raw); break;
            case 'd': a.real = valueAt<double>(raw); break;
            case 's':
            case 'S': a.text = QString::fromUtf8(raw); break;
            default: break;
            }
            arguments.append(a);
        }
        auto *input = static_cast<OscInput *>(self);
        // Tells readAll that liblo turned the datagram into at least one message; a datagram that
        // liblo rejects never reaches here and is refused as not OSC.
        input->m_handled = true;
        input->take(QByteArray(path), arguments, timeTag);
        // Returning 0 tells liblo the message was handled, so no further method is tried.
        return 0;
    }
};

OscInput::OscInput(const InputConfig &config, const QString &console, ConsoleSession &session,
                   CommandRunner &runner, const OutputHub &state, QObject *parent)
    : QObject(parent)
    , m_config(config)
    , m_console(console)
    , m_session(session)
    , m_runner(runner)
    , m_state(state)
{
    // Lines produced by the refusal summary go to the session's action report.
    connect(&m_refusals, &RefusalSummary::line, this, [this](const QString &text) { m_session.reportAction(text); });
}

OscInput::~OscInput()
{
    // The notifier is deleted before the server frees its descriptor, so it never watches a closed
    // number.
    delete m_notifier;
    if (m_server)
        lo_server_free(m_server);
}

bool OscInput::start(QString *error)
{
    // The socket is bound before the liblo server exists, so a port already in use fails start
    // without creating a server.
    const int fd = boundSocket(QHostAddress(m_config.address), m_config.port, error);
    if (fd < 0)
        return false;
    loError.clear();
    // No port is given, so liblo opens a socket of its own; the bound socket then takes that
    // socket's place.
    m_server = lo_server_new_with_proto(nullptr, LO_UDP, loErrorHandler);
    if (!m_server) {
        *error = QStringLiteral("liblo: ") + loError;
        ::close(fd);
        return false;
    }
    // The server reads from the socket bound here, under its own number.
    m_fd = lo_server_get_socket_fd(m_server);
    // dup2 closes the server's own socket and makes its descriptor number refer to the bound
    // socket. On failure start returns false, and the destructor frees the server when begin
    // deletes the input.
    if (::dup2(fd, m_fd) < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return false;
    }
    ::close(fd);
    // Bundles run as they come, each message from the sender just read.
    lo_server_enable_queue(m_server, 0, 1);
    // A null path and a null type spec match every message, so every address reaches handle and
    // OscRequest decides what is valid.
    lo_server_add_method(m_server, nullptr, nullptr, &OscInputHandler::handle, this);
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read);
    connect(m_notifier, &QSocketNotifier::activated, this, &OscInput::readAll);
    return true;
}

void OscInput::readAll()
{
    // At most MaxReadsPerWake datagrams are read per wake so that a flood cannot hold the event
    // loop; whatever is left keeps the socket readable, and the notifier fires again.
    for (int i = 0; i < MaxReadsPerWake; ++i) {
        char first = 0;
        m_fromLength = sizeof m_from;
        // A one-byte MSG_PEEK learns the sender, and whether a datagram is waiting, without taking
        // the datagram off the socket, so the sender can be checked before liblo reads it. Any
        // error other than EINTR, such as an empty socket, ends the wake; EINTR retries within the
        // same budget.
        const ssize_t n = ::recvfrom(m_fd, &first, 1, MSG_PEEK | MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&m_from),
                                     &m_fromLength);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        ++m_counters.received;
        // Nothing else is done with a datagram from outside allow.
        if (!m_config.allows(plainAddress(m_from))) {
            ::recv(m_fd, &first, 1, MSG_DONTWAIT);
            refuse(Refusal::Dropped, QStringLiteral("osc %1: dropped: not an allowed sender").arg(sender()), false);
            continue;
        }
        // An empty datagram peeks as 0 bytes; it is removed here and refused, so liblo never sees
        // it.
        if (n == 0) {
            ::recv(m_fd, &first, 1, MSG_DONTWAIT);
            refuse(Refusal::Malformed, QStringLiteral("osc %1: refused: an empty datagram").arg(sender()), true);
            continue;
        }
        m_handled = false;
        // liblo reads the peeked datagram itself and calls handle for each message in it; a return
        // of 0 or less means nothing was read, which ends this wake.
        const int read = lo_server_recv_noblock(m_server, 0);
        if (!m_handled)
            refuse(Refusal::Malformed, QStringLiteral("osc %1: refused: not an OSC message").arg(sender()), true);
        if (read <= 0)
            return;
    }
}

void OscInput::take(const QByteArray &address, const QList<OscArgument> &arguments, quint64 timeTag)
{
    // The console name is passed in so that only addresses under this console's prefix become
    // commands.
    const OscRequest request = OscRequest::parse(address, arguments, m_console, timeTag);
    const QString who = QStringLiteral("osc ") + sender();
    switch (request.kind) {
    case OscRequest::Kind::Refused:
        refuse(Refusal::Malformed, QStringLiteral("%1: %2: refused: %3")
                                       .arg(who, QString::fromUtf8(address.left(128)), request.error), true);
        return;
    case OscRequest::Kind::State:
        answerState();
        return;
    case OscRequest::Kind::Release:
        // A release is a no-value button sent as off: it is accepted without running anything or
        // counting a refusal.
        return;
    case OscRequest::Kind::Command:
        break;
    }
    const QString what = who + QStringLiteral(": ") + request.command.describe();
    // Only commands that change the console need an operate input; other commands run on a watch
    // input too.
    const bool watchOnly = request.command.changesConsole() && !m_config.operate;
    // The tally counts one refusal for either reason before the two reasons are told apart below.
    if (watchOnly || !m_session.isLinked())
        m_runner.tally().count(CommandTally::Door::Osc, CommandTally::Result::Refused);
    if (watchOnly)
        return refuse(Refusal::Watch, what + QStringLiteral(": refused: this input may only watch"), true);
    if (!m_session.isLinked())
        return refuse(Refusal::Unlinked, what + QStringLiteral(": refused: console not linked"), true);
    // run counts the hand-over to the queue, not success; the outcome is counted in the tally by
    // the callback.
    ++m_counters.run;
    // The callback may run after this input has been deleted, so it captures the session through a
    // QPointer and the runner by pointer instead of capturing this.
    QPointer<ConsoleSession> session(&m_session);
    CommandRunner *runner = &m_runner;
    m_runner.submit(request.command, [session, runner, what](const QString &error, const QJsonObject &) {
        runner->tally().countDone(CommandTally::Door::Osc, !error.isEmpty());
        if (session)
            session->reportAction(error.isEmpty() ? what : what + QStringLiteral(": failed: ") + error);
    });
}

void OscInput::answerState()
{
    // One answer per interval to an address, whatever port it asks from:
    // the answer is several times the request, and a sender changing its
    // port would otherwise multiply it.
    const QString to = sender();
    const QString address = plainAddress(m_from).toString();
    auto last = m_lastAnswer.find(address);
    if (last != m_lastAnswer.end() && !last->hasExpired(StateIntervalMs))
        return refuse(Refusal::TooOften, QStringLiteral("osc %1: state: refused: asked again within %2 ms")
                                             .arg(to).arg(StateIntervalMs), false);
    // A new address may need room: entries whose interval has passed are dropped first, and if
    // MaxStateSenders recent askers still fill the table it is emptied, so the table never grows
    // past MaxStateSenders.
    if (last == m_lastAnswer.end()) {
        if (m_lastAnswer.size() >= MaxStateSenders)
            m_lastAnswer.removeIf([](const auto &it) { return it.value().hasExpired(StateIntervalMs); });
        if (m_lastAnswer.size() >= MaxStateSenders)
            m_lastAnswer.clear();
        last = m_lastAnswer.insert(address, QElapsedTimer());
    }
    // The timer restarts on each answer, whether the address was already known or is new.
    last->start();
    // The answer goes out on the input's own socket, so it comes from the port the request was
    // sent to, and it goes to the address and port saved in m_from.
    for (const QByteArray &datagram : OscMessage::states(m_state.states(), m_console)) {
        // A full send buffer ends the answer; the sender may ask again.
        if (::sendto(m_fd, datagram.constData(), size_t(datagram.size()), MSG_DONTWAIT,
                     reinterpret_cast<const sockaddr *>(&m_from), m_fromLength) < 0)
            return;
    }
}

void OscInput::refuse(Refusal kind, const QString &why, bool record)
{
    // Dropped senders have their own counter; every other kind of refusal counts as refused.
    if (kind == Refusal::Dropped)
        ++m_counters.dropped;
    else
        ++m_counters.refused;
    // record is false for drops and for state requests that come too often, which only reach the
    // throttled log; this keeps a flood out of the event log.
    if (record)
        m_refusals.take(why);
    // Each kind of refusal has its own throttle, so a flood of one kind does not hide the first
    // line of another.
    m_quiet[size_t(kind)].write(m_config.label(), why);
}

QString OscInput::sender() const
{
    const QHostAddress address = plainAddress(m_from);
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
        ? QStringLiteral("[%1]").arg(address.toString())
        : address.toString();
    return QStringLiteral("%1:%2").arg(host).arg(portOf(m_from));
}
