#pragma once

// kavrel-gateway as a child process of a test (KAVREL_GATEWAY names the
// program): started with arguments, signalled, its exit status and log.

#include "peerprocess.h"

#include <csignal>
#include <sys/types.h>

class GatewayProcess final : public PeerProcess
{
public:
    bool start(const QStringList &arguments) { return PeerProcess::start(QStringLiteral(KAVREL_GATEWAY), arguments); }
    bool signal(int number) { return ::kill(pid_t(pid()), number) == 0; }
    // Waits for the end; the exit status, or -1 after a crash or a time-out.
    int exitStatus(int timeoutMs = 5000)
    {
        if (!m_process.waitForFinished(timeoutMs) || m_process.exitStatus() != QProcess::NormalExit)
            return -1;
        collect();
        return m_process.exitCode();
    }
    QString log() { return lines().join(QLatin1Char('\n')); }
};
