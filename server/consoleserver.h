#pragma once

#include "accesslist.h"
#include "commandrunner.h"
#include "consolefront.h"
#include "listenaddress.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>
#include <QTcpSocket>
#include <QTimer>

#include <functional>
#include <optional>

class ConsoleSession;
class QWebSocketServer;
class ServerClient;

// The console's server: every client attached over WebSocket at
// /v1/console sees what the session sees (a snapshot first, then every
// event and answer) and sends commands, which run one at a time on the
// session through the command runner. Slow clients fall behind on their
// own; nothing a client does holds up the session or another client.
class ConsoleServer final : public QObject
{
    Q_OBJECT

public:
    static constexpr int DefaultMaxClients = 64;
    static constexpr qint64 MaxMessageBytes = 64 * 1024;
    static constexpr int HandshakeMs = 5000;
    static constexpr int KernelSendBufferBytes = 64 * 1024;
    static constexpr int PingMs = 10000;
    // Clients without a token, waiting to sign in: at most this many at
    // once, and from one address.
    static constexpr int MaxSigningIn = 16;
    static constexpr int MaxSigningInPerAddress = 8;
    static constexpr int SilentMs = 30000;
    static constexpr const char *Path = "/v1/console";

    struct Options
    {
        QList<ListenAddress> listen;
        std::optional<AccessList> access;  // none: loopback only, everyone operates
        int maxClients = DefaultMaxClients;
        QString certFile;                  // both set: wss
        QString keyFile;
        QString console;                   // the console's name in messages
        ConsoleFront *front = nullptr;     // set: it listens, the server takes handshakes from it
    };

    explicit ConsoleServer(ConsoleSession &session, QObject *parent = nullptr);
    ~ConsoleServer() override;

    // Listens on every address; false with *error (and nothing listening)
    // for a bad certificate or key, an address without --access that is not
    // loopback, or an address that cannot be listened on.
    bool start(const Options &options, QString *error);
    void stop();

    // "kavrel://127.0.0.1:7411" (kavrels:// with TLS) for the first address.
    QString url() const;
    qsizetype clientCount() const { return m_clients.size(); }
    // Attached clients by role ("watch", "operate"), and those still signing
    // in ("signing_in").
    QList<QPair<QString, int>> clientsByRole() const;

    // Taking connections from a front; defined in consoleserverfront.cpp.
    // A handshake for /v1/console on the front's listen address number index.
    void handOver(QTcpSocket *socket, int index);
    bool isOwnOrigin(const QString &origin, int index) const;
    bool hasAccessList() const { return m_options.access.has_value(); }
    // The console's name in messages, as started.
    QString consoleName() const { return m_options.console; }
    const ConsoleSession &session() const { return m_session; }
    // The one queue every command to this console goes through, whoever
    // sends it (the clients here, and the gateway's other inputs).
    CommandRunner &runner() { return m_runner; }

    // Why a request from outside the WebSocket is refused.
    enum class Refusal { None, Malformed, NoToken, WatchOnly, NotLinked, LockedOut, Failed };
    // With an access list: whether the "Bearer TOKEN" authorization may do
    // what needs this role, failures counting towards the address's lock-out
    // as a sign-in does. Without one, everyone operates.
    Refusal authorize(const QString &address, const QByteArray &authorization, CommandRole needed);
    // One command object as JSON text, run like a client's; answer is
    // called once with the refusal (None: done) and the result message.
    using Answer = std::function<void(Refusal refusal, const QByteArray &result)>;
    // The token of an Authorization header, empty for any other scheme.
    static QString bearerToken(const QByteArray &authorization);
    void submit(const QString &address, const QByteArray &authorization, const QByteArray &text, Answer answer);

signals:
    // A command run or refused, for the event log: "desk-2 at 127.0.0.1: set_option ...".
    void commandRecorded(const QString &what);

private:
    bool loadTls(QSslConfiguration *tls, QString *error) const;
    void accept(QWebSocketServer *server);
    void admit(ServerClient *client, const QString &name, CommandRole role);
    void handle(ServerClient *client, const QByteArray &text);
    void signIn(ServerClient *client, const ConsoleCommand &command);
    static QString lockedOutReason(const QString &address);
    // Counts a failure; the address's waiting connections go when it locks.
    void signInFailed(const QString &address);
    void refuseLockedOut(const QString &address);
    void makeSignInRoom(ServerClient *newcomer);
    void run(ServerClient *client, const ConsoleCommand &command);
    void broadcast(const QByteArray &text);
    void pingAll();
    void drop(ServerClient *client);
    bool isOwnOrigin(const QString &origin, const ListenAddress &listen) const;

    ConsoleSession &m_session;
    CommandRunner m_runner;
    Options m_options;
    bool m_secure = false;
    QList<QWebSocketServer *> m_servers;
    QList<ServerClient *> m_clients;
    // Sockets a front handed over whose handshake may still be under way.
    QList<QPointer<QTcpSocket>> m_handedOver;
    SignInGuard m_guard;
    QTimer m_pingTimer;
};
