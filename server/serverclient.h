#pragma once

#include "consolecommand.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

class QTcpSocket;
class QWebSocket;

// One attached client: its socket, who it is, and its outgoing queue.
// Every message goes out through the socket's own buffer, which is bounded
// here: a client that does not read falls behind (its events are dropped,
// a fresh snapshot follows once its queue drains) and is closed as too slow
// when it stays behind. Nothing here ever waits for the client.
//
// The WebSocket answers every ping with a pong on its own, out of sight of
// the queue's bound; a peer that sends pings and never reads would grow
// that buffer without end. So the TCP socket beneath is read in bounded
// chunks and, after each chunk, a client with more than MaxReplyBytes
// waiting to go out is cut off at once.
class ServerClient final : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 MaxQueuedBytes = 256 * 1024;
    // Replies may go over the limit by as much again before the client is cut off.
    static constexpr qint64 MaxReplyBytes = 2 * MaxQueuedBytes;
    static constexpr int TooSlowMs = 10000;
    static constexpr int SignInMs = 3000;
    static constexpr int MaxPendingCommands = 16;
    // Read from the peer at a time: room for a whole largest frame.
    static constexpr qint64 ReadChunkBytes = 192 * 1024;

    // transport: the TCP socket beneath socket, when it could be found.
    ServerClient(QWebSocket *socket, QTcpSocket *transport, QObject *parent = nullptr);
    ~ServerClient() override;

    QString address() const { return m_address; }
    QString name() const { return m_name; }
    // "desk-2 at 127.0.0.1" for logs and the event log.
    QString who() const;
    CommandRole role() const { return m_role; }
    bool isSignedIn() const { return m_signedIn; }
    bool isAwaitingSignIn() const { return m_signInTimer.isActive(); }
    bool isBehind() const { return m_behind; }
    bool isClosing() const { return m_closing; }
    qint64 silentMs() const { return m_lastHeard.elapsed(); }

    // Waits SignInMs for the first message (an auth command).
    void awaitSignIn();
    void signIn(const QString &name, CommandRole role);

    // An event or answer for everyone: dropped while the client is behind.
    void sendEvent(const QByteArray &text);
    // What this client asked for (hello, snapshot, results): always queued
    // unless the client is far behind, then it is cut off.
    void sendReply(const QByteArray &text);
    void refuse(const QString &reason);
    void close(int code, const QString &reason);
    void ping();

    int pendingCommands() const { return m_pendingCommands; }
    void commandQueued() { ++m_pendingCommands; }
    void commandDone() { --m_pendingCommands; }

signals:
    void messageReceived(ServerClient *client, const QByteArray &text);
    void signInExpired(ServerClient *client);
    // The queue drained after falling behind: a snapshot is due.
    void caughtUp(ServerClient *client);
    void gone(ServerClient *client);

private:
    void fellBehind();
    void written();
    void checkOutgoing();

    QWebSocket *m_socket;
    QString m_address;
    QString m_name;
    CommandRole m_role = CommandRole::Watch;
    bool m_signedIn = false;
    bool m_behind = false;
    bool m_closing = false;
    int m_pendingCommands = 0;
    QElapsedTimer m_lastHeard;
    // The payload of the ping waiting for its pong: only that pong counts
    // as hearing from the client.
    QByteArray m_pingPayload;
    QTimer m_signInTimer;
    QTimer m_tooSlowTimer;
};
