/*
 * Holds the setup open in the window as a document, and the folder where setup files are chosen.
 * setOptions and setMaster mark the document modified only when a value really changes, and saveTo
 * clears that mark after a successful write. replaced tells listeners the whole setup was swapped;
 * modifiedChanged tracks unsaved changes. SetupFolder keeps its last folder in QSettings and
 * builds the file and error dialogs.
 */
#include "setupdocument.h"

#include "setupstorage.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QSettings>
#include <QStandardPaths>

namespace {

QSettings settings()
{
    return QSettings(QStringLiteral("Kavrel"), QStringLiteral("Kavrel Control Center"));
}

} // namespace

QString SetupDocument::name() const
{
    if (m_path.isEmpty())
        return tr("Untitled");
    return QFileInfo(m_path).fileName();
}

void SetupDocument::open(const QString &path, const SetupFile &setup)
{
    m_setup = setup;
    m_path = path;
    m_open = true;
    // A setup opened with no path is new and starts modified.
    m_modified = path.isEmpty();
    emit replaced();
    emit modifiedChanged(m_modified);
}

void SetupDocument::close()
{
    // Closing a closed document emits nothing.
    if (!m_open)
        return;
    m_setup = SetupFile();
    m_path.clear();
    m_open = false;
    m_modified = false;
    emit replaced();
    emit modifiedChanged(false);
}

void SetupDocument::setOptions(int moduleNumber, const SetupFile::Options &options)
{
    // Module numbers run from 1 to ModuleCount; module 1 is held at index 0, and any other number
    // is ignored.
    if (!m_open || moduleNumber < 1 || moduleNumber > Protocol::ModuleCount)
        return;
    SetupFile::Options &held = m_setup.modules[moduleNumber - 1];
    if (held == options)
        return;
    held = options;
    setModified(true);
}

void SetupDocument::setMaster(const SetupFile::Master &master)
{
    if (!m_open || m_setup.master == master)
        return;
    m_setup.master = master;
    setModified(true);
}

bool SetupDocument::saveTo(const QString &path, QString *error)
{
    if (!m_open)
        return false;
    // The copy carries the save time; m_setup changes only if the write succeeds, so a failed save
    // keeps the old time and the modified mark.
    SetupFile saving = m_setup;
    saving.saved = QDateTime::currentDateTimeUtc();
    if (!SetupStorage::save(path, saving, error))
        return false;
    m_setup = saving;
    m_path = path;
    m_modified = false;
    emit modifiedChanged(false); // and the name may be another

    return true;
}

void SetupDocument::setModified(bool modified)
{
    if (modified == m_modified)
        return;
    m_modified = modified;
    emit modifiedChanged(modified);
}

QString SetupFolder::folder()
{
    const QString remembered = settings().value(QStringLiteral("setup/folder")).toString();
    // A remembered folder that no longer exists falls back to Documents.
    if (!remembered.isEmpty() && QFileInfo(remembered).isDir())
        return remembered;
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

void SetupFolder::remember(const QString &path)
{
    // The folder of the chosen file is stored, not the file.
    settings().setValue(QStringLiteral("setup/folder"), QFileInfo(path).absolutePath());
}

QString SetupFolder::filter()
{
    return QCoreApplication::translate("SetupFolder", "Kavrel console setups (*.kavrel.json);;All files (*)");
}

QFileDialog *SetupFolder::openDialog(QWidget *window)
{
    auto *dialog = new QFileDialog(window, QCoreApplication::translate("SetupActions", "Open Setup"), folder(), filter());
    dialog->setObjectName(QStringLiteral("setupFileDialog"));
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    return dialog;
}

void SetupFolder::showUnusable(QWidget *window, const QString &text, const QString &error)
{
    auto *box = new QMessageBox(QMessageBox::Warning, QCoreApplication::translate("SetupActions", "Open Setup"), text,
                                QMessageBox::Close, window);
    box->setObjectName(QStringLiteral("setupFileError"));
    box->setInformativeText(error);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}
