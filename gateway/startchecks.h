#pragma once

#include <QString>
#include <QStringList>

// What the gateway checks of the files it trusts before it starts.
namespace StartChecks {

// Whether others than its owner could change what path says: the file (a
// symbolic link followed) and every folder above it must belong to this
// user or to root and be writable by nobody else, as OpenSSH asks of its
// key and authorized-keys files. A folder everyone may write is accepted
// only with the sticky bit (as /tmp), where nobody replaces another's
// file. Empty when trusted, else the plain reason with the path first.
QString whyUntrusted(const QString &path);

// Whether every user may read path (a secret's warning; its group, as the
// gateway's own group under systemd, may).
bool othersMayRead(const QString &path);

// The certificate and its key as the server would serve them: an RSA or
// EC key (Ed25519 and Ed448 are not taken by the TLS stack here), the
// certificate's own, and the certificate valid now. Empty when fine, else
// what is wrong in plain words.
QString checkTlsPair(const QString &certFile, const QByteArray &certPem, const QString &keyFile,
                     const QByteArray &keyPem);

// The --access file, --tls-cert and --tls-key given (empty: not given):
// refusals in *errors (at most one per file), warnings in *warnings.
void checkFiles(const QString &accessPath, const QString &certFile, const QString &keyFile, QStringList *errors,
                QStringList *warnings);

} // namespace StartChecks
