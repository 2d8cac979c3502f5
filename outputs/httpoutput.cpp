#include "httpoutput.h"

#include "kavrelversion.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslCertificate>

void HttpOutput::begin()
{
    m_network = new QNetworkAccessManager(this);
    m_ssl = QSslConfiguration::defaultConfiguration();
    m_ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!config().caFile.isEmpty()) {
        const QList<QSslCertificate> authorities = QSslCertificate::fromPath(config().caFile);
        if (authorities.isEmpty())
            setState(State::Failing, QStringLiteral("no certificate in %1").arg(config().caFile));
        m_ssl.addCaCertificates(authorities);
    }
}

QNetworkRequest HttpOutput::request(const QString &url) const
{
    QNetworkRequest r{QUrl(url)};
    r.setTransferTimeout(TimeoutMs);
    r.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("kavrel/" KAVREL_VERSION));
    if (r.url().scheme() == QLatin1String("https"))
        r.setSslConfiguration(m_ssl);
    return r;
}

QList<HttpOutput::Request> HttpOutput::requestsFor(const OutputEvent &e) const
{
    QList<Request> out;
    if (!config().get) {
        Request post{request(config().url), e.toJsonText(console())};
        post.request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        out.append(post);
        return out;
    }
    const auto get = [&](const QString &url) {
        out.append({request(TextTemplate::expand(url, e, console(), TextTemplate::Escape::Url)), QByteArray()});
    };
    if (config().rules.isEmpty()) {
        get(config().url);
        return out;
    }
    for (const OutputRule &rule : config().rules)
        if (rule.matches(e))
            get(rule.text.isEmpty() ? config().url : rule.text);
    return out;
}

void HttpOutput::deliver()
{
    if (m_reply || ending())
        return;
    if (m_parts.isEmpty()) {
        OutputEvent e;
        if (!peek(&e))
            return;
        m_parts = requestsFor(e);
        m_part = 0;
    }
    send();
}

void HttpOutput::send()
{
    const Request &part = m_parts.at(m_part);
    if (config().get)
        m_reply = m_network->get(part.request);
    else
        m_reply = m_network->post(part.request, part.body);
    QNetworkReply *reply = m_reply;
    connect(reply, &QNetworkReply::finished, this, [this, reply] { answered(reply); });
}

void HttpOutput::answered(QNetworkReply *reply)
{
    reply->deleteLater();
    if (reply != m_reply)
        return;
    m_reply = nullptr;
    if (ending())
        return;

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool refused = status >= 400 && status < 500 && status != 408 && status != 429;
    if (reply->error() == QNetworkReply::NoError || refused) {
        if (refused)
            attemptFailed(State::Failing, QStringLiteral("HTTP %1 %2").arg(status).arg(
                reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()));
        if (++m_part < m_parts.size()) {
            send();
            return;
        }
        m_parts.clear();
        pop();
        if (!refused) {
            delivered();
            setState(State::Connected);
        }
        deliver();
        return;
    }

    QString why;
    if (status >= 500)
        why = QStringLiteral("HTTP %1 %2").arg(status).arg(
            reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString());
    else if (reply->error() == QNetworkReply::OperationCanceledError)
        why = QStringLiteral("no answer within %1 s").arg(TimeoutMs / 1000);
    else
        why = reply->errorString();
    attemptFailed(State::Retrying, why);
    retryLater();
}

void HttpOutput::end(bool)
{
    if (m_reply) {
        QNetworkReply *reply = m_reply;
        m_reply = nullptr;
        reply->abort();
        delete reply;
    }
    // The network objects belong to this thread: they go before it does.
    delete m_network;
    m_network = nullptr;
    ended();
}
