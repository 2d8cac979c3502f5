#pragma once

#include "httpmessage.h"
#include "httprequestparser.h"

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>

class QSslConfiguration;
class QTcpServer;
class QTcpSocket;
class QTimer;

// The one place that speaks HTTP: a small server of its own over
// QTcpServer (QSslServer with TLS), so nothing else depends on an HTTP
// library's API; requests are cut by HttpRequestParser. Connections are
// persistent (HTTP/1.1, or 1.0 with keep-alive) for MaxRequests requests,
// one request at a time: nothing more is read from a client while its
// answer waits or while MaxUnsentBytes of answers are not taken, so what
// it sends meanwhile stays in the kernel. A request's head has HeadMs to
// come (from the connection or the previous answer), its body RequestMs.
// A handshake for the upgrade path is handed over unread: its head is
// only peeked at. Past MaxConnections nothing more is accepted (the
// kernel's backlog holds newcomers) until one goes; a connection that has
// waited IdleEvictMs for a request head gives its place to a newcomer.
class HttpFront final : public QObject
{
    Q_OBJECT

public:
    static constexpr qsizetype MaxHeadBytes = HttpRequestParser::MaxHeadBytes;
    static constexpr qsizetype MaxBodyBytes = HttpRequestParser::MaxBodyBytes;
    static constexpr int MaxConnections = 64;
    // Of them, waiting for a head from one address before that address's
    // oldest such connection gives way.
    static constexpr int MaxWaitingPerAddress = 16;
    static constexpr int MaxRequests = 100;
    static constexpr int HeadMs = 5000;
    static constexpr int RequestMs = 10000;
    static constexpr int IdleEvictMs = 250;
    static constexpr qint64 MaxUnsentBytes = 64 * 1024;
    static constexpr qint64 ReadBufferBytes = 16 * 1024;
    static constexpr int ListenBacklog = 256;
    // Accepted by the system (and with TLS, in their handshake) while
    // waiting for a place.
    static constexpr int PendingConnections = 8;

    // Called once per request; reply may be called later (once). A reply
    // after the client went is dropped.
    using Reply = std::function<void(const HttpResponse &response)>;
    using Handler = std::function<void(const HttpRequest &request, Reply reply)>;
    // Gets the socket with nothing read from it and owns it from then on.
    using Upgrade = std::function<void(QTcpSocket *socket, int listenIndex)>;
    // Whether a Host header names this server on that listen address.
    using HostCheck = std::function<bool(const QByteArray &host, int listenIndex)>;
    // Whether a handshake for the upgrade path may be handed over (its
    // Origin, for one); refused with 403 here otherwise.
    using UpgradeCheck = std::function<bool(const HttpRequest &request)>;

    explicit HttpFront(QObject *parent = nullptr);
    ~HttpFront() override;

    void setHandler(Handler handler) { m_handler = std::move(handler); }
    void setUpgrade(const QByteArray &path, Upgrade upgrade);
    void setHostCheck(HostCheck check) { m_hostCheck = std::move(check); }
    void setUpgradeCheck(UpgradeCheck check) { m_upgradeCheck = std::move(check); }

    // tls: HTTPS (and wss for the upgrade) on this address.
    bool listen(const QHostAddress &address, quint16 port, int listenIndex, const QSslConfiguration *tls,
                QString *error);
    void close();
    int connectionCount() const { return int(m_connections.size()); }

private:
    struct Connection;

    void acceptAll();
    void accept(QTcpServer *server, int listenIndex);
    bool makeRoom(const QString &peer);
    void readable(QTcpSocket *socket);
    bool readHead(QTcpSocket *socket, Connection &c);
    void readBody(QTcpSocket *socket, Connection &c);
    bool handOver(QTcpSocket *socket, Connection &c);
    void dispatch(QTcpSocket *socket, Connection &c);
    void answer(QTcpSocket *socket, const HttpResponse &response);
    void fail(QTcpSocket *socket, int status, const QByteArray &why);
    void write(QTcpSocket *socket, Connection *c, const HttpResponse &response, bool head, bool keepAlive);
    void waitForHead(QTcpSocket *socket, Connection &c);
    void forget(QTcpSocket *socket);
    void drop(QTcpSocket *socket);

    Handler m_handler;
    HostCheck m_hostCheck;
    UpgradeCheck m_upgradeCheck;
    QByteArray m_upgradePath;
    Upgrade m_upgrade;
    QList<QPair<QTcpServer *, int>> m_servers;
    QHash<QTcpSocket *, Connection *> m_connections;
    QTimer *m_roomTimer = nullptr;
};
