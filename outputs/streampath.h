#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

class QTcpSocket;

// The one way stream outputs (TSL over TCP) reach HOST:PORT: the host is
// looked up without blocking and its addresses are tried in turn, each for
// at most ConnectTimeoutMs. Once connected, writes go into a buffer of at
// most MaxBufferedBytes: a receiver that does not read holds the writer
// back (roomFor() is false until drained()) instead of filling memory.
// What the receiver sends is read and dropped.
class StreamPath final : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 MaxBufferedBytes = 64 * 1024;
    static constexpr int ConnectTimeoutMs = 5000;

    StreamPath(const QString &host, quint16 port, QObject *parent = nullptr);
    ~StreamPath() override;

    // Looks the host up and connects: connected() or failed() follows,
    // perhaps before open() returns for an address literal.
    void open();
    void close();
    bool isOpen() const { return m_open; }
    // Whether this many bytes fit into the buffer now; if not (and the
    // path is open), drained() follows once they do.
    bool roomFor(qint64 bytes);
    void write(const QByteArray &bytes);

signals:
    void connected();
    // Connecting failed on every address, or the connection broke.
    void failed(const QString &error);
    // Bytes went out after roomFor() said no.
    void drained();

private:
    void tryAddress(qsizetype index);
    void socketConnected();
    void socketFailed(QTcpSocket *socket);
    void timedOut();
    void bytesWritten();
    void fail(const QString &error);
    QString where(const QHostAddress &address) const;

    const QString m_host;
    const quint16 m_port;
    QTcpSocket *m_socket = nullptr;
    QTimer m_timeout;
    QList<QHostAddress> m_addresses;
    qsizetype m_index = -1;
    quint64 m_generation = 0; // a look-up answered after close() is dropped
    bool m_open = false;
    bool m_heldBack = false;
    QString m_lastError;
};
