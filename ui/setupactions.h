#pragma once

#include "setupfile.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class ConsoleReader;
class ConsoleSession;
class QAction;
class QProgressDialog;
class QWidget;
class SetupCompareDialog;
class SetupRestore;

// The window's File menu entries "Open Setup..." and "Save Setup...": the
// file dialogs, reading the whole console with a progress dialog, the
// comparison before anything is written, and the restore. Enabled only
// while the session is linked and nothing of this runs. Problems with the
// link go to the status bar; a file that cannot be read is shown in a
// message box, as the operator's own choice of file.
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

signals:
    void busyChanged(bool busy);

private:
    void chooseSaveFile();
    void chooseOpenFile();
    bool startRead(const QString &action, std::function<void(const SetupFile &)> then);
    void endRead();
    void writeToConsole();
    void setBusy(bool busy);
    void updateEnabled();
    void showStatus(const QString &text);
    QString folder() const;
    void rememberFolder(const QString &path);

    QWidget *m_window;
    ConsoleSession &m_session;
    QAction *m_open;
    QAction *m_save;
    bool m_busy = false;
    ConsoleReader *m_reader = nullptr;
    QPointer<QProgressDialog> m_progress;
    SetupRestore *m_restore = nullptr;
    QPointer<SetupCompareDialog> m_dialog;
};
