#pragma once

// A pseudo-terminal pair standing in for the cable: the application opens
// slavePath(), the test plays the console on the master side.

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

class PtyPair final
{
public:
    PtyPair()
    {
        int slave = -1;
        char name[256] = {};
        if (::openpty(&m_master, &slave, name, nullptr, nullptr) != 0)
            return;
        termios tio{};
        ::tcgetattr(slave, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(slave, TCSANOW, &tio);
        m_slavePath = QString::fromLocal8Bit(name);
        // Keep a slave descriptor open until the application has opened it, so
        // the master never sees a hang-up before the link starts.
        m_slave = slave;
        ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    }
    ~PtyPair()
    {
        closeSlave();
        closeMaster();
    }
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    bool isValid() const { return m_master >= 0; }
    QString slavePath() const { return m_slavePath; }
    int masterFd() const { return m_master; }

    void closeSlave()
    {
        if (m_slave >= 0)
            ::close(m_slave);
        m_slave = -1;
    }
    void closeMaster()
    {
        if (m_master >= 0)
            ::close(m_master);
        m_master = -1;
    }

    bool write(const QByteArray &bytes)
    {
        qsizetype done = 0;
        QDeadlineTimer deadline(2000);
        while (done < bytes.size() && !deadline.hasExpired()) {
            const ssize_t n = ::write(m_master, bytes.constData() + done, size_t(bytes.size() - done));
            if (n > 0) {
                done += n;
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                return false;
            } else {
                pollfd p{m_master, POLLOUT, 0};
                ::poll(&p, 1, 10);
            }
        }
        return done == bytes.size();
    }

    // Everything that arrives on the master side within timeoutMs, returning
    // early once at least minBytes are there.
    QByteArray read(int minBytes, int timeoutMs)
    {
        QByteArray out;
        QDeadlineTimer deadline(timeoutMs);
        while (out.size() < minBytes) {
            pollfd p{m_master, POLLIN, 0};
            const int ms = int(deadline.remainingTime());
            if (ms <= 0 || ::poll(&p, 1, ms) <= 0)
                break;
            if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
                if (!(p.revents & POLLIN))
                    break;
            }
            char buf[4096];
            const ssize_t n = ::read(m_master, buf, sizeof buf);
            if (n > 0)
                out.append(buf, int(n));
            else if (n < 0 && errno != EAGAIN && errno != EINTR)
                break;
        }
        return out;
    }

    // Writes frame(0) .. frame(count - 1) paced as a line carrying
    // framesPerSecond would deliver them, in bursts about a millisecond
    // apart; afterBurst(n) runs after each burst with the number written so
    // far. Returns how many were written, fewer when a write failed. Blocks:
    // meant for a thread of its own.
    template <typename Frame, typename AfterBurst>
    int writePaced(int count, int framesPerSecond, Frame frame, AfterBurst afterBurst)
    {
        const auto begin = std::chrono::steady_clock::now();
        int sent = 0;
        while (sent < count) {
            const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
            const int due = std::min(count, int(t * framesPerSecond));
            QByteArray burst;
            for (int i = sent; i < due; ++i)
                burst += frame(i);
            if (!burst.isEmpty() && !write(burst))
                return sent;
            sent = due;
            afterBurst(sent);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return sent;
    }

    // Whatever is waiting right now.
    QByteArray drain() { return read(1 << 30, 50); }

private:
    int m_master = -1;
    int m_slave = -1;
    QString m_slavePath;
};
