/*
 * Checks the files the gateway relies on before it starts: who owns and may change them, and
 * whether a TLS certificate and key go together. checkFiles is the entry point: it runs
 * whyUntrusted on the access file and then the key, reads both TLS files with a size cap, and
 * passes the bytes to checkTlsPair. Each file adds at most one refusal to the error list, and a
 * readable key only adds a warning once everything else has passed. The OpenSSL objects are held
 * in unique_ptrs with typed deleters, so each early return frees them.
 */
#include "startchecks.h"

#include "safefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// 1 MiB: the most bytes either TLS file may hold before reading refuses it.
constexpr qint64 MaxTlsFileBytes = 1 << 20;

// The free function is a template argument, so the unique_ptr stores no deleter and stays the size
// of a pointer.
template <typename T, void (*Free)(T *)>
struct Freer
{
    void operator()(T *p) const { Free(p); }
};
using Bio = std::unique_ptr<BIO, Freer<BIO, BIO_free_all>>;
using X509Ptr = std::unique_ptr<X509, Freer<X509, X509_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;

// The BIO reads bytes in place without copying them, so the QByteArray must outlive the returned
// Bio.
Bio memoryBio(const QByteArray &bytes)
{
    return Bio(BIO_new_mem_buf(bytes.constData(), int(bytes.size())));
}

// Never asks for a passphrase: an encrypted key is refused as unreadable.
int noPassphrase(char *, int, int, void *)
{
    return -1;
}

// Root, or the effective user that the gateway runs as.
bool ownerTrusted(uid_t owner)
{
    return owner == 0 || owner == ::geteuid();
}

} // namespace

namespace StartChecks {

QString whyUntrusted(const QString &path)
{
    // canonicalFilePath resolves symbolic links and is empty for a missing file, so it is the real
    // file and its folders that get checked.
    const QString real = QFileInfo(path).canonicalFilePath();
    if (real.isEmpty())
        return QString(); // missing: the reader says so
    // A stat failure here, after the path resolved, is also left to the reader to report.
    struct stat info{};
    if (::stat(QFile::encodeName(real).constData(), &info) != 0)
        return QString();
    if (!ownerTrusted(info.st_uid))
        return QStringLiteral("%1: belongs to another user (uid %2); it must be yours or root's").arg(path).arg(info.st_uid);
    // The mode is printed as four octal digits, so a group-writable 0664 file shows as "mode
    // 0664".
    if (info.st_mode & (S_IWGRP | S_IWOTH))
        return QStringLiteral("%1: others may change it (mode %2); make it writable by its owner only (chmod go-w)")
            .arg(path)
            .arg(info.st_mode & 07777, 4, 8, QLatin1Char('0'));
    // Walks from the file's folder up to "/", checking each folder in turn; for /etc/kavrel/a.json
    // that is /etc/kavrel, then /etc, then /.
    QString folder = QFileInfo(real).path();
    for (;;) {
        if (::stat(QFile::encodeName(folder).constData(), &info) != 0)
            return QStringLiteral("%1: its folder %2 cannot be examined").arg(path, folder);
        if (!ownerTrusted(info.st_uid))
            return QStringLiteral("%1: its folder %2 belongs to another user (uid %3)").arg(path, folder).arg(info.st_uid);
        // A world-writable /tmp (mode 1777) passes because of its sticky bit; a 0777 folder
        // without it is refused.
        if ((info.st_mode & (S_IWGRP | S_IWOTH)) && !(info.st_mode & S_ISVTX))
            return QStringLiteral("%1: others may change its folder %2 (mode %3)")
                .arg(path, folder)
                .arg(info.st_mode & 07777, 4, 8, QLatin1Char('0'));
        // Checked after the root folder's own tests, so "/" is examined before the walk ends.
        if (folder == QLatin1String("/"))
            return QString();
        folder = QFileInfo(folder).path();
    }
}

// Only the "other" read bit counts, and a path that cannot be stat'ed counts as not readable.
bool othersMayRead(const QString &path)
{
    struct stat info{};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 && (info.st_mode & S_IROTH);
}

// Runs the checks in order: parse the certificate, parse the key, check the key type, match the
// key to the certificate, then check the validity window. The first failure is the only one
// reported.
QString checkTlsPair(const QString &certFile, const QByteArray &certPem, const QString &keyFile,
                     const QByteArray &keyPem)
{
    Bio certBio = memoryBio(certPem);
    const X509Ptr cert(certBio ? PEM_read_bio_X509(certBio.get(), nullptr, noPassphrase, nullptr) : nullptr);
    if (!cert)
        return QStringLiteral("--tls-cert: %1 holds no PEM certificate").arg(certFile);
    Bio keyBio = memoryBio(keyPem);
    const KeyPtr key(keyBio ? PEM_read_bio_PrivateKey(keyBio.get(), nullptr, noPassphrase, nullptr) : nullptr);
    if (!key)
        return QStringLiteral("--tls-key: %1 holds no unencrypted PEM private key").arg(keyFile);
    // The base id names the key's algorithm, whatever its parameters.
    const int kind = EVP_PKEY_get_base_id(key.get());
    if (kind == EVP_PKEY_ED25519 || kind == EVP_PKEY_ED448)
        return QStringLiteral("--tls-key: %1 is an %2 key, which is not supported; use an RSA or EC (P-256) key")
            .arg(keyFile, kind == EVP_PKEY_ED25519 ? QStringLiteral("Ed25519") : QStringLiteral("Ed448"));
    if (kind != EVP_PKEY_RSA && kind != EVP_PKEY_EC)
        return QStringLiteral("--tls-key: %1 is neither an RSA nor an EC key").arg(keyFile);
    if (X509_check_private_key(cert.get(), key.get()) != 1)
        return QStringLiteral("--tls-key: %1 is not the key of the certificate in %2").arg(keyFile, certFile);
    // X509_cmp_current_time returns -1 for a time before now, 1 for one after, and 0 on error, so
    // an unreadable date fails both tests.
    if (X509_cmp_current_time(X509_get0_notAfter(cert.get())) <= 0)
        return QStringLiteral("--tls-cert: the certificate in %1 has expired; clients would refuse it").arg(certFile);
    if (X509_cmp_current_time(X509_get0_notBefore(cert.get())) >= 0)
        return QStringLiteral("--tls-cert: the certificate in %1 is not valid yet; is the clock right?").arg(certFile);
    return QString();
}

// If the access file fails, the TLS files are still checked, so one call can report errors for
// both.
void checkFiles(const QString &accessPath, const QString &certFile, const QString &keyFile, QStringList *errors,
                QStringList *warnings)
{
    if (!accessPath.isEmpty()) {
        const QString why = whyUntrusted(accessPath);
        if (!why.isEmpty())
            errors->append(QStringLiteral("--access: ") + why);
    }
    // TLS is checked only when both files are named; main refuses one without the other.
    if (keyFile.isEmpty() || certFile.isEmpty())
        return;
    // Ownership is checked on the key file alone, and a refusal stops the TLS checks.
    const QString why = whyUntrusted(keyFile);
    if (!why.isEmpty()) {
        errors->append(QStringLiteral("--tls-key: ") + why);
        return;
    }
    QString error;
    const std::optional<QByteArray> cert = SafeFile::readRegularFile(certFile, MaxTlsFileBytes, &error);
    // The key is read only if the certificate was read, so error holds the first failure rather
    // than one written over another.
    const std::optional<QByteArray> key = cert ? SafeFile::readRegularFile(keyFile, MaxTlsFileBytes, &error)
                                               : std::nullopt;
    if (!cert || !key) {
        errors->append(error);
        return;
    }
    error = checkTlsPair(certFile, *cert, keyFile, *key);
    if (!error.isEmpty()) {
        errors->append(error);
        return;
    }
    // Only reached once the pair is good, so the warning never sits beside an error for the same
    // files.
    if (othersMayRead(keyFile))
        warnings->append(QStringLiteral("--tls-key: %1: every user may read the private key; chmod o-r").arg(keyFile));
}

} // namespace StartChecks
