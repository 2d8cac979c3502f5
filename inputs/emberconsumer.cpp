/*
 * Wraps one accepted TCP socket for an Ember+ consumer. Incoming bytes pass through an
 * S101::Deframer: keep-alives are answered at once, and Glow messages are decoded and emitted as
 * request. Outgoing Glow, or messages already framed, are written only while the send queue stays
 * within MaxWaitingBytes. Once drop() runs, m_gone stays set and every entry point returns early,
 * so gone is emitted at most once.
 */
#include "emberconsumer.h"

#include <QTcpSocket>
#include <QTimer>

EmberConsumer::EmberConsumer(QTcpSocket *socket, const QString &address, QObject *parent)
    : QObject(parent)
    , m_socket(socket)
    , m_address(address)
{
    m_socket->setParent(this);
    // A small kernel send buffer makes a consumer that reads slowly show up soon in bytesToWrite,
    // which write() limits.
    m_socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, SendBufferBytes);
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    connect(m_socket, &QTcpSocket::readyRead, this, &EmberConsumer::readSome);
    connect(m_socket, &QTcpSocket::disconnected, this, [this] { drop(End::Closed, QStringLiteral("closed")); });
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::RemoteHostClosedError)
            drop(End::Closed, QStringLiteral("closed"));
        else
            drop(End::Failed, m_socket->errorString());
    });
}

void EmberConsumer::send(const GlowRoot &root)
{
    if (m_gone)
        return;
    write(S101::encodeMessage(Glow::encode(root)));
}

void EmberConsumer::write(const QList<QByteArray> &frames)
{
    if (m_gone)
        return;
    qint64 size = 0;
    for (const QByteArray &f : frames)
        size += f.size();
    // A message that would push the queued bytes past MaxWaitingBytes is not written at all, so a
    // message is never half written; the consumer is dropped instead.
    if (m_socket->bytesToWrite() + size > MaxWaitingBytes)
        return drop(End::NotReading, QStringLiteral("does not read (%1 bytes waiting)").arg(m_socket->bytesToWrite()));
    for (const QByteArray &f : frames)
        m_socket->write(f);
}

void EmberConsumer::drop(End end, const QString &why)
{
    if (m_gone)
        return;
    m_gone = true;
    // Disconnecting first keeps abort() from calling back into drop through the disconnected or
    // errorOccurred handlers.
    m_socket->disconnect(this);
    m_socket->abort();
    emit gone(end, why);
}

void EmberConsumer::readSome()
{
    if (m_gone)
        return;
    // Reading at most MaxReadPerWake bytes per call keeps one busy consumer from holding up the
    // event loop; any remaining bytes are read on a later turn, scheduled at the end.
    const QByteArray bytes = m_socket->read(MaxReadPerWake);
    for (const S101::Event &event : m_deframer.feed(bytes)) {
        // Writing a keep-alive response, or a handler of a signal emitted below, may have dropped
        // the consumer, so each event checks m_gone again.
        if (m_gone)
            return;
        switch (event.kind) {
        case S101::Event::Kind::KeepAliveRequest:
            m_errors = 0;
            write({S101::keepAliveResponse()});
            break;
        case S101::Event::Kind::KeepAliveResponse:
            m_errors = 0;
            break;
        case S101::Event::Kind::Message: {
            QString error;
            const std::optional<GlowRoot> root = Glow::decode(event.payload, &error);
            if (!root) {
                ++m_errors;
                emit malformed(QStringLiteral("not Glow: ") + error);
                break;
            }
            m_errors = 0;
            emit request(*root);
            break;
        }
        case S101::Event::Kind::Error:
            ++m_errors;
            emit malformed(event.error);
            break;
        }
        // Every good frame or keep-alive resets m_errors, so only MaxErrorsInARow errors in a row
        // drop the consumer.
        if (m_errors >= MaxErrorsInARow)
            return drop(End::Malformed, QStringLiteral("%1 malformed frames in a row").arg(m_errors));
    }
    // More than one wake's share: the rest on the next turn of the loop.
    if (!m_gone && m_socket->bytesAvailable() > 0)
        QTimer::singleShot(0, this, &EmberConsumer::readSome);
}
