#pragma once

#include "setupfile.h"

#include <QObject>
#include <QString>

// The setup file open in the window, with the operator's edits: what the
// pages show while there is no link, and what Save writes. Every byte is
// kept as the file holds it until the operator changes that very byte.
class SetupDocument final : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    bool isOpen() const { return m_open; }
    // Empty for a new setup never saved.
    QString path() const { return m_path; }
    // "studio-b.kavrel.json", or "Untitled" for a new setup.
    QString name() const;
    const SetupFile &setup() const { return m_setup; }
    bool isModified() const { return m_modified; }

    // A file just read (unchanged), or with an empty path a new setup
    // (changed: it is on no disk yet).
    void open(const QString &path, const SetupFile &setup);
    void close();

    // The operator's edits: a change of any byte marks the setup changed.
    void setOptions(int moduleNumber, const SetupFile::Options &options);
    void setMaster(const SetupFile::Master &master);

    // Writes through SetupStorage; the setup then belongs to path.
    bool saveTo(const QString &path, QString *error);

signals:
    // Another setup, or none, is open.
    void replaced();
    // The changed mark, or after a save the name, may be another.
    void modifiedChanged(bool modified);

private:
    void setModified(bool modified);

    SetupFile m_setup;
    QString m_path;
    bool m_open = false;
    bool m_modified = false;
};

// Where setup files are chosen: the folder last used, the dialogs' filter.
class QFileDialog;
class QWidget;

namespace SetupFolder {

QString folder();
void remember(const QString &path);
QString filter();
// The Open Setup file dialog, in the remembered folder, deleted on close.
QFileDialog *openDialog(QWidget *window);
// Says, in a box the operator closes, that the chosen file cannot be used
// and why: the operator's own choice of file, not a state of the link.
void showUnusable(QWidget *window, const QString &text, const QString &error);

} // namespace SetupFolder
