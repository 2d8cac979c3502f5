#pragma once

#include "linktarget.h"

#include <QByteArray>
#include <QInputDialog>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

// The window's token for console servers. One given at start (KAVREL_TOKEN,
// --token-file) belongs to the server it was given for (the one chosen at
// start, by host and port as the keyring keeps tokens) and goes to no
// other; otherwise the desktop's keyring is asked, per server. A server that refuses has the operator asked for a token in a
// small dialog that does not hold up the window; what is typed goes to the
// keyring. Without a keyring the operator is asked each time: a token is
// never written to a file of ours.
class ServerSignIn final : public QObject
{
    Q_OBJECT

public:
    using Ready = std::function<void(const QByteArray &token)>;

    explicit ServerSignIn(QWidget *window);

    // forServer: where the token may go; none (no server chosen at start):
    // nowhere.
    void setGivenToken(const QByteArray &token, const std::optional<LinkTarget> &forServer);
    // ready(token) once the token for target is known; empty when there is
    // none. Called later, never from within.
    void tokenFor(const LinkTarget &target, Ready ready);
    // Asks the operator after a refusal; ready(token) when one is typed in.
    void ask(const LinkTarget &target, const QString &reason, Ready ready);
    bool isAsking() const { return m_dialog != nullptr; }

private:
    static QString keyFor(const LinkTarget &target);
    void remember(const LinkTarget &target, const QByteArray &token);

    QWidget *m_window;
    QByteArray m_given;
    QString m_givenFor; // keyFor() of its server
    QPointer<QInputDialog> m_dialog;
};
