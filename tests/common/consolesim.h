#pragma once

// Runs the console simulator as a child process, as the console at the far
// end of an end-to-end test:
//
//     ConsoleSim sim({"--id", "Test desk"});
//     QVERIFY2(sim.start(), qPrintable(sim.errorText()));
//     ... open sim.devicePath() as the serial port ...
//     sim.send("onair1 on");
//     QVERIFY(sim.waitForLog("-> 84 00 01"));
//
// The log is the simulator's standard error, one line a frame: "<- " for what
// it received, "-> " for what it sent (hex, two spaces, name and meaning),
// "error: " for a rejected command, "-- " for everything else (e.g.
// "-- application opened /dev/pts/N" once the device is open).
//
// What it prints on standard output after its "console on DEVICE" line (help,
// status, dump) is in output().
//
// The waiting functions keep the caller's event loop turning, so queued
// signals from other threads arrive meanwhile. The destructor sends quit and
// terminates or kills the simulator if it does not end.
//
// A test target that uses it needs the simulator's path:
//     target_compile_definitions(T PRIVATE KAVREL_CONSOLE_SIM="$<TARGET_FILE:kavrel-console-sim>")
//     add_dependencies(T kavrel-console-sim)

#include <QDeadlineTimer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTest>

class ConsoleSim final
{
public:
    explicit ConsoleSim(QStringList arguments = {})
        : m_arguments(std::move(arguments))
    {
    }
    ~ConsoleSim() { stop(); }
    ConsoleSim(const ConsoleSim &) = delete;
    ConsoleSim &operator=(const ConsoleSim &) = delete;

    static QString program() { return QStringLiteral(KAVREL_CONSOLE_SIM); }

    // Starts the simulator and waits for its "console on DEVICE" line.
    bool start(int timeoutMs = 5000)
    {
        m_process.start(program(), m_arguments);
        if (!m_process.waitForStarted(timeoutMs)) {
            m_error = m_process.errorString();
            return false;
        }
        const QDeadlineTimer deadline(timeoutMs);
        while (!m_process.canReadLine()) {
            if (m_process.state() == QProcess::NotRunning || deadline.hasExpired()) {
                collect();
                m_error = QStringLiteral("no device line; log: ") + m_log.join(QLatin1String(" | "));
                return false;
            }
            m_process.waitForReadyRead(20);
        }
        const QString line = QString::fromLocal8Bit(m_process.readLine()).trimmed();
        if (!line.startsWith(QLatin1String("console on "))) {
            m_error = QStringLiteral("unexpected first line: ") + line;
            return false;
        }
        m_device = line.mid(11);
        return true;
    }

    QString devicePath() const { return m_device; }
    QString errorText() const { return m_error; }
    QProcess &process() { return m_process; }

    // One command line to the simulator's standard input.
    void send(const QString &commandLine)
    {
        m_process.write(commandLine.toLocal8Bit() + '\n');
        m_process.waitForBytesWritten(1000);
    }

    // What it printed on standard output after the device line (status,
    // help, dump), one entry a line.
    QStringList output()
    {
        collect();
        return m_output;
    }

    // Waits for an output line containing text (lines already collected count).
    bool waitForOutput(const QString &text, int timeoutMs = 5000)
    {
        return waitFor(m_output, text, timeoutMs);
    }

    // Sends dump and returns what it printed without the "dump " in front of
    // each line and without the closing "dump end": "id ...", "types ...",
    // "master ...", "module 1 ..." to "module 16 ..."; empty if none came.
    QStringList dump(int timeoutMs = 5000)
    {
        collect();
        const qsizetype from = m_output.size();
        send(QStringLiteral("dump"));
        const QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            collect();
            const qsizetype end = m_output.indexOf(QStringLiteral("dump end"), from);
            if (end >= 0) {
                QStringList lines;
                for (qsizetype i = from; i < end; ++i)
                    if (m_output[i].startsWith(QLatin1String("dump ")))
                        lines << m_output[i].mid(5);
                return lines;
            }
            if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
                return {};
            QTest::qWait(10);
        }
    }

    // The log lines so far.
    QStringList log()
    {
        collect();
        return m_log;
    }
    void clearLog()
    {
        collect();
        m_log.clear();
    }

    // Waits for a log line containing text (lines already collected count).
    bool waitForLog(const QString &text, int timeoutMs = 5000) { return waitFor(m_log, text, timeoutMs); }

    // Sends quit (SIGTERM if that does not end it) and waits; returns the exit
    // code, or -1 if it crashed or had to be killed.
    int stop(int timeoutMs = 3000)
    {
        if (m_process.state() == QProcess::NotRunning)
            return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
        send(QStringLiteral("quit"));
        if (m_process.waitForFinished(timeoutMs)) {
            collect();
            return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
        }
        m_process.terminate();
        if (m_process.waitForFinished(1000)) {
            collect();
            return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
        }
        m_process.kill();
        m_process.waitForFinished(1000);
        return -1;
    }

private:
    static void split(QByteArray &pending, QStringList &lines)
    {
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            lines << QString::fromLocal8Bit(pending.left(end));
            pending.remove(0, end + 1);
        }
    }

    void collect()
    {
        m_pending += m_process.readAllStandardError();
        split(m_pending, m_log);
        if (!m_device.isEmpty()) {
            m_pendingOutput += m_process.readAllStandardOutput();
            split(m_pendingOutput, m_output);
        }
    }

    bool waitFor(const QStringList &lines, const QString &text, int timeoutMs)
    {
        const QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            collect();
            for (const QString &line : lines)
                if (line.contains(text))
                    return true;
            if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
                return false;
            QTest::qWait(10);
        }
    }

    QStringList m_arguments;
    QProcess m_process;
    QString m_device;
    QString m_error;
    QStringList m_log;
    QByteArray m_pending;
    QStringList m_output;
    QByteArray m_pendingOutput;
};
