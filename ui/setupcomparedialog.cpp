/*
 * Shows how a setup file differs from a console's setup and guards writing it. compareWith runs
 * SetupComparison, writes the summary and fills the table; the constructor calls it with the
 * console read before, and showResult calls it again with a read-back. The Write button's state
 * comes from setLinked, showWriting and showResult together with whether the comparison has
 * anything to write. Pressing Write emits writeRequested directly, or through a confirmation box
 * when setOnAir has marked the On Air lamp lit.
 */
#include "setupcomparedialog.h"

#include "ui_setupcomparedialog.h"

#include "mastersettings.h"
#include "moduletypes.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QFont>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QTableWidgetItem>

namespace {

QString optionLabel(int option)
{
    // Option labels are translated in the CKavrelModule context.
    return QCoreApplication::translate("CKavrelModule", ModuleSetupRecord::label(option));
}

QString masterLabel(int byte)
{
    const MasterSetting *row = MasterSettings::forByte(byte);
    // A byte with no row in MasterSettings gets the Unnamed label.
    return QLatin1String(row ? row->label : MasterSettings::Unnamed.label);
}

QString count(qsizetype n, const QString &one, const QString &many)
{
    // For example, count(1, option, options) gives "1 option" and count(3, ...) gives "3 options";
    // zero takes the plural.
    return n == 1 ? QStringLiteral("1 ") + one : QStringLiteral("%1 ").arg(n) + many;
}

} // namespace

SetupCompareDialog::SetupCompareDialog(const QString &path, const SetupFile &file, const SetupFile &console,
                                       QWidget *parent)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::SetupCompareDialog>())
    , m_path(path)
    , m_file(file)
    , m_consoleName(QString::fromLatin1(console.idText))
{
    m_ui->setupUi(this);
    setWindowTitle(tr("Compare Setup: %1").arg(QFileInfo(path).fileName()));
    m_write = m_ui->buttonBox->addButton(tr("Write to Console"), QDialogButtonBox::ActionRole);
    m_write->setObjectName(QStringLiteral("pushButton_write"));
    // A write is never what Enter does: Close is the default, and the write
    // button does not become it when it has the focus.
    m_write->setAutoDefault(false);
    QPushButton *close = m_ui->buttonBox->button(QDialogButtonBox::Close);
    close->setObjectName(QStringLiteral("pushButton_close"));
    close->setDefault(true);
    connect(m_write, &QPushButton::clicked, this, &SetupCompareDialog::confirmWrite);
    m_onAir = new QLabel(tr("On Air is lit: writing changes the console during a broadcast."), this);
    m_onAir->setObjectName(QStringLiteral("label_onAir"));
    m_onAir->setWordWrap(true);
    QFont bold = m_onAir->font();
    bold.setBold(true);
    m_onAir->setFont(bold);
    m_onAir->hide();
    // The On Air warning goes just above the result label, hidden until setOnAir(true).
    m_ui->verticalLayout->insertWidget(m_ui->verticalLayout->indexOf(m_ui->label_result), m_onAir);
    m_ui->tableWidget_differences->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    compareWith(console);
}

SetupCompareDialog::~SetupCompareDialog() = default;

void SetupCompareDialog::setLinked(bool linked)
{
    m_linked = linked;
    // The button is recomputed at once, so a lost link disables Write even with differences left.
    updateWriteButton();
}

void SetupCompareDialog::setOnAir(bool lit)
{
    m_onAirLit = lit;
    // Only the label and the flag that confirmWrite reads change; the Write button's state does
    // not.
    m_onAir->setVisible(lit);
}

// On air, writing asks once more, naming the console; "Do Not Write" is
// the default answer.
void SetupCompareDialog::confirmWrite()
{
    if (!m_onAirLit) {
        emit writeRequested();
        return;
    }
    // While the question is open, further presses do nothing.
    if (m_question)
        return;
    m_question = new QMessageBox(QMessageBox::Warning, tr("Write to Console"),
                                 tr("On Air is lit on %1. Write %2 to it now?")
                                     .arg(m_consoleName, QFileInfo(m_path).fileName()),
                                 QMessageBox::NoButton, this);
    m_question->setObjectName(QStringLiteral("onAirWriteQuestion"));
    m_question->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *write = m_question->addButton(tr("Write on Air"), QMessageBox::AcceptRole);
    // Enter and Escape both answer Do Not Write; the write button does not take the default when
    // focused.
    write->setAutoDefault(false);
    QPushButton *keep = m_question->addButton(tr("Do Not Write"), QMessageBox::RejectRole);
    m_question->setDefaultButton(keep);
    m_question->setEscapeButton(keep);
    connect(m_question, &QMessageBox::buttonClicked, this, [this, write](QAbstractButton *button) {
        if (button == write)
            emit writeRequested();
    });
    m_question->open();
}

void SetupCompareDialog::showWriting()
{
    m_writing = true;
    m_ui->label_result->setText(tr("Writing to the console..."));
    updateWriteButton();
}

void SetupCompareDialog::showResult(const SetupRestore::Result &result)
{
    m_writing = false;
    m_ui->label_result->setText(result.text);
    // With a read-back the table shows what still differs; without one the earlier comparison
    // stays.
    if (result.readBack)
        compareWith(*result.readBack);
    updateWriteButton();
}

void SetupCompareDialog::compareWith(const SetupFile &console)
{
    m_comparison = SetupComparison::compare(m_file, console);
    QString summary = tr("File %1, saved %2 from \"%3\"; console \"%4\".")
                          .arg(QFileInfo(m_path).fileName(),
                               m_file.saved.toString(QStringLiteral("yyyy-MM-dd HH:mm 'UTC'")),
                               QString::fromLatin1(m_file.idText), m_consoleName);
    const QList<int> modules = m_comparison.modulesToWrite();
    const QList<int> types = m_comparison.typeDiffers();
    if (m_comparison.isEmpty()) {
        summary += QLatin1Char(' ') + tr("The console matches the file.");
    } else {
        QStringList parts;
        // For example, three option differences over two modules and changed master settings read
        // "Differences: 3 options in 2 modules and the master settings."
        if (!modules.isEmpty())
            parts << count(m_comparison.optionDifferenceCount(), tr("option"), tr("options")) + tr(" in ")
                    + count(modules.size(), tr("module"), tr("modules"));
        if (!m_comparison.master.isEmpty())
            parts << tr("the master settings");
        if (!parts.isEmpty())
            summary += QLatin1Char(' ') + tr("Differences: %1.").arg(parts.join(tr(" and ")));
        // Places holding another module type are reported in their own sentence.
        if (!types.isEmpty())
            summary += QLatin1Char(' ') + count(types.size(), tr("module place holds"), tr("module places hold"))
                + tr(" another module type and will not be written.");
    }
    m_ui->label_summary->setText(summary);
    fillTable();
    updateWriteButton();
}

void SetupCompareDialog::fillTable()
{
    QTableWidget *table = m_ui->tableWidget_differences;
    // Old rows are dropped first, since the table is refilled after every read-back.
    table->setRowCount(0);
    const auto addRow = [table](const QString &module, const QString &setting, const QString &file,
                                const QString &console, const QString &tip, bool marked) {
        const int row = table->rowCount();
        table->insertRow(row);
        const QString cells[] = {module, setting, file, console};
        for (int column = 0; column < 4; ++column) {
            auto *item = new QTableWidgetItem(cells[column]);
            item->setToolTip(tip);
            if (marked) {
                QFont font = item->font();
                font.setItalic(true);
                item->setFont(font);
            }
            table->setItem(row, column, item);
        }
    };
    for (const SetupComparison::Place &p : m_comparison.places) {
        const QString module = tr("Module %1").arg(p.module);
        // A place with another module type gets one italic row and none for its options.
        if (p.typeDiffers()) {
            addRow(module, tr("Module type (not written)"), ModuleTypes::name(p.fileType), ModuleTypes::name(p.consoleType),
                   tr("The file holds another kind of module for this place; it is never written."), true);
            continue;
        }
        for (const SetupComparison::OptionDifference &d : p.options)
            addRow(module, optionLabel(d.option), SetupComparison::onOff(d.file), SetupComparison::onOff(d.console),
                   SetupFile::optionKey(d.option), false);
    }
    for (const SetupComparison::MasterDifference &d : m_comparison.master)
        addRow(tr("Master"), masterLabel(d.byte),
               d.byte == SetupFile::Unnamed ? QString::number(d.file) : SetupComparison::onOff(d.file),
               d.byte == SetupFile::Unnamed ? QString::number(d.console) : SetupComparison::onOff(d.console),
               SetupFile::masterKey(d.byte), false);
}

void SetupCompareDialog::updateWriteButton()
{
    // Write needs a link, no restore running and at least one module or master difference to
    // write.
    const bool something = !m_comparison.modulesToWrite().isEmpty() || !m_comparison.master.isEmpty();
    m_write->setEnabled(m_linked && !m_writing && something);
}
