#pragma once

// A self-signed certificate for localhost and 127.0.0.1, made by the
// openssl program into a temporary folder; the certificate is its own
// authority, so a client trusts it only when given it as a CA file.

#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

class TestCertificate final
{
public:
    TestCertificate()
    {
        if (!m_dir.isValid())
            return;
        QProcess openssl;
        openssl.setProcessChannelMode(QProcess::MergedChannels);
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                       QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
                       QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=localhost"),
                       QStringLiteral("-addext"), QStringLiteral("subjectAltName=DNS:localhost,IP:127.0.0.1"),
                       QStringLiteral("-keyout"), keyFile(), QStringLiteral("-out"), certFile()});
        if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
            m_error = QString::fromLocal8Bit(openssl.readAll());
    }

    bool isValid() const { return m_error.isEmpty() && QFile::exists(certFile()); }
    QString errorText() const { return m_error; }
    QString certFile() const { return m_dir.filePath(QStringLiteral("cert.pem")); }
    QString keyFile() const { return m_dir.filePath(QStringLiteral("key.pem")); }

private:
    QTemporaryDir m_dir;
    QString m_error;
};
