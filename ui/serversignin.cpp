/*
 * Finds a console server's token: a token given at start goes only to the server it names, others
 * are read from the desktop keyring through QtKeychain, and after a refusal a non-modal password
 * dialog asks the operator and writes the answer to the keyring. Every lookup and write matches on
 * the key string built by keyFor. The given token reaches ready through a zero-delay timer, after
 * tokenFor has returned.
 */
#include "serversignin.h"

#include "linktexts.h"
#include "servertoken.h"

#include <QInputDialog>
#include <QLoggingCategory>
#include <QTimer>

#include <qt6keychain/keychain.h>

Q_LOGGING_CATEGORY(lcSignIn, "kavrel.ui.signin", QtInfoMsg)

namespace {

const QString KeyringService = QStringLiteral("kavrel-control");

} // namespace

ServerSignIn::ServerSignIn(QWidget *window)
    : QObject(window)
    , m_window(window)
{
}

QString ServerSignIn::keyFor(const LinkTarget &target)
{
    // Two targets with the same display name share one keyring entry and one given token.
    return QStringLiteral("console server ") + target.displayName();
}

void ServerSignIn::setGivenToken(const QByteArray &token, const std::optional<LinkTarget> &forServer)
{
    m_given = token;
    // With no server, m_givenFor stays empty; keyFor never returns an empty string, so such a
    // token matches no target and is never handed out.
    m_givenFor = forServer && forServer->isServer() ? keyFor(*forServer) : QString();
    if (!m_given.isEmpty() && m_givenFor.isEmpty())
        qCInfo(lcSignIn) << "the token given at start names no server (--port kavrel://...); it is not used";
}

void ServerSignIn::tokenFor(const LinkTarget &target, Ready ready)
{
    if (!m_given.isEmpty() && keyFor(target) == m_givenFor) {
        QTimer::singleShot(0, this, [ready, token = m_given] { ready(token); });
        return;
    }
    auto *job = new QKeychain::ReadPasswordJob(KeyringService, this);
    // Without a keyring the job fails rather than storing the token elsewhere, and the caller gets
    // an empty token.
    job->setInsecureFallback(false); // never a file
    job->setKey(keyFor(target));
    connect(job, &QKeychain::Job::finished, this, [ready, job] {
        if (job->error() != QKeychain::NoError) {
            // A missing entry, usual for a server never signed into, is not logged; every error
            // gives ready an empty token.
            if (job->error() != QKeychain::EntryNotFound)
                qCDebug(lcSignIn) << "no token from the keyring:" << job->errorString();
            ready(QByteArray());
            return;
        }
        ready(job->binaryData());
    });
    job->start();
}

void ServerSignIn::ask(const LinkTarget &target, const QString &reason, Ready ready)
{
    // A second call while a dialog is open drops its ready callback; isAsking lets callers check
    // first.
    if (m_dialog)
        return; // one question at a time
    auto *dialog = new QInputDialog(m_window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(tr("Console Server"));
    // A server that wants a token and was given none says so at once.
    dialog->setLabelText(reason == LinkText::english(LinkText::TokenRequired)
                             ? tr("%1 asks for a token.\nToken:").arg(target.displayName())
                             : tr("%1 refused: %2\nToken:").arg(target.displayName(), reason));
    dialog->setTextEchoMode(QLineEdit::Password);
    dialog->setInputMode(QInputDialog::TextInput);
    dialog->setModal(false);
    connect(dialog, &QInputDialog::textValueSelected, this, [this, target, ready](const QString &text) {
        const QByteArray token = text.trimmed().toUtf8();
        // An unusable answer closes the dialog without storing anything or calling ready.
        if (!ServerToken::isUsable(token))
            return;
        remember(target, token);
        ready(token);
    });
    m_dialog = dialog;
    // Not modal: the rest of the window stays usable (open() would block it).
    dialog->show();
    dialog->raise();
}

void ServerSignIn::remember(const LinkTarget &target, const QByteArray &token)
{
    // A token typed for the server named at start is handed to ready but not stored.
    if (!m_given.isEmpty() && keyFor(target) == m_givenFor)
        return; // given for this run only
    auto *job = new QKeychain::WritePasswordJob(KeyringService, this);
    job->setInsecureFallback(false);
    job->setKey(keyFor(target));
    job->setBinaryData(token);
    connect(job, &QKeychain::Job::finished, this, [job] {
        if (job->error() != QKeychain::NoError)
            qCDebug(lcSignIn) << "the token stays for this attachment only:" << job->errorString();
    });
    job->start();
}
