/*
 * Runs the window's setup actions against either the linked console or the setup document open in
 * the window. Reading the console goes through startRead, which creates a ConsoleReader and a
 * progress dialog, marks the actions busy and hands the read setup to a callback; endRead undoes
 * all three. A read for Open or Compare ends in a comparison dialog, whose write request starts a
 * SetupRestore. beforeLink and sessionStateChanged together compare an open document once a link
 * reaches Linked, asking first when askToCompare was set. New (only without a link), Save As, Open
 * without a link and Save with a document open are handed to OfflineSetup.
 */
#include "setupactions.h"

#include "consolereader.h"
#include "consolesession.h"
#include "offlinesetup.h"
#include "setupcomparedialog.h"
#include "setupdocument.h"
#include "setuprestore.h"
#include "setupstorage.h"

#include <QAbstractButton>
#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QProgressDialog>
#include <QStatusBar>


SetupActions::SetupActions(QWidget *window, ConsoleSession &session, QAction *open, QAction *save)
    : QObject(window)
    , m_window(window)
    , m_session(session)
    , m_open(open)
    , m_save(save)
    , m_new(new QAction(tr("&New Setup..."), window))
    , m_saveAs(new QAction(tr("Sa&ve Setup As..."), window))
    , m_document(new SetupDocument(this))
    , m_offline(new OfflineSetup(window, *m_document))
{
    m_new->setObjectName(QStringLiteral("actionNewSetup"));
    m_new->setShortcut(QKeySequence::New);
    m_saveAs->setObjectName(QStringLiteral("actionSaveAs"));
    m_saveAs->setShortcut(QKeySequence::SaveAs);
    // New before Open, Save As after Save, in whichever menu holds them.
    for (QObject *holder : m_save->associatedObjects()) {
        auto *menu = qobject_cast<QMenu *>(holder);
        if (!menu)
            continue;
        menu->insertAction(m_open, m_new);
        const QList<QAction *> entries = menu->actions();
        const qsizetype at = entries.indexOf(m_save);
        menu->insertAction(entries.value(at + 1), m_saveAs);
    }

    connect(m_open, &QAction::triggered, this, &SetupActions::chooseOpenFile);
    connect(m_save, &QAction::triggered, this, &SetupActions::chooseSaveFile);
    connect(m_new, &QAction::triggered, this, [this] {
        // New is ignored while any link exists, matching its enabled state.
        if (!m_session.hasLink())
            m_offline->chooseNew();
    });
    connect(m_saveAs, &QAction::triggered, this, [this] { m_offline->chooseSaveAs(); });
    connect(m_offline, &OfflineSetup::statusMessage, this, &SetupActions::showStatus);
    connect(m_document, &SetupDocument::replaced, this, &SetupActions::updateEnabled);
    connect(&m_session, &ConsoleSession::stateChanged, this, &SetupActions::sessionStateChanged);
    connect(&m_session, &ConsoleSession::notification, this, &SetupActions::showOnAir);
    // Sets the first enabled states before any signal arrives.
    updateEnabled();
}

SetupActions::~SetupActions()
{
    // The progress dialog is the window's child; it goes with the window.
    if (m_reader)
        m_reader->cancel();
}

SetupCompareDialog *SetupActions::comparisonDialog() const
{
    return m_dialog;
}

void SetupActions::updateEnabled()
{
    // Open works when linked and idle or with no link at all; Save also works whenever a document
    // is open. For example, linked with a read running and no document: Open, Save, Save As and
    // New are all disabled.
    const bool ready = m_session.isLinked() && !m_busy;
    const bool noLink = !m_session.hasLink();
    m_open->setEnabled(ready || noLink);
    m_save->setEnabled(ready || m_document->isOpen());
    m_saveAs->setEnabled(m_document->isOpen());
    m_new->setEnabled(noLink);
    if (m_dialog)
        m_dialog->setLinked(m_session.isLinked());
}

void SetupActions::setBusy(bool busy)
{
    // Repeated calls with the same value emit nothing.
    if (busy == m_busy)
        return;
    m_busy = busy;
    updateEnabled();
    emit busyChanged(busy);
}

void SetupActions::showStatus(const QString &text)
{
    // Messages show only when the window is a QMainWindow, for ten seconds.
    if (auto *main = qobject_cast<QMainWindow *>(m_window))
        main->statusBar()->showMessage(text, 10000);
}

void SetupActions::chooseSaveFile()
{
    // An open document is what Save writes, linked or not.
    if (m_document->isOpen()) {
        m_offline->save();
        return;
    }
    if (!m_session.isLinked() || m_busy)
        return;
    // A console that has reported no id gives proposedName an empty id.
    const QByteArray id = m_session.snapshot().idText.value_or(QByteArray());
    auto *dialog = new QFileDialog(m_window, tr("Save Setup"),
                                   QDir(SetupFolder::folder()).filePath(SetupStorage::proposedName(id)), SetupFolder::filter());
    dialog->setObjectName(QStringLiteral("setupFileDialog"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setDefaultSuffix(QStringLiteral("kavrel.json"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QFileDialog::fileSelected, this, &SetupActions::saveTo);
    dialog->open();
}

void SetupActions::chooseOpenFile()
{
    if (!m_session.hasLink()) {
        m_offline->chooseOpenFile();
        return;
    }
    if (!m_session.isLinked() || m_busy)
        return;
    QFileDialog *dialog = SetupFolder::openDialog(m_window);
    connect(dialog, &QFileDialog::fileSelected, this, &SetupActions::openFrom);
    dialog->open();
}

void SetupActions::saveTo(const QString &path)
{
    // The folder is remembered at once, even if the read later fails.
    SetupFolder::remember(path);
    // The file is written only after the whole console has been read.
    startRead(tr("Save Setup"), [this, path](const SetupFile &console) {
        QString error;
        if (SetupStorage::save(path, console, &error))
            showStatus(tr("Setup saved to %1").arg(QFileInfo(path).fileName()));
        else
            showStatus(tr("Save Setup: %1").arg(error));
    });
}

void SetupActions::openFrom(const QString &path)
{
    if (!m_session.hasLink()) {
        m_offline->openFrom(path);
        return;
    }
    SetupFolder::remember(path);
    QString error;
    // The file is checked before the console is read, so an unusable file costs no read and sends
    // nothing.
    const std::optional<SetupFile> file = SetupStorage::load(path, &error);
    if (!file) {
        SetupFolder::showUnusable(m_window, tr("This file cannot be used; nothing was sent to the console."), error);
        return;
    }
    startRead(tr("Open Setup"), [this, path, file = *file](const SetupFile &console) {
        showComparison(path, file, console);
    });
}

void SetupActions::showComparison(const QString &path, const SetupFile &file, const SetupFile &console)
{
    // One comparison dialog at a time: the old one closes and, deleted on close, goes away by
    // itself.
    if (m_dialog)
        m_dialog->close();
    m_dialog = new SetupCompareDialog(path, file, console, m_window);
    m_dialog->setObjectName(QStringLiteral("setupCompareDialog"));
    m_dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_dialog->setLinked(m_session.isLinked());
    connect(m_dialog, &SetupCompareDialog::writeRequested, this, &SetupActions::writeToConsole);
    // Sets the On Air warning before the dialog opens; later lamp changes arrive through the
    // session's notification signal.
    showOnAir();
    m_dialog->open();
}

void SetupActions::showOnAir()
{
    if (!m_dialog)
        return;
    const ConsoleSnapshot &known = m_session.snapshot();
    // A lamp whose state is not known counts as unlit.
    const auto lit = [&](ConsoleSnapshot::Lamp lamp) { return known.lamps[lamp].value_or(false); };
    m_dialog->setOnAir(lit(ConsoleSnapshot::OnAir1) || lit(ConsoleSnapshot::OnAir2));
}

void SetupActions::beforeLink(std::function<void()> start, bool askToCompare)
{
    m_offline->askToKeep([this, start, askToCompare] {
        // Recorded just before start runs, so only a document open at that moment is compared once
        // linked.
        m_linkStarting = m_document->isOpen();
        m_askToCompare = askToCompare;
        start();
    });
}

void SetupActions::sessionStateChanged()
{
    updateEnabled();
    switch (m_session.state()) {
    case ConsoleSession::State::Idle:
        // Going idle forgets a pending comparison, so a link that ended before Linked leaves none
        // for a later one.
        m_linkStarting = false;
        break;
    case ConsoleSession::State::Linked:
        if (m_linkStarting) {
            m_linkStarting = false;
            // After the session has told everyone it is linked.
            QMetaObject::invokeMethod(this, m_askToCompare ? &SetupActions::askToCompare : &SetupActions::compareDocument,
                                      Qt::QueuedConnection);
        }
        break;
    case ConsoleSession::State::Opening:
    case ConsoleSession::State::Reconnecting:
        break;
    }
}

// The document against the console, just read: what Write to Console
// would change. Nothing is written before the operator asks.
void SetupActions::compareDocument()
{
    if (!m_document->isOpen())
        return;
    startRead(tr("Compare Setup"), [this](const SetupFile &console) {
        // The document may be closed while the console is read; then nothing is shown.
        if (!m_document->isOpen())
            return;
        // An untitled document has no path, so its name is shown instead.
        const QString path = m_document->path().isEmpty() ? m_document->name() : m_document->path();
        showComparison(path, m_document->setup(), console);
    });
}

// A console reached from elsewhere is not the one the setup was opened
// for: comparing (and so offering to write) waits for the operator's word.
void SetupActions::askToCompare()
{
    if (!m_document->isOpen() || !m_session.isLinked())
        return;
    const QByteArray id = m_session.snapshot().idText.value_or(QByteArray());
    // The console is named by attachedTo, else its id text, else the session's target name.
    const QString console = m_session.attachedTo().isEmpty() ? QString::fromLatin1(id) : m_session.attachedTo();
    auto *box = new QMessageBox(QMessageBox::Question, tr("Compare Setup"),
                                tr("The setup %1 is open. Compare it with %2?")
                                    .arg(m_document->name(), console.isEmpty() ? m_session.targetName() : console),
                                QMessageBox::Yes | QMessageBox::No, m_window);
    box->setObjectName(QStringLiteral("compareQuestion"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // No is the default, so Enter never starts a comparison.
    box->setDefaultButton(QMessageBox::No);
    connect(box, &QMessageBox::buttonClicked, this, [this, box](QAbstractButton *button) {
        if (box->standardButton(button) == QMessageBox::Yes)
            compareDocument();
    });
    box->open();
}

bool SetupActions::startRead(const QString &action, std::function<void(const SetupFile &)> then)
{
    if (m_busy || !m_session.isLinked()) {
        showStatus(tr("%1: the console is not linked").arg(action));
        return false;
    }
    // m_busy keeps reads from overlapping, so m_reader holds at most one reader.
    m_reader = new ConsoleReader(m_session, this);
    // Not modal: a modal progress dialog turns the event loop inside
    // setValue(), in the middle of handling one of the console's answers.
    m_progress = new QProgressDialog(tr("Reading the console..."), tr("Cancel"), 0, 1, m_window);
    m_progress->setObjectName(QStringLiteral("setupProgress"));
    m_progress->setWindowTitle(action);
    // Reaching the maximum neither hides nor resets the dialog; only endRead ends it. Reads
    // shorter than 500 ms never show it.
    m_progress->setAutoClose(false);
    m_progress->setAutoReset(false);
    m_progress->setMinimumDuration(500);
    m_progress->setValue(0);
    connect(m_progress, &QProgressDialog::canceled, this, [this, action] {
        if (m_reader)
            m_reader->cancel();
        endRead();
        showStatus(tr("%1 cancelled").arg(action));
    });
    connect(m_reader, &ConsoleReader::progress, this, [this](int done, int total, const QString &text) {
        if (!m_progress)
            return;
        m_progress->setMaximum(total);
        m_progress->setValue(done);
        m_progress->setLabelText(text);
    });
    connect(m_reader, &ConsoleReader::finished, this, [this, then](const SetupFile &console) {
        // endRead runs first, so the actions are no longer busy when then runs and the
        // comparison's Write button can act.
        endRead();
        then(console);
    });
    connect(m_reader, &ConsoleReader::failed, this, [this, action](const QString &message) {
        endRead();
        showStatus(tr("%1: reading the console failed: %2").arg(action, message));
    });
    // Busy is set before start so the File actions stay disabled for the whole read.
    setBusy(true);
    // If the reader cannot start, everything set up above is undone.
    if (!m_reader->start()) {
        endRead();
        showStatus(tr("%1: the console is not linked").arg(action));
        return false;
    }
    return true;
}

void SetupActions::endRead()
{
    if (m_reader) {
        // Disconnected before deleteLater, since one of the reader's own signals may be running;
        // none of its later signals reach these handlers.
        m_reader->disconnect(this);
        m_reader->deleteLater();
        m_reader = nullptr;
    }
    if (m_progress) {
        // Disconnected so no handler of this read runs after it has ended.
        m_progress->disconnect(this);
        // cancel() also stops the timer that would show it after all.
        m_progress->cancel();
        m_progress->deleteLater();
    }
    setBusy(false);
}

void SetupActions::writeToConsole()
{
    if (!m_dialog || m_busy || !m_session.isLinked())
        return;
    // One SetupRestore is made on the first write and reused, so its finished handler is connected
    // only once.
    if (!m_restore) {
        m_restore = new SetupRestore(m_session, this);
        connect(m_restore, &SetupRestore::finished, this, [this](const SetupRestore::Result &result) {
            setBusy(false);
            if (m_dialog)
                m_dialog->showResult(result);
            showStatus(result.text);
        });
    }
    const QString name = QFileInfo(m_dialog->path()).fileName();
    setBusy(true);
    m_dialog->showWriting();
    // A restore that cannot start clears busy and shows an empty result in the dialog.
    if (!m_restore->start(m_dialog->file(), m_dialog->comparison(), name)) {
        setBusy(false);
        m_dialog->showResult({});
        showStatus(tr("Write to Console: the console is not linked"));
    }
}
