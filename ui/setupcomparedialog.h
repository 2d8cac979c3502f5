#pragma once

#include "setupcomparison.h"
#include "setupfile.h"
#include "setuprestore.h"

#include <QDialog>
#include <QPointer>
#include <QString>

#include <memory>

namespace Ui {
class SetupCompareDialog;
}
class QLabel;
class QMessageBox;
class QPushButton;

// A setup file against the console, before anything is written: per module
// and option the file's value and the console's, only the differences;
// places whose module type differs are marked and never written. "Write
// to Console" (never the default button; asked once more while On Air
// is lit) asks for the restore, which the window's setup actions run;
// the dialog then shows its result and what still differs.
class SetupCompareDialog final : public QDialog
{
    Q_OBJECT

public:
    SetupCompareDialog(const QString &path, const SetupFile &file, const SetupFile &console, QWidget *parent = nullptr);
    ~SetupCompareDialog() override;

    const SetupFile &file() const { return m_file; }
    const SetupComparison &comparison() const { return m_comparison; }
    QString path() const { return m_path; }

    // Write is offered only while linked, with something to write and no
    // restore running.
    void setLinked(bool linked);
    void showWriting();
    void showResult(const SetupRestore::Result &result);
    // A lit On Air lamp: the dialog says that writing changes the console
    // on air.
    void setOnAir(bool lit);

signals:
    void writeRequested();

private:
    void confirmWrite();
    void compareWith(const SetupFile &console);
    void fillTable();
    void updateWriteButton();

    std::unique_ptr<Ui::SetupCompareDialog> m_ui;
    QPushButton *m_write = nullptr;
    QLabel *m_onAir = nullptr;
    QString m_path;
    SetupFile m_file;
    SetupComparison m_comparison;
    QString m_consoleName;
    bool m_linked = true;
    bool m_writing = false;
    bool m_onAirLit = false;
    QPointer<QMessageBox> m_question;
};
