#pragma once

// node-emberplus's EmberClient as a test's Ember+ consumer: Debian's node
// runs tests/inputs/emberconsumer.js, one request a line on its standard
// input, one JSON line back. A target that uses it needs:
//     KAVREL_EMBER_CONSUMER="<source>/tests/inputs/emberconsumer.js"
//     KAVREL_TEST_PEERS="<source>/tests/peers"

#include "peerprocess.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

// node-emberplus's client, one request a line (tests/inputs/emberconsumer.js).
class EmberPeer final : public PeerProcess
{
public:
    // prefix: the identifier path the requests' paths are relative to ("kavrel/studio-b/").
    explicit EmberPeer(const QString &prefix) : m_prefix(prefix) {}

    bool start(quint16 port)
    {
        if (!PeerProcess::start(QStringLiteral("/usr/bin/node"),
                                {QStringLiteral(KAVREL_EMBER_CONSUMER), QStringLiteral(KAVREL_TEST_PEERS),
                                 QStringLiteral("127.0.0.1"), QString::number(port)}))
            return false;
        const QJsonObject ready = next(10000);
        if (!ready.value(QLatin1String("ready")).toBool())
            setErrorText(QStringLiteral("consumer not ready: ") + lines().join(QLatin1Char('\n')));
        return ready.value(QLatin1String("ready")).toBool();
    }
    QJsonObject request(const QString &line, int timeoutMs = 15000)
    {
        process().write(line.toUtf8() + '\n');
        return next(timeoutMs);
    }
    QJsonObject value(const QString &where) { return request(QStringLiteral("value ") + m_prefix + where); }
    // The value once it is the one given (a JSON text), or as it is after 5 s.
    QJsonValue waitFor(const QString &where, const QString &value)
    {
        return request(QStringLiteral("wait ") + m_prefix + where + QLatin1Char(' ') + value)
            .value(QLatin1String("value"));
    }
    bool invoke(const QString &function)
    {
        return request(QStringLiteral("invoke ") + m_prefix + QStringLiteral("commands/") + function)
            .value(QLatin1String("success")).toBool();
    }

private:
    const QString m_prefix;

    QJsonObject next(int timeoutMs)
    {
        QJsonObject answer;
        waitForLine([&](const QString &line) {
            if (!line.startsWith(QLatin1Char('{')))
                return false;
            answer = QJsonDocument::fromJson(line.toUtf8()).object();
            return true;
        }, timeoutMs);
        clearLines();
        return answer;
    }
};
