#pragma once

#include "output.h"

#include <QList>
#include <QNetworkRequest>
#include <QSslConfiguration>

class QNetworkAccessManager;
class QNetworkReply;

// A POST of the event as one JSON object, or a GET of a URL made from a
// template (relays and smart plugs are switched that way), one request at
// a time and in order. No answer within 2 s, a failed connection or a 5xx
// answer is tried again after the back-off; a 4xx answer is the target
// refusing that event, which is then given up. Certificates are always
// checked; ca_file adds authorities to the system's.
class HttpOutput final : public Output
{
    Q_OBJECT

public:
    using Output::Output;

    static constexpr int TimeoutMs = 2000;

protected:
    void begin() override;
    void deliver() override;
    void end(bool offline) override;

private:
    struct Request
    {
        QNetworkRequest request;
        QByteArray body; // POST only
    };

    QList<Request> requestsFor(const OutputEvent &e) const;
    QNetworkRequest request(const QString &url) const;
    void send();
    void answered(QNetworkReply *reply);

    QNetworkAccessManager *m_network = nullptr;
    QSslConfiguration m_ssl;
    QList<Request> m_parts;   // the requests of the event at the head of the queue
    int m_part = 0;
    QNetworkReply *m_reply = nullptr;
};
