#pragma once

// A TSL UMD receiver that is not ours: tests/peers/tsl-listen.mjs, decoding
// with an independent npm package, run by node on 127.0.0.1. A test target
// that uses it needs KAVREL_NODE and KAVREL_TSL_LISTEN defined.

#include "peerprocess.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

class TslListener final : public PeerProcess
{
public:
    // version "3.1", "4.0" or "5.0"; transport "udp" or "tcp"; port 0 for
    // one the system picks.
    bool start(const QString &version, const QString &transport, quint16 port = 0)
    {
        m_version = version;
        if (!PeerProcess::start(QStringLiteral(KAVREL_NODE),
                                {QStringLiteral(KAVREL_TSL_LISTEN), version, transport, QString::number(port)}))
            return false;
        if (!waitForText(QStringLiteral("\"listening\""))) {
            setErrorText(QStringLiteral("no listening line: ") + lines().join(QLatin1String(" | ")));
            return false;
        }
        for (const QString &line : lines())
            if (line.contains(QLatin1String("\"listening\"")))
                m_port = quint16(QJsonDocument::fromJson(line.toUtf8()).object().value(QLatin1String("listening")).toInt());
        return m_port != 0;
    }

    quint16 port() const { return m_port; }

    // Every packet so far as "index lamp [label]": the display's address or
    // index, whether its first lamp is lit (3.1: tally 1; 4.0 and 5.0: the
    // right lamp's colour) and its text; "error: ..." for a packet the
    // package could not read.
    QStringList packets()
    {
        QStringList out;
        for (const QString &line : lines()) {
            const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
            if (o.contains(QLatin1String("error")))
                out << QStringLiteral("error: ") + o.value(QLatin1String("error")).toString();
            if (!o.contains(QLatin1String("packet")))
                continue;
            QJsonObject p = o.value(QLatin1String("packet")).toObject();
            int lamp = 0;
            int index = 0;
            if (m_version == QLatin1String("3.1")) {
                lamp = p.value(QLatin1String("t1")).toInt();
                index = p.value(QLatin1String("address")).toInt();
            } else if (m_version == QLatin1String("4.0")) {
                lamp = p.value(QLatin1String("displayL")).toObject().value(QLatin1String("RH")).toInt();
                index = p.value(QLatin1String("address")).toInt();
            } else {
                p = p.value(QLatin1String("displays")).toArray().at(0).toObject();
                lamp = p.value(QLatin1String("RH")).toInt();
                index = p.value(QLatin1String("index")).toInt();
            }
            out << QStringLiteral("%1 %2 [%3]").arg(index).arg(lamp).arg(p.value(QLatin1String("label")).toString().trimmed());
        }
        return out;
    }

    // Waits until the last packet for display index reads as expected.
    bool waitForDisplay(int index, const QString &expected, int timeoutMs = 5000)
    {
        return QTest::qWaitFor([&] { return lastOf(index) == expected; }, timeoutMs);
    }

    QString lastOf(int index)
    {
        const QStringList all = packets();
        const QString prefix = QString::number(index) + QLatin1Char(' ');
        for (auto it = all.crbegin(); it != all.crend(); ++it)
            if (it->startsWith(prefix) || it->startsWith(QLatin1String("error")))
                return *it;
        return QString();
    }

private:
    QString m_version;
    quint16 m_port = 0;
};
