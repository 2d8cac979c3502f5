#pragma once

// A program the tests talk to (a broker, a receiver, a web server), run as a
// child process: its output lines are collected, waited for, and the
// process is always ended when the fixture goes, also when a test fails.
//
//     PeerProcess peer;
//     QVERIFY2(peer.start("oscdump", {"-L", "9000"}), qPrintable(peer.errorText()));
//     QVERIFY(peer.waitForLine([](const QString &l) { return l.contains("/onair/1"); }));

#include <QDeadlineTimer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTest>

#include <csignal>
#include <functional>

// A port on 127.0.0.1 that nothing listens on right now. For programs that
// cannot report the port they were given by the system.
inline quint16 freeLocalPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

class PeerProcess
{
public:
    PeerProcess() { m_process.setProcessChannelMode(QProcess::MergedChannels); }
    virtual ~PeerProcess() { stop(); }
    PeerProcess(const PeerProcess &) = delete;
    PeerProcess &operator=(const PeerProcess &) = delete;

    bool start(const QString &program, const QStringList &arguments, int timeoutMs = 5000)
    {
        m_lines.clear();
        m_pending.clear();
        m_process.start(program, arguments);
        if (!m_process.waitForStarted(timeoutMs)) {
            m_error = program + QStringLiteral(": ") + m_process.errorString();
            return false;
        }
        return true;
    }

    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    qint64 pid() const { return m_process.processId(); }
    QString errorText() const { return m_error; }
    void setErrorText(const QString &text) { m_error = text; }
    QProcess &process() { return m_process; }

    QStringList lines()
    {
        collect();
        return m_lines;
    }
    void clearLines()
    {
        collect();
        m_lines.clear();
    }

    // Waits for a line (collected before or now) that satisfies match,
    // keeping the caller's event loop turning.
    bool waitForLine(const std::function<bool(const QString &)> &match, int timeoutMs = 5000)
    {
        const QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            collect();
            for (const QString &line : std::as_const(m_lines))
                if (match(line))
                    return true;
            if (deadline.hasExpired() || !isRunning())
                return false;
            QTest::qWait(5);
        }
    }
    bool waitForText(const QString &text, int timeoutMs = 5000)
    {
        return waitForLine([&](const QString &line) { return line.contains(text); }, timeoutMs);
    }

    // SIGTERM, then SIGKILL after a second; always reaped.
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(1000)) {
            m_process.kill();
            m_process.waitForFinished(1000);
        }
        collect();
    }
    void kill()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill();
        m_process.waitForFinished(1000);
        collect();
    }

protected:
    void collect()
    {
        m_pending += m_process.readAll();
        qsizetype end;
        while ((end = m_pending.indexOf('\n')) >= 0) {
            m_lines << QString::fromUtf8(m_pending.left(end));
            m_pending.remove(0, end + 1);
        }
    }

    QProcess m_process;
    QStringList m_lines;
    QByteArray m_pending;
    QString m_error;
};
