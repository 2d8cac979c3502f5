#pragma once

// An OSC receiver: liblo's oscdump (Debian's liblo-tools) on a free port.
// messages() gives "address types arguments" per message, e.g.
// "/kavrel/studio-b/onair/1 i 1" or "/kavrel/studio-b/channel/12/start".

#include "peerprocess.h"

#include <QUdpSocket>

class OscDump final : public PeerProcess
{
public:
    OscDump() : m_port(freeLocalPort()) {}

    quint16 port() const { return m_port; }

    bool start(int timeoutMs = 5000)
    {
        if (!PeerProcess::start(QStringLiteral("oscdump"), {QStringLiteral("-L"), QString::number(m_port)}, timeoutMs))
            return false;
        // oscdump says nothing when it is ready: wait until its port is taken.
        const QDeadlineTimer deadline(timeoutMs);
        while (!portTaken()) {
            if (deadline.hasExpired() || !isRunning()) {
                setErrorText(QStringLiteral("oscdump did not take port %1: %2")
                                 .arg(m_port).arg(lines().join(QLatin1String(" | "))));
                return false;
            }
            QTest::qWait(5);
        }
        return true;
    }

    // Each line without oscdump's time tag.
    QStringList messages()
    {
        QStringList out;
        for (const QString &line : lines())
            out << line.section(QLatin1Char(' '), 1).trimmed();
        return out;
    }
    bool waitForMessage(const QString &message, int timeoutMs = 5000)
    {
        const QDeadlineTimer deadline(timeoutMs);
        while (!messages().contains(message)) {
            if (deadline.hasExpired() || !isRunning())
                return false;
            QTest::qWait(5);
        }
        return true;
    }

private:
    bool portTaken() const
    {
        QUdpSocket probe;
        return !probe.bind(QHostAddress::AnyIPv4, m_port, QAbstractSocket::DontShareAddress);
    }

    quint16 m_port;
};
