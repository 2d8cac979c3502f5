#include "webservice.h"

#include "consoleserver.h"
#include "consolesession.h"
#include "metricsexposition.h"
#include "outputevent.h"
#include "servermessages.h"
#include "webvocabulary.h"

#include "language.h"

#include <QFile>
#include <QHostInfo>
#include <QUrl>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcWeb, "kavrel.web", QtInfoMsg)

namespace {

// Every page and asset, built in as a resource; nothing else is served.
struct Asset
{
    const char *path;
    const char *resource;
    const char *type;
};

constexpr Asset Assets[] = {
    {"/", ":/web/panel.html", "text/html; charset=utf-8"},
    {"/tally", ":/web/tally.html", "text/html; charset=utf-8"},
    {"/kavrel.css", ":/web/kavrel.css", "text/css; charset=utf-8"},
    {"/link.js", ":/web/link.js", "text/javascript; charset=utf-8"},
    {"/tally.js", ":/web/tally.js", "text/javascript; charset=utf-8"},
    {"/panel.js", ":/web/panel.js", "text/javascript; charset=utf-8"},
};

int statusOf(ConsoleServer::Refusal refusal)
{
    using R = ConsoleServer::Refusal;
    switch (refusal) {
    case R::None: return 200;
    case R::Malformed: return 400;
    case R::NoToken: return 401;
    case R::WatchOnly: return 403;
    case R::NotLinked: return 503;
    case R::LockedOut: return 429;
    case R::Failed: return 503;
    }
    return 500;
}

HttpResponse refusal(ConsoleServer::Refusal refusal, const QString &why)
{
    HttpResponse response = HttpResponse::json(statusOf(refusal), ServerMessages::result(QJsonValue::Undefined, why));
    if (refusal == ConsoleServer::Refusal::NoToken)
        response.headers.append(qMakePair(QByteArrayLiteral("WWW-Authenticate"), QByteArrayLiteral("Bearer")));
    return response;
}

// The pages' language: the first the browser accepts that the programs
// speak, else the program's own.
QString pageLanguage(const HttpRequest &request)
{
    const QString accepted = ProgramShell::acceptedLanguage(request.header("accept-language"));
    return accepted.isEmpty() ? ProgramShell::currentLanguage() : accepted;
}

} // namespace

WebService::WebService(ConsoleServer &server, QObject *parent)
    : QObject(parent)
    , m_server(server)
{
    m_http.setHandler([this](const HttpRequest &request, HttpFront::Reply reply) { handle(request, std::move(reply)); });
    m_http.setUpgrade(ConsoleServer::Path, [this](QTcpSocket *socket, int index) { m_server.handOver(socket, index); });
    m_http.setHostCheck([this](const QByteArray &host, int index) { return isOwnHost(host, index); });
    // Refused here rather than by the WebSocket server, so the refusal
    // carries this server's headers.
    m_http.setUpgradeCheck([this](const HttpRequest &request) {
        const QByteArray origin = request.header("origin");
        return origin.isEmpty() || m_server.isOwnOrigin(QString::fromUtf8(origin), request.listenIndex);
    });
}

WebService::~WebService()
{
    // The server closes its front when it stops; stopped here, it never
    // reaches for a front that is gone.
    m_server.stop();
}

bool WebService::listen(const ListenAddress &address, int index, const QSslConfiguration *tls, QString *error)
{
    m_listen.insert(index, address);
    if (!m_http.listen(address.address, address.port, index, tls, error))
        return false;
    qCInfo(lcWeb).noquote() << QStringLiteral("pages at %1://%2/tally and /")
                                   .arg(tls ? QStringLiteral("https") : QStringLiteral("http"), address.hostPort());
    return true;
}

void WebService::setAdvertisedHost(const QString &host)
{
    m_advertisedHost = host.toLower();
}

void WebService::close()
{
    m_http.close();
    m_listen.clear();
}

void WebService::handle(const HttpRequest &request, HttpFront::Reply reply)
{
    const bool get = request.method == "GET" || request.method == "HEAD";
    if (request.path == "/api/v1/command") {
        if (request.method != "POST")
            return reply(HttpResponse::text(405, "POST a command object"));
        return command(request, std::move(reply));
    }
    if (request.path == "/api/v1/state" || request.path == "/api/v1/vocabulary") {
        if (!get)
            return reply(HttpResponse::text(405, "GET only"));
        if (request.path == "/api/v1/vocabulary")
            return reply(HttpResponse::json(200, WebVocabulary::json(m_server.hasAccessList(), pageLanguage(request))));
        const ConsoleServer::Refusal refused =
            m_server.authorize(request.peer, request.header("authorization"), CommandRole::Watch);
        if (refused != ConsoleServer::Refusal::None)
            return reply(refusal(refused, refused == ConsoleServer::Refusal::LockedOut ? QStringLiteral("locked out")
                                                                                       : QStringLiteral("no valid token")));
        return reply(HttpResponse::json(200, ServerMessages::snapshot(m_server.session())));
    }
    if (request.path == "/api/v1/health") {
        if (!get)
            return reply(HttpResponse::text(405, "GET only"));
        return reply(health());
    }
    if (request.path == "/metrics" && m_metrics) {
        if (!get)
            return reply(HttpResponse::text(405, "GET only"));
        // Scrapers send their token as Authorization: Bearer; a watch token
        // is enough, and without an access list only loopback gets here.
        const ConsoleServer::Refusal refused =
            m_server.authorize(request.peer, request.header("authorization"), CommandRole::Watch);
        if (refused != ConsoleServer::Refusal::None)
            return reply(refusal(refused, refused == ConsoleServer::Refusal::LockedOut ? QStringLiteral("locked out")
                                                                                       : QStringLiteral("no valid token")));
        return reply({200, MetricsExposition::ContentType, m_metrics(), {}});
    }
    if (request.path == ConsoleServer::Path)
        return reply(HttpResponse::text(426, "the console is a WebSocket here"));
    for (const Asset &asset : Assets) {
        if (request.path != asset.path)
            continue;
        if (!get)
            return reply(HttpResponse::text(405, "GET only"));
        if (refusesUrlToken(request))
            return reply(HttpResponse::text(403, "an operate token never goes into an address; sign in on the panel"));
        QFile file(QLatin1String(asset.resource));
        if (!file.open(QIODevice::ReadOnly))
            return reply(HttpResponse::text(404, "nothing here"));
        return reply({200, asset.type, file.readAll(), {}}); // the front leaves a HEAD's body out
    }
    reply(HttpResponse::text(404, "nothing here"));
}

// For load balancers and simple checks: 200 while the console is linked,
// 503 otherwise, with the link's state as the link event names it. No
// token: it tells no more than the tally page shows anyone.
HttpResponse WebService::health() const
{
    const ConsoleSession &session = m_server.session();
    QJsonObject o;
    o.insert(QLatin1String("link"), OutputEvents::linkState(session.state(), session.detail()));
    o.insert(QLatin1String("console"), m_server.consoleName());
    return HttpResponse::json(session.isLinked() ? 200 : 503, QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// A watch token may come once in /tally's address (a screen without a
// keyboard); an operate token in an address is refused, since addresses
// end up in histories and logs: every item named token, in any case,
// separated by '&' or ';', is looked at.
bool WebService::refusesUrlToken(const HttpRequest &request)
{
    if (request.query.isEmpty() || !m_server.hasAccessList())
        return false;
    QByteArray query = request.query;
    query.replace(';', '&');
    const QList<QByteArray> items = query.split('&');
    for (const QByteArray &item : items) {
        const qsizetype equals = item.indexOf('=');
        if (equals < 0 || QByteArray::fromPercentEncoding(item.left(equals)).toLower() != "token")
            continue;
        QByteArray value = item.mid(equals + 1);
        value.replace('+', ' ');
        value = QByteArray::fromPercentEncoding(value);
        if (value.isEmpty())
            continue;
        if (m_server.authorize(request.peer, "Bearer " + value, CommandRole::Operate) == ConsoleServer::Refusal::None)
            return true;
    }
    return false;
}

// DNS rebinding sends a browser's request to us under a name of the
// attacker's: only the listen address itself (and localhost for a
// loopback one), any address of this machine when listening on all of
// them, this machine's name and the advertised host are answered.
bool WebService::isOwnHost(const QByteArray &hostHeader, int index) const
{
    const QUrl url(QStringLiteral("http://") + QString::fromLatin1(hostHeader));
    if (!url.isValid() || !url.userInfo().isEmpty() || !url.path().isEmpty())
        return false;
    const QString host = url.host().toLower();
    if (!m_advertisedHost.isEmpty() && host == m_advertisedHost)
        return true;
    const auto listen = m_listen.constFind(index);
    if (listen == m_listen.cend())
        return false;
    const QHostAddress address(host);
    if (!address.isNull()) {
        return address.isEqual(listen->address, QHostAddress::TolerantConversion)
            || listen->address == QHostAddress::Any || listen->address == QHostAddress::AnyIPv4
            || listen->address == QHostAddress::AnyIPv6;
    }
    if (host == QLatin1String("localhost"))
        return listen->address.isLoopback();
    return host == QHostInfo::localHostName().toLower();
}

void WebService::command(const HttpRequest &request, HttpFront::Reply reply)
{
    const QByteArray type = request.header("content-type");
    if (type.split(';').constFirst().trimmed().toLower() != "application/json")
        return reply(HttpResponse::text(415, "send the command as Content-Type: application/json"));
    // A form or script on another site cannot post here through a browser.
    const QByteArray origin = request.header("origin");
    if (!origin.isEmpty() && !m_server.isOwnOrigin(QString::fromUtf8(origin), request.listenIndex))
        return reply(refusal(ConsoleServer::Refusal::WatchOnly, QStringLiteral("not from this server's own pages")));
    m_server.submit(request.peer, request.header("authorization"), request.body,
                    [reply = std::move(reply)](ConsoleServer::Refusal refused, const QByteArray &result) {
                        HttpResponse response = HttpResponse::json(statusOf(refused), result);
                        if (refused == ConsoleServer::Refusal::NoToken)
                            response.headers.append(qMakePair(QByteArrayLiteral("WWW-Authenticate"), QByteArrayLiteral("Bearer")));
                        reply(response);
                    });
}
