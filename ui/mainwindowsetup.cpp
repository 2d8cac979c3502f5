// The window's side of a setup open without a link: the pages and the
// master boxes show the setup's bytes and take the operator's clicks into
// it; closing asks about changes that are not saved.

#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "ckavrelmodule.h"
#include "elidedtext.h"
#include "keptbytebox.h"
#include "offlinesetup.h"
#include "setupactions.h"
#include "setupdocument.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QScopedValueRollback>

void MainWindow::setUpSetupFile()
{
    SetupDocument &document = m_setupActions->document();
    connect(&document, &SetupDocument::replaced, this, &MainWindow::setupFileReplaced);
    connect(&document, &SetupDocument::modifiedChanged, this, &MainWindow::updateTitle);
    // stateChanged(), not toggled(): a partly checked box is checked
    // already, and a click from there toggles nothing; not clicked() either,
    // as a screen reader's toggle action changes the box without a click.
    // Boxes set from a setup or the console block their signals.
    for (QCheckBox *box : masterBoxes())
        connect(box, &QCheckBox::stateChanged, this, &MainWindow::masterBoxClicked);
}

void MainWindow::setupFileReplaced()
{
    // While linked the window shows the console; only the title tells.
    if (m_session.hasLink()) {
        updateTitle();
        return;
    }
    if (m_setupActions->document().isOpen()) {
        showSetupFile();
        return;
    }
    leaveSetupFile();
    updateEnabled();
    updateTitle();
    showStatus();
}

void MainWindow::showSetupFile()
{
    const SetupFile &setup = m_setupActions->document().setup();
    m_showingFile = true;
    {
        const QScopedValueRollback<bool> guard(m_rebuildingTabs, true);
        for (int n = 1; n <= Protocol::ModuleCount; ++n) {
            CKavrelModule *p = page(n);
            if (!p)
                p = addPage(n, setup.type(n));
            p->setModuleType(setup.type(n));
            p->setOptionBytes(setup.options(n));
        }
    }
    const std::array<QCheckBox *, MasterSettings::Count> boxes = masterBoxes();
    for (int i = 0; i < MasterSettings::Count; ++i)
        KeptByteBox::show(boxes[i], setup.master[MasterSettings::Table[i].byte]);
    // The id text is kept as the file holds it; the field only shows it.
    ElidedText::showInField(ui->lineEdit_version, QString::fromLatin1(setup.idText));
    updateEnabled();
    updateTitle();
    showStatus();
}

void MainWindow::leaveSetupFile()
{
    m_showingFile = false;
    clearTabs();
    for (QCheckBox *box : masterBoxes())
        KeptByteBox::show(box, 0);
    ElidedText::showInField(ui->lineEdit_version, QString());
}

void MainWindow::masterBoxClicked()
{
    if (!m_showingFile)
        return;
    SetupDocument &document = m_setupActions->document();
    SetupFile::Master master = document.setup().master;
    const std::array<QCheckBox *, MasterSettings::Count> boxes = masterBoxes();
    for (int i = 0; i < MasterSettings::Count; ++i) {
        quint8 &byte = master[MasterSettings::Table[i].byte];
        byte = KeptByteBox::byte(boxes[i], byte);
        KeptByteBox::settleClicked(boxes[i]);
    }
    document.setMaster(master);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (m_setupActions && m_setupActions->document().isModified()) {
        event->ignore();
        m_setupActions->offline().askToKeep([this] { close(); });
        return;
    }
    QMainWindow::closeEvent(event);
}
