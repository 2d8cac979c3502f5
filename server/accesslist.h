#pragma once

#include "consolecommand.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

// Who may attach with --access: {"clients": [{"name": "desk-2", "role":
// "operate", "token_sha256": "<64 hex>"}]}. A plain value; the tokens
// themselves are never kept, only their SHA-256.
struct AccessList
{
    static constexpr qint64 MaxFileBytes = 256 * 1024;

    struct Client
    {
        QString name;
        CommandRole role = CommandRole::Watch;
        QByteArray sha256; // 32 bytes
    };
    QList<Client> clients;

    // Strict like the outputs file: every mistake named by its place.
    static std::optional<AccessList> fromJson(const QByteArray &text, QString *error);
    static std::optional<AccessList> readFile(const QString &path, QString *error);

    // The client whose token this is, or nullptr. Every entry is compared,
    // each in constant time, so the time taken says nothing of the token.
    const Client *match(const QByteArray &token) const;
};

// Failed sign-ins per address: five within a minute lock the address out
// for a minute. A sign-in that succeeds in between forgets nothing, so a
// watch token does not buy more guesses at an operate one. Bounded: the
// oldest addresses are forgotten first when too many are tracked.
class SignInGuard final
{
public:
    static constexpr int MaxFailures = 5;
    static constexpr int LockoutMs = 60000;
    static constexpr int MaxAddresses = 4096;

    bool isLockedOut(const QString &address);
    // True when this failure locked the address out.
    bool failed(const QString &address);

private:
    struct Entry
    {
        int failures = 0;
        QDeadlineTimer until; // locked out until then, or the failures' memory ends
    };
    void forgetExpired();
    QHash<QString, Entry> m_entries;
};
