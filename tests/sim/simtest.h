#pragma once

// What the simulator's test suites share: a known desk, the application's
// session linked to the simulator, and the device played by hand.

#include "consolesim.h"

#include "consolesession.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace SimTest {

inline const QString Types = QStringLiteral("1,1,2,0,1,3,1,1,2,2,0,1,1,1,0,127");
inline const QString TypesHex = QStringLiteral("01 01 02 00 01 03 01 01 02 02 00 01 01 01 00 7F");
// Exactly as long as the field: nothing of it may be lost or padded.
inline const QString Id = QStringLiteral("Studio 3 test desk, 30 chars!!");

inline QString hex(const QByteArray &bytes) { return QString::fromLatin1(bytes.toHex(' ').toUpper()); }
inline QString onOff(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }

// A console session linked to the device, as the application runs it.
// Every notification is written down as one line of text; the answers to
// the three requests every link opens with are taken away first, so a test
// sees only what it caused.
class WorkerLink final : public QObject
{
public:
    explicit WorkerLink(const QString &device)
    {
        connect(&session, &ConsoleSession::notification, this, [this](const Notification &n) {
            events << Notifications::describe(n);
        });
        connect(&session, &ConsoleSession::stateChanged, this,
                [this](ConsoleSession::State state, const QString &detail) {
                    if (state == ConsoleSession::State::Idle && !detail.isEmpty())
                        events << QStringLiteral("portError ") + detail;
                });
        session.setReconnect(false);
        session.start(device);
        const QDeadlineTimer deadline(5000);
        const QStringList opening = {QStringLiteral("config "), QStringLiteral("masterSetup "),
                                     QStringLiteral("idString ")};
        for (const QString &answer : opening) {
            while (!deadline.hasExpired()) {
                const auto it = std::find_if(events.begin(), events.end(),
                                             [&](const QString &e) { return e.startsWith(answer); });
                if (it != events.end()) {
                    events.erase(it);
                    break;
                }
                QTest::qWait(5);
            }
        }
    }

    // Waits for the next event and takes it.
    QString take(int timeoutMs = 5000)
    {
        const QDeadlineTimer deadline(timeoutMs);
        while (events.isEmpty() && !deadline.hasExpired())
            QTest::qWait(5);
        return events.isEmpty() ? QStringLiteral("(nothing within %1 ms)").arg(timeoutMs) : events.takeFirst();
    }

    ConsoleSession session;
    QStringList events;
};

// Starts the simulator (its arguments should include --types Types) and links
// a session to it; the first answer shows the port is open at both ends.
inline bool startLinked(ConsoleSim &sim, std::unique_ptr<WorkerLink> &link)
{
    if (!sim.start()) {
        qWarning("%s", qPrintable(sim.errorText()));
        return false;
    }
    link = std::make_unique<WorkerLink>(sim.devicePath());
    link->session.requestConfig();
    const QString first = link->take();
    if (first != QStringLiteral("config ") + TypesHex) {
        qWarning("first event: %s", qPrintable(first));
        return false;
    }
    return true;
}

// The application's end of the device, opened raw, without the worker: for
// tests that write bytes no worker would, or time them.
class RawDevice final
{
public:
    explicit RawDevice(const QString &path)
        : m_fd(::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK))
    {
        if (m_fd < 0)
            return;
        termios tio{};
        ::tcgetattr(m_fd, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(m_fd, TCSANOW, &tio);
    }
    ~RawDevice()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    RawDevice(const RawDevice &) = delete;
    RawDevice &operator=(const RawDevice &) = delete;

    bool isOpen() const { return m_fd >= 0; }
    int fd() const { return m_fd; }

    // All of it, waiting for room as a blocking write would (the simulator
    // may read slowly on purpose); false on an error or after 10 s.
    bool write(const QByteArray &bytes)
    {
        qsizetype done = 0;
        const QDeadlineTimer deadline(10000);
        while (done < bytes.size() && !deadline.hasExpired()) {
            const ssize_t n = ::write(m_fd, bytes.constData() + done, size_t(bytes.size() - done));
            if (n > 0) {
                done += n;
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                return false;
            } else {
                pollfd p{m_fd, POLLOUT, 0};
                ::poll(&p, 1, 100);
            }
        }
        return done == bytes.size();
    }

    // Whatever arrives within waitMs (ms to wait for each next byte), up to
    // maxBytes; onRead(total so far) runs after every read. The event loop
    // keeps turning meanwhile: the simulator stalls once its log fills the
    // pipe nobody reads.
    template <typename OnRead>
    QByteArray read(qsizetype maxBytes, int waitMs, OnRead onRead)
    {
        QByteArray out;
        QDeadlineTimer deadline(waitMs);
        while (out.size() < maxBytes) {
            pollfd p{m_fd, POLLIN, 0};
            if (deadline.hasExpired())
                break;
            if (::poll(&p, 1, 5) <= 0) {
                QCoreApplication::processEvents();
                continue;
            }
            if (!(p.revents & POLLIN))
                break;
            char buf[4096];
            const ssize_t n = ::read(m_fd, buf, size_t(std::min<qsizetype>(sizeof buf, maxBytes - out.size())));
            if (n <= 0)
                break;
            out.append(buf, int(n));
            onRead(out.size());
            deadline.setRemainingTime(waitMs);
        }
        return out;
    }
    QByteArray read(qsizetype maxBytes, int waitMs)
    {
        return read(maxBytes, waitMs, [](qsizetype) {});
    }

private:
    int m_fd = -1;
};

} // namespace SimTest
