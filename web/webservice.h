#pragma once

#include "consolefront.h"
#include "httpfront.h"

#include <QHash>
#include <QObject>

#include <functional>

class ConsoleServer;

// What the console server's listen addresses serve besides the WebSocket:
// the tally page, the operator panel and the HTTP API. It listens in front
// of the server (ConsoleServer::Options::front) and hands it every
// handshake for /v1/console.
class WebService final : public QObject, public ConsoleFront
{
    Q_OBJECT

public:
    explicit WebService(ConsoleServer &server, QObject *parent = nullptr);
    ~WebService() override;

    bool listen(const ListenAddress &address, int index, const QSslConfiguration *tls, QString *error) override;
    void close() override;
    // The host name the gateway advertises (--advertise): answered as its own.
    void setAdvertisedHost(const QString &host);

    // What GET /metrics answers, made afresh for each scrape; without one,
    // /metrics is not served.
    using Metrics = std::function<QByteArray()>;
    void setMetrics(Metrics metrics) { m_metrics = std::move(metrics); }

private:
    void handle(const HttpRequest &request, HttpFront::Reply reply);
    void command(const HttpRequest &request, HttpFront::Reply reply);
    bool refusesUrlToken(const HttpRequest &request);
    bool isOwnHost(const QByteArray &hostHeader, int index) const;
    HttpResponse health() const;

    ConsoleServer &m_server;
    HttpFront m_http;
    QHash<int, ListenAddress> m_listen;
    QString m_advertisedHost;
    Metrics m_metrics;
};
