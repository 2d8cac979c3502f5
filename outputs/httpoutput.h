#pragma once

#include "httpexchange.h"
#include "output.h"

#include <QList>

// A POST of the event as one JSON object, or a GET of a URL made from a
// template (relays and smart plugs are switched that way), one request at
// a time and in order. Only a 2xx answer delivers the event. The whole
// exchange, answer body included, has 2 s; a stalled or late answer, a
// failed connection, 408, 429, 5xx and any status that is not a final one
// are tried again after the back-off. Any other 3xx or 4xx answer is the
// target refusing that event, which is then given up: redirects are not
// followed, since a webhook URL is exact. At most 64 KiB of an answer's
// body is read (and dropped); the rest is not waited for, and memory stays
// bounded whatever the target streams (see HttpExchange). A target that refused events
// and then takes one again is told the state those events would have
// changed (a lamp, the link, the id) as it is now. Certificates are always
// checked; ca_file adds authorities to the system's.
class HttpOutput final : public Output
{
    Q_OBJECT

public:
    using Output::Output;

    static constexpr int TimeoutMs = 2000;
    static constexpr qint64 MaxAnswerBody = HttpExchange::MaxBodyBytes;

protected:
    void begin() override;
    void deliver() override;
    void end(bool offline) override;

private:
    QList<HttpExchange::Request> requestsFor(const OutputEvent &e) const;
    HttpExchange::Request request(const QString &url) const;
    void send();
    void answered(const HttpExchange::Result &result);
    void judge(int status, const QString &reason);

    HttpExchange *m_exchange = nullptr;
    QByteArray m_authorities;  // the system's and ca_file's, when there is a ca_file
    QList<HttpExchange::Request> m_parts; // the requests of the event at the head of the queue
    int m_part = 0;
    QList<const EventInfo *> m_missed; // events given up since the last one delivered
};
