#include "httpoutput.h"

#include "kavrelversion.h"

#include <QSslCertificate>
#include <QUrl>

namespace {

enum class Verdict { Delivered, Retry, GiveUp };

// What an answer's status means for the event.
Verdict verdictFor(int status)
{
    if (status >= 200 && status <= 299)
        return Verdict::Delivered;
    if (status == 408 || status == 429)
        return Verdict::Retry; // the target asks us to come back
    if (status >= 300 && status <= 499)
        return Verdict::GiveUp; // refused, or sent elsewhere: a webhook URL is exact
    return Verdict::Retry;      // 5xx, and statuses that are no final answer
}

} // namespace

void HttpOutput::begin()
{
    m_exchange = new HttpExchange(this);
    connect(m_exchange, &HttpExchange::finished, this, &HttpOutput::answered);
    if (!config().caFile.isEmpty()) {
        const QList<QSslCertificate> authorities = QSslCertificate::fromPath(config().caFile);
        if (authorities.isEmpty())
            setState(State::Failing, QStringLiteral("no certificate in %1").arg(config().caFile));
        m_authorities = HttpExchange::systemAuthorities();
        for (const QSslCertificate &authority : authorities)
            m_authorities += '\n' + authority.toPem();
    }
}

HttpExchange::Request HttpOutput::request(const QString &url) const
{
    HttpExchange::Request r;
    r.method = config().get ? "GET" : "POST";
    r.url = QUrl(url).toEncoded();
    r.userAgent = "kavrel/" KAVREL_VERSION;
    r.caBundle = m_authorities;
    return r;
}

QList<HttpExchange::Request> HttpOutput::requestsFor(const OutputEvent &e) const
{
    QList<HttpExchange::Request> out;
    if (!config().get) {
        HttpExchange::Request post = request(config().url);
        post.body = e.toJsonText(console());
        post.contentType = "application/json";
        out.append(post);
        return out;
    }
    const auto get = [&](const QString &url) {
        out.append(request(TextTemplate::expand(url, e, console(), TextTemplate::Escape::Url)));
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
    if (m_exchange->isRunning() || ending())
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
    QString error;
    if (!m_exchange->start(m_parts.at(m_part), TimeoutMs, &error)) {
        attemptFailed(State::Retrying, error);
        retryLater();
    }
}

void HttpOutput::answered(const HttpExchange::Result &result)
{
    if (ending())
        return;
    if (result.status > 0 && (result.error.isEmpty() || result.cut)) {
        // An answer came, whole or as much of it as we read: its status
        // decides, whatever happened to the rest.
        judge(result.status, QString::fromUtf8(result.reason));
        return;
    }
    const QString why = result.timedOut ? QStringLiteral("no answer within %1 s").arg(TimeoutMs / 1000) : result.error;
    attemptFailed(State::Retrying, why);
    retryLater();
}

void HttpOutput::judge(int status, const QString &reason)
{
    const Verdict verdict = verdictFor(status);
    const QString why = QStringLiteral("HTTP %1 %2").arg(status).arg(reason).trimmed();
    if (verdict == Verdict::Retry) {
        attemptFailed(State::Retrying, why);
        retryLater();
        return;
    }
    OutputEvent head; // the event these requests are for
    peek(&head);
    if (verdict == Verdict::GiveUp) {
        attemptFailed(State::Failing, why);
        if (!m_missed.contains(head.info))
            m_missed.append(head.info);
    }
    if (++m_part < m_parts.size()) {
        send();
        return;
    }
    m_parts.clear();
    pop();
    if (verdict == Verdict::Delivered) {
        // Back from refusing: the lamps whose changes it gave up are told
        // as they are now, before the rest; the one just told is current.
        m_missed.removeOne(head.info);
        if (!m_missed.isEmpty())
            stateAgain(m_missed);
        m_missed.clear();
        delivered();
        setState(State::Connected);
    }
    deliver();
}

void HttpOutput::end(bool)
{
    // The exchange belongs to this thread: it goes before the thread does.
    delete m_exchange;
    m_exchange = nullptr;
    ended();
}
