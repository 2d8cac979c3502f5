#pragma once

// Datagrams as a display or a playout system's command port receives them:
// a UDP socket on 127.0.0.1 and a port the system picks.

#include <QDeadlineTimer>
#include <QNetworkDatagram>
#include <QStringList>
#include <QTest>
#include <QUdpSocket>

class UdpReceiver final
{
public:
    UdpReceiver() { m_socket.bind(QHostAddress::LocalHost, 0); }

    bool isValid() const { return m_socket.state() == QAbstractSocket::BoundState; }
    quint16 port() const { return m_socket.localPort(); }

    // Every datagram so far, as text, in order of arrival.
    QStringList datagrams()
    {
        while (m_socket.hasPendingDatagrams())
            m_received << QString::fromUtf8(m_socket.receiveDatagram().data());
        return m_received;
    }
    void clear()
    {
        datagrams();
        m_received.clear();
    }
    bool waitForCount(int count, int timeoutMs = 5000)
    {
        const QDeadlineTimer deadline(timeoutMs);
        while (datagrams().size() < count) {
            if (deadline.hasExpired())
                return false;
            QTest::qWait(5);
        }
        return true;
    }
    // True when nothing more arrives within ms.
    bool quiet(int ms)
    {
        const int before = int(datagrams().size());
        QTest::qWait(ms);
        return datagrams().size() == before;
    }

private:
    QUdpSocket m_socket;
    QStringList m_received;
};
