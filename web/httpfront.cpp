#include "httpfront.h"

#include "tlsprofile.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

Q_LOGGING_CATEGORY(lcHttp, "kavrel.web.http", QtInfoMsg)

namespace {

QByteArray reason(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 415: return "Unsupported Media Type";
    case 417: return "Expectation Failed";
    case 421: return "Misdirected Request";
    case 426: return "Upgrade Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Status";
    }
}

QString peerOf(const QTcpSocket *socket)
{
    // An IPv4 client of a dual-stack address reads as IPv4, as the
    // WebSocket clients' addresses do, so one lock-out covers both.
    bool v4 = false;
    const quint32 ipv4 = socket->peerAddress().toIPv4Address(&v4);
    return v4 ? QHostAddress(ipv4).toString() : socket->peerAddress().toString();
}

} // namespace

struct HttpFront::Connection
{
    QTimer deadline;
    HttpRequestParser parser;
    QByteArray leftover;   // read past the last request: the start of the next
    QElapsedTimer waiting; // since the head of the next request was due
    int requests = 0;
    bool headRead = false;
    bool busy = false;     // a request dispatched, its answer not written yet
    bool closing = false;  // the last answer is written; nothing more is read
};

HttpFront::HttpFront(QObject *parent)
    : QObject(parent)
    , m_roomTimer(new QTimer(this))
{
    m_roomTimer->setSingleShot(true);
    connect(m_roomTimer, &QTimer::timeout, this, &HttpFront::acceptAll);
}

HttpFront::~HttpFront()
{
    close();
}

void HttpFront::setUpgrade(const QByteArray &path, Upgrade upgrade)
{
    m_upgradePath = path;
    m_upgrade = std::move(upgrade);
}

bool HttpFront::listen(const QHostAddress &address, quint16 port, int listenIndex, const QSslConfiguration *tls,
                       QString *error)
{
    QTcpServer *server = nullptr;
    if (tls) {
        auto *secure = new QSslServer(this);
        QSslConfiguration profile = *tls;
        TlsProfile::apply(&profile);
        secure->setSslConfiguration(profile);
        secure->setHandshakeTimeout(HeadMs);
        server = secure;
    } else {
        server = new QTcpServer(this);
    }
    // Taken as there is room; the rest wait in the kernel's backlog.
    server->setMaxPendingConnections(PendingConnections);
    server->setListenBacklogSize(ListenBacklog);
    connect(server, &QTcpServer::pendingConnectionAvailable, this,
            [this, server, listenIndex] { accept(server, listenIndex); });
    m_servers.append({server, listenIndex});
    if (!server->listen(address, port)) {
        *error = server->errorString();
        return false;
    }
    return true;
}

void HttpFront::close()
{
    m_roomTimer->stop();
    const QList<QTcpSocket *> sockets = m_connections.keys();
    for (QTcpSocket *socket : sockets) {
        forget(socket);
        socket->abort();
        socket->deleteLater();
    }
    for (const auto &[server, index] : std::as_const(m_servers))
        delete server;
    m_servers.clear();
}

void HttpFront::acceptAll()
{
    for (const auto &[server, index] : std::as_const(m_servers))
        accept(server, index);
}

void HttpFront::accept(QTcpServer *server, int listenIndex)
{
    while (server->hasPendingConnections()) {
        if (m_connections.size() >= MaxConnections && !makeRoom(QString()))
            return; // the next one waits; acceptAll() runs when a place frees
        QTcpSocket *socket = server->nextPendingConnection();
        if (!socket)
            return;
        const QString peer = peerOf(socket);
        makeRoom(peer);
        auto *c = new Connection;
        c->parser.request().peer = peer;
        c->parser.request().listenIndex = listenIndex;
        c->deadline.setSingleShot(true);
        connect(&c->deadline, &QTimer::timeout, socket, [this, socket] {
            Connection *late = m_connections.value(socket);
            if (!late)
                return;
            // Nothing of a next request came: the connection just ends.
            if (late->leftover.isEmpty() && !late->headRead && socket->bytesAvailable() == 0 && late->requests > 0)
                return drop(socket);
            fail(socket, 408, "the request took too long");
        });
        m_connections.insert(socket, c);
        socket->setReadBufferSize(ReadBufferBytes);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readable(socket); });
        connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] {
            Connection *w = m_connections.value(socket);
            if (w && !w->busy && socket->bytesToWrite() < MaxUnsentBytes)
                readable(socket);
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            forget(socket);
            socket->deleteLater();
        });
        waitForHead(socket, *c);
        if (socket->bytesAvailable() > 0)
            readable(socket);
    }
}

// Closes a connection that has waited IdleEvictMs for a request head (or
// is only closing) to give its place to a newcomer: with a peer, that
// address's oldest once it holds MaxWaitingPerAddress such connections;
// without, the oldest of all. True when a place was freed.
bool HttpFront::makeRoom(const QString &peer)
{
    QTcpSocket *oldest = nullptr;
    qint64 longest = -1;
    int samePeer = 0;
    for (auto it = m_connections.cbegin(); it != m_connections.cend(); ++it) {
        const Connection *c = it.value();
        if (c->busy || (c->headRead && !c->closing))
            continue;
        if (!peer.isNull() && c->parser.request().peer != peer)
            continue;
        ++samePeer;
        const qint64 waited = c->closing ? RequestMs : c->waiting.elapsed();
        if (waited > longest) {
            longest = waited;
            oldest = it.key();
        }
    }
    const bool old = oldest && longest >= IdleEvictMs;
    if (!old || (!peer.isNull() && samePeer < MaxWaitingPerAddress)) {
        if (peer.isNull())
            m_roomTimer->start(oldest ? int(IdleEvictMs - longest) + 1 : IdleEvictMs);
        return false;
    }
    qCDebug(lcHttp) << "closed a connection waiting for a request to make room" << oldest->peerAddress();
    drop(oldest);
    return true;
}

void HttpFront::waitForHead(QTcpSocket *, Connection &c)
{
    c.headRead = false;
    c.waiting.start();
    c.deadline.start(HeadMs);
}

void HttpFront::readable(QTcpSocket *socket)
{
    Connection *c = m_connections.value(socket);
    // One request at a time, and no more while answers are not taken:
    // whatever else the client sends waits in the kernel.
    while (c && !c->busy && !c->closing && socket->bytesToWrite() < MaxUnsentBytes) {
        if (!c->headRead) {
            if (!readHead(socket, *c))
                return;
        } else {
            readBody(socket, *c);
            if (c->parser.step() == HttpRequestParser::Step::More && c->leftover.isEmpty()
                && socket->bytesAvailable() == 0)
                return;
        }
        if (c->parser.step() == HttpRequestParser::Step::Complete)
            dispatch(socket, *c);
        c = m_connections.value(socket);
    }
}

// Reads the head once it is all there; false while it is not (or after
// answering a bad one, or handing the socket over).
bool HttpFront::readHead(QTcpSocket *socket, Connection &c)
{
    const QByteArray data = c.leftover + socket->peek(MaxHeadBytes + 4 - c.leftover.size());
    const qsizetype end = data.indexOf("\r\n\r\n");
    HttpRequestParser &parser = c.parser;
    parser.reset();
    const qsizetype headLength = end < 0 ? data.size() : end + 4;
    parser.feed(data.constData(), headLength);
    if (parser.step() == HttpRequestParser::Step::Failed) {
        fail(socket, parser.failStatus(), parser.failReason());
        return false;
    }
    if (end < 0) {
        if (data.size() > MaxHeadBytes)
            fail(socket, 431, "request line and headers over 8 KiB");
        return false; // the rest of the head is still to come
    }
    if (!parser.headComplete()) {
        fail(socket, 400, "a head that does not end where it should");
        return false;
    }
    HttpRequest &r = parser.request();
    if (m_hostCheck && !r.headers.contains("host") && !parser.http10()) {
        fail(socket, 400, "an HTTP/1.1 request without Host");
        return false;
    }
    if (m_hostCheck && r.headers.contains("host") && !m_hostCheck(r.header("host"), r.listenIndex)) {
        fail(socket, 421, "this server does not answer to that host name");
        return false;
    }
    if (r.path == m_upgradePath && r.header("upgrade").toLower() == "websocket" && m_upgrade)
        return handOver(socket, c);

    // The head is taken: from what was read before, then from the socket.
    if (headLength <= c.leftover.size()) {
        c.leftover.remove(0, headLength);
    } else {
        socket->skip(headLength - c.leftover.size());
        c.leftover.clear();
    }
    c.headRead = true;
    c.deadline.start(RequestMs);
    if (parser.step() == HttpRequestParser::Step::Complete)
        return true;
    const QByteArray expect = r.header("expect").toLower();
    if (!expect.isEmpty()) {
        if (expect != "100-continue") {
            fail(socket, 417, "only Expect: 100-continue is understood");
            return false;
        }
        socket->write("HTTP/1.1 100 Continue\r\n\r\n");
    }
    return true;
}

void HttpFront::readBody(QTcpSocket *socket, Connection &c)
{
    QByteArray data = std::exchange(c.leftover, QByteArray());
    if (data.isEmpty())
        data = socket->read(ReadBufferBytes);
    if (data.isEmpty())
        return;
    const qsizetype used = c.parser.feed(data.constData(), data.size());
    if (c.parser.step() == HttpRequestParser::Step::Failed)
        return fail(socket, c.parser.failStatus(), c.parser.failReason());
    c.leftover = data.mid(used);
}

// A handshake for the upgrade path goes to its taker unread, once it is
// one: a WebSocket handshake without a key or version gets its 400 here.
bool HttpFront::handOver(QTcpSocket *socket, Connection &c)
{
    const HttpRequest &r = c.parser.request();
    if (!c.leftover.isEmpty()) {
        fail(socket, 400, "a WebSocket handshake goes first on its connection");
        return false;
    }
    if (r.method != "GET" || r.header("sec-websocket-key").isEmpty() || r.header("sec-websocket-version").isEmpty()) {
        fail(socket, 400, "a WebSocket handshake needs GET, Sec-WebSocket-Key and Sec-WebSocket-Version");
        return false;
    }
    if (m_upgradeCheck && !m_upgradeCheck(r)) {
        fail(socket, 403, "not from this server's own pages");
        return false;
    }
    const int listenIndex = r.listenIndex;
    forget(socket);
    socket->disconnect(this);
    socket->setReadBufferSize(0);
    m_upgrade(socket, listenIndex);
    acceptAll();
    return false;
}

void HttpFront::dispatch(QTcpSocket *socket, Connection &c)
{
    c.busy = true;
    c.deadline.stop();
    ++c.requests;
    const HttpRequest request = c.parser.request();
    const bool head = request.method == "HEAD";
    // An upgrade this side does not take: what follows is not HTTP.
    const bool keepAlive = c.parser.keepAlive() && !c.parser.upgrade() && c.requests < MaxRequests;
    if (!m_handler)
        return write(socket, &c, HttpResponse::text(404, "nothing here"), head, false);
    QPointer<QTcpSocket> guard(socket);
    m_handler(request, [this, guard, head, keepAlive](const HttpResponse &response) {
        if (!guard)
            return;
        Connection *c = m_connections.value(guard);
        if (!c || !c->busy)
            return;
        write(guard, c, response, head, keepAlive);
    });
}

void HttpFront::fail(QTcpSocket *socket, int status, const QByteArray &why)
{
    Connection *c = m_connections.value(socket);
    if (!c)
        return;
    write(socket, c, HttpResponse::text(status, why), false, false);
}

void HttpFront::write(QTcpSocket *socket, Connection *c, const HttpResponse &response, bool head, bool keepAlive)
{
    QByteArray text = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reason(response.status) + "\r\n";
    const auto add = [&text](const QByteArray &name, const QByteArray &value) {
        text += name + ": " + value + "\r\n";
    };
    add("Content-Type", response.contentType.isEmpty() ? QByteArrayLiteral("text/plain; charset=utf-8")
                                                        : response.contentType);
    // A HEAD is told what its GET would get, without the body.
    add("Content-Length", QByteArray::number(response.body.size()));
    add("Content-Security-Policy", "default-src 'self'");
    add("X-Content-Type-Options", "nosniff");
    add("X-Frame-Options", "DENY");
    add("Referrer-Policy", "no-referrer");
    add("Cache-Control", "no-store");
    if (!keepAlive)
        add("Connection", "close");
    else if (c->parser.http10())
        add("Connection", "keep-alive");
    for (const auto &[name, value] : response.headers)
        add(name, value);
    text += "\r\n";
    if (!head)
        text += response.body;
    if (socket->state() != QAbstractSocket::ConnectedState)
        return drop(socket);
    socket->write(text);
    c->busy = false;
    if (!keepAlive) {
        c->closing = true;
        c->deadline.stop();
        socket->disconnectFromHost();
        // A client that never reads its answer does not keep the socket.
        QTimer::singleShot(RequestMs, socket, [socket] { socket->abort(); });
        return;
    }
    waitForHead(socket, *c);
    QMetaObject::invokeMethod(this, [this, guard = QPointer<QTcpSocket>(socket)] {
        if (guard)
            readable(guard);
    }, Qt::QueuedConnection);
}

void HttpFront::drop(QTcpSocket *socket)
{
    forget(socket);
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

void HttpFront::forget(QTcpSocket *socket)
{
    if (Connection *c = m_connections.take(socket)) {
        delete c;
        // A place is free: whoever waits in the backlog may come in.
        QMetaObject::invokeMethod(this, &HttpFront::acceptAll, Qt::QueuedConnection);
    }
}
