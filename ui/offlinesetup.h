#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QMessageBox;
class QWidget;
class SetupDocument;

// The File menu's side of the setup open in the window: opening a file
// into it, a new setup, Save and Save As, and the question before changes
// that are not saved could be lost. Every dialog opens without blocking;
// what follows runs once the operator has answered.
class OfflineSetup final : public QObject
{
    Q_OBJECT

public:
    OfflineSetup(QWidget *window, SetupDocument &document);

    // Runs then at once when nothing is unsaved; otherwise asks Save,
    // Discard or Cancel: Save writes the setup first (asking for a name if
    // it has none), Discard closes it, Cancel drops then.
    void askToKeep(std::function<void()> then);

    void chooseOpenFile();
    void chooseNew();
    // Save to the setup's own file, or Save As for a new setup; then runs
    // only once it is written.
    void save(std::function<void()> then = {});
    void chooseSaveAs(std::function<void()> then = {});

    // What follows the file dialogs; also for scripts and tests.
    void openFrom(const QString &path);
    bool saveTo(const QString &path);

signals:
    void statusMessage(const QString &text);

private:
    QWidget *m_window;
    SetupDocument &m_document;
    QPointer<QMessageBox> m_question;
};
