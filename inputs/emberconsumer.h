#pragma once

#include "glow.h"
#include "s101.h"

#include <QObject>
#include <QSet>
#include <QString>

class QTcpSocket;

// One Ember+ consumer's connection: S101 frames in and out, keep-alives
// answered here, Glow requests handed on. Bounded: what waits to be sent
// stays under MaxWaitingBytes, or the consumer is dropped as one that does
// not read; so is one that sends nothing but errors.
class EmberConsumer final : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 MaxWaitingBytes = 64 * 1024;
    static constexpr qint64 SendBufferBytes = 32 * 1024;
    static constexpr qint64 MaxReadPerWake = 64 * 1024;
    static constexpr int MaxErrorsInARow = 8;

    // Why a connection ended.
    enum class End : quint8 { Closed, NotReading, Malformed, Failed };

    // Takes the socket over.
    EmberConsumer(QTcpSocket *socket, const QString &address, QObject *parent = nullptr);

    // "127.0.0.1:50122", "[::1]:50122".
    const QString &address() const { return m_address; }
    void send(const GlowRoot &root);
    // A message already framed (S101::encodeMessage), for one sent to many.
    void send(const QList<QByteArray> &frames) { write(frames); }
    // Closes the connection; gone() follows.
    void drop(End end, const QString &why);

    // The tree items whose changes this consumer hears: the nodes it asked
    // for and the parameters it asked for or subscribed to.
    QSet<int> watched;

signals:
    void request(const GlowRoot &root);
    // A request that is no Glow, or framing errors; in words.
    void malformed(const QString &why);
    void gone(EmberConsumer::End end, const QString &why);

private:
    void readSome();
    void write(const QList<QByteArray> &frames);

    QTcpSocket *m_socket;
    const QString m_address;
    S101::Deframer m_deframer;
    int m_errors = 0;
    bool m_gone = false;
};
