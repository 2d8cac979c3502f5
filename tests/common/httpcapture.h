#pragma once

// A webhook target: tests/common/httpcapture.py run by python3 on 127.0.0.1.
// It records every request and answers 200, 404, 500 or not at all, as
// setMode() says. A test target that uses it needs the script's and the
// interpreter's paths:
//     target_compile_definitions(T PRIVATE KAVREL_PYTHON3="${KAVREL_PYTHON3}"
//         KAVREL_HTTP_CAPTURE="${PROJECT_SOURCE_DIR}/tests/common/httpcapture.py")

#include "peerprocess.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>

class HttpCapture final : public PeerProcess
{
public:
    // HTTPS when a certificate and its key are given.
    bool start(const QString &certFile = QString(), const QString &keyFile = QString(), int timeoutMs = 5000)
    {
        QStringList args{QStringLiteral(KAVREL_HTTP_CAPTURE)};
        if (!certFile.isEmpty())
            args << QStringLiteral("--cert") << certFile << QStringLiteral("--key") << keyFile;
        m_https = !certFile.isEmpty();
        if (!PeerProcess::start(QStringLiteral(KAVREL_PYTHON3), args, timeoutMs))
            return false;
        if (!waitForLine([](const QString &l) { return l.startsWith(QLatin1String("port ")); }, timeoutMs)) {
            setErrorText(QStringLiteral("no port line: ") + lines().join(QLatin1String(" | ")));
            return false;
        }
        for (const QString &line : lines())
            if (line.startsWith(QLatin1String("port ")))
                m_port = quint16(line.mid(5).toUInt());
        return m_port != 0;
    }

    quint16 port() const { return m_port; }
    QString url(const QString &path = QStringLiteral("/kavrel")) const
    {
        return QStringLiteral("%1://127.0.0.1:%2%3").arg(m_https ? QStringLiteral("https") : QStringLiteral("http"))
            .arg(m_port).arg(path);
    }

    // "ok", "refuse", "fail" or "hang" for the requests that follow.
    bool setMode(const QString &mode)
    {
        if (m_https)
            return false;
        QNetworkAccessManager network;
        QNetworkRequest request(QUrl(url(QStringLiteral("/_mode"))));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("text/plain"));
        QNetworkReply *reply = network.post(request, mode.toUtf8());
        const bool done = QTest::qWaitFor([&] { return reply->isFinished(); }, 5000);
        const bool ok = done && reply->error() == QNetworkReply::NoError;
        delete reply;
        return ok;
    }

    // The requests received so far: method, path, body, type.
    QList<QJsonObject> requests()
    {
        QList<QJsonObject> out;
        for (const QString &line : lines())
            if (line.startsWith(QLatin1Char('{')))
                out << QJsonDocument::fromJson(line.toUtf8()).object();
        return out;
    }
    bool waitForRequests(int count, int timeoutMs = 5000)
    {
        const QDeadlineTimer deadline(timeoutMs);
        while (requests().size() < count) {
            if (deadline.hasExpired() || !isRunning())
                return false;
            QTest::qWait(5);
        }
        return true;
    }

private:
    quint16 m_port = 0;
    bool m_https = false;
};
