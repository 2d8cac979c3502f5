#pragma once

#include "setupfile.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class ConsoleReader;
class ConsoleSession;
class OfflineSetup;
class SetupDocument;
class QAction;
class QProgressDialog;
class QWidget;
class SetupCompareDialog;
class SetupRestore;

// The window's File menu entries "Open Setup..." and "Save Setup...": the
// file dialogs, reading the whole console with a progress dialog, the
// comparison before anything is written, and the restore, while the
// session is linked and nothing of this runs. Problems with the link go to
// the status bar; a file that cannot be read is shown in a message box, as
// the operator's own choice of file.
//
// Without a link the entries work on the setup open in the window (the
// document), with "New Setup..." and "Save Setup As..." beside them; Save
// writes the document whenever one is open. A link started while one is
// open reads the console and compares the document to it.
class SetupActions final : public QObject
{
    Q_OBJECT

public:
    SetupActions(QWidget *window, ConsoleSession &session, QAction *open, QAction *save);
    ~SetupActions() override;

    // A read or a restore runs: the console's answers arriving now were
    // asked for by it, not by the operator's choice of tab.
    bool isBusy() const { return m_busy; }

    // What follows the file dialogs; also for scripts and tests.
    void saveTo(const QString &path);
    void openFrom(const QString &path);

    SetupCompareDialog *comparisonDialog() const;

    SetupDocument &document() { return *m_document; }
    OfflineSetup &offline() { return *m_offline; }
    // Before a link starts: unsaved changes are asked about first. Once
    // linked, an open document is compared to the console; with
    // askToCompare (a console chosen elsewhere than the port list, such as
    // the station view) the operator is asked first whether to compare.
    void beforeLink(std::function<void()> start, bool askToCompare = false);

signals:
    void busyChanged(bool busy);

private:
    void chooseSaveFile();
    void chooseOpenFile();
    bool startRead(const QString &action, std::function<void(const SetupFile &)> then);
    void endRead();
    void writeToConsole();
    void showComparison(const QString &path, const SetupFile &file, const SetupFile &console);
    void sessionStateChanged();
    void compareDocument();
    void askToCompare();
    void showOnAir();
    void setBusy(bool busy);
    void updateEnabled();
    void showStatus(const QString &text);

    QWidget *m_window;
    ConsoleSession &m_session;
    QAction *m_open;
    QAction *m_save;
    QAction *m_new;
    QAction *m_saveAs;
    SetupDocument *m_document;
    OfflineSetup *m_offline;
    bool m_linkStarting = false; // Start pressed with a document open; not linked yet
    bool m_askToCompare = false; // that link compares only when the operator says so
    bool m_busy = false;
    ConsoleReader *m_reader = nullptr;
    QPointer<QProgressDialog> m_progress;
    SetupRestore *m_restore = nullptr;
    QPointer<SetupCompareDialog> m_dialog;
};
