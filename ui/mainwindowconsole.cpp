// The window's side of the console: notifications shown, module tabs,
// master settings and the command buttons.

#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "ckavrelmodule.h"
#include "elidedtext.h"
#include "lampannouncer.h"
#include "ownpalette.h"
#include "setupactions.h"
#include "setupdocument.h"

#include "consolecommand.h"

#include <QCheckBox>
#include <QDebug>
#include <QScopedValueRollback>
#include <QSignalBlocker>
#include <QStatusBar>

void MainWindow::showNotification(const Notification &n)
{
    switch (n.kind) {
    case NotificationKind::Config: kavrelConfig(n.data); break;
    case NotificationKind::ModuleSetup: kavrelModuleSetup(n.data); break;
    case NotificationKind::MasterSetup: kavrelMasterSetup(n.data); break;
    case NotificationKind::IdString: kavrelIdString(n.data); break;
    case NotificationKind::OnAir1: kavrelOnAir1(n.state); break;
    case NotificationKind::OnAir2: kavrelOnAir2(n.state); break;
    case NotificationKind::CrmMute: kavrelCrmMute(n.state); break;
    case NotificationKind::StudioMute: kavrelStudioMute(n.state); break;
    case NotificationKind::ChannelStart: kavrelStart(n.channel); break;
    case NotificationKind::ChannelStop: kavrelStop(n.channel); break;
    case NotificationKind::CardInserted: kavrelCardInserted(n.state); break;
    case NotificationKind::TelcoConnect:
    case NotificationKind::TelcoRing:
    case NotificationKind::TelcoCue:
    case NotificationKind::TelcoMute:
    case NotificationKind::CueByMicRemote:
    case NotificationKind::DirectorTelcoOnConnect:
    case NotificationKind::DirectorTelcoMute:
    case NotificationKind::DirectorTelcoTalkback:
    case NotificationKind::DirectorTalkback:
    case NotificationKind::TelcoConnectAny:
    case NotificationKind::ChannelAny:
        break; // nothing on screen
    }
}

// The master settings' boxes, in the order of their table.
std::array<QCheckBox *, MasterSettings::Count> MainWindow::masterBoxes() const
{
    return {ui->checkBox_autoCueReset, ui->checkBox_cueToCrm, ui->checkBox_AutoCommunication,
            ui->checkBox_EnableSetup};
}

CKavrelModule *MainWindow::page(int moduleNumber) const
{
    return qobject_cast<CKavrelModule *>(ui->tabWidget->widget(moduleNumber - 1));
}

void MainWindow::clearTabs()
{
    // Removing tabs moves the current index; none of that is an operator's choice.
    const QScopedValueRollback<bool> guard(m_rebuildingTabs, true);
    while (ui->tabWidget->count() > 0) {
        QWidget *old = ui->tabWidget->widget(0);
        ui->tabWidget->removeTab(0);
        delete old;
    }
}

// A page may only send what it was told: until its module's setup has
// arrived during this link it still holds zeros (or an older link's
// values), and a click would write them all to the console.
void MainWindow::updateEnabled()
{
    const bool open = m_session.state() == ConsoleSession::State::Opening || m_session.isLinked();
    const ConsoleSnapshot &known = m_session.snapshot();
    for (int n = 1; n <= ui->tabWidget->count(); ++n)
        if (CKavrelModule *p = page(n))
            p->setEnabled(m_showingFile || (open && known.options(n).has_value() && !watchOnly()));
    const bool master = m_showingFile || (open && known.master.has_value() && !watchOnly());
    for (QCheckBox *box : masterBoxes())
        box->setEnabled(master);
    for (QWidget *button : {static_cast<QWidget *>(ui->pushButton_timerStart), static_cast<QWidget *>(ui->pushButton_timerStop),
                            static_cast<QWidget *>(ui->pushButton_timerReset), static_cast<QWidget *>(ui->pushButton_saveInternal),
                            static_cast<QWidget *>(ui->pushButton_saveChipcard)})
        button->setEnabled(open && !watchOnly());
}

// Signed in to a console server to watch: the controls show the console
// and take no clicks.
bool MainWindow::watchOnly() const
{
    return m_session.viaServer() && m_session.serverRole() == CommandTable::roleName(CommandRole::Watch);
}

// What the console last reported, over whatever a click put in the boxes:
// after a refusal or a write that could not be sent.
void MainWindow::showConsoleValues()
{
    if (m_showingFile)
        return;
    for (const Notification &n : m_session.snapshot().replay()) {
        if (n.kind == NotificationKind::ModuleSetup && !n.data.isEmpty()) {
            if (CKavrelModule *p = page(quint8(n.data.at(0))))
                p->setModuleSettings(n.data);
        } else if (n.kind == NotificationKind::MasterSetup) {
            kavrelMasterSetup(n.data);
        }
    }
}

void MainWindow::kavrelConfig(QByteArray data)
{
    showPendingLamps();
    {
        const QScopedValueRollback<bool> guard(m_rebuildingTabs, true);
        for (int n = 1; n <= Protocol::ModuleCount; ++n) {
            const int type = n - 1 < data.size() ? quint8(data.at(n - 1)) : 0;
            // Pages are built once per link and re-typed in place: building
            // every page is the costly part of a configuration report, and a
            // console may send hundreds of reports a second.
            if (CKavrelModule *existing = page(n)) {
                existing->setModuleType(type);
                continue;
            }
            addPage(n, type);
        }
        // Every configuration report shows module 1 and asks for it. A
        // whole-console read asks for every module itself: the operator's
        // tab stays, and no request of the window's joins the read's.
        if (!m_setupActions->isBusy())
            ui->tabWidget->setCurrentIndex(0);
    }
    updateEnabled();
    if (!m_setupActions->isBusy())
        tabChanged(ui->tabWidget->currentIndex());
}

CKavrelModule *MainWindow::addPage(int moduleNumber, int type)
{
    // Made without a parent, so its style is worked out once, when the tab
    // widget takes it, rather than again on reparenting.
    auto *fresh = new CKavrelModule(nullptr, type, moduleNumber);
    connect(fresh, &CKavrelModule::moduleSettingsChanged, this, &MainWindow::kavrelSetModuleSetup);
    ui->tabWidget->addTab(fresh, tr("Module %1").arg(moduleNumber));
    takeWindowPalette(fresh);
    return fresh;
}

void MainWindow::tabChanged(int index)
{
    if (m_rebuildingTabs || m_showingReceivedSetup || index < 0)
        return;
    if (m_session.state() != ConsoleSession::State::Opening && !m_session.isLinked())
        return;
    qDebug() << "TAB CHANGE: req module: " << index + 1;
    m_session.requestModuleSetup(index + 1);
}

void MainWindow::kavrelModuleSetup(QByteArray data)
{
    showPendingLamps();
    if (data.isEmpty())
        return;
    const int number = quint8(data.at(0));
    CKavrelModule *target = number >= 1 ? page(number) : nullptr;
    if (!target)
        return;
    // Answers to a whole-console read fill their pages where they are.
    if (!m_setupActions->isBusy()) {
        // The console already answered for this module; asking again would
        // only make two tabs take turns.
        const QScopedValueRollback<bool> guard(m_showingReceivedSetup, true);
        ui->tabWidget->setCurrentIndex(number - 1);
    }
    target->setModuleSettings(data);
    target->setEnabled(m_session.snapshot().options(number).has_value() && !watchOnly());
}

void MainWindow::kavrelSetModuleSetup(int module_nr)
{
    qDebug() << "SET MODULE SETUP" << module_nr;
    CKavrelModule *source = page(module_nr);
    // Without a link a click changes the open setup, nothing else.
    if (source && m_showingFile) {
        m_setupActions->document().setOptions(module_nr, source->optionBytes());
        return;
    }
    if (!source || !m_session.snapshot().options(module_nr))
        return;
    if (!m_session.setModuleSetup(source->moduleRecord()))
        showConsoleValues();
}

void MainWindow::kavrelMasterSetup(QByteArray data)
{
    showPendingLamps();
    const auto bit = [&](int i) { return i < data.size() && data.at(i) != 0; };
    // Set quietly: the console's own state is not news to the console.
    const std::array<QCheckBox *, MasterSettings::Count> boxes = masterBoxes();
    for (int i = 0; i < MasterSettings::Count; ++i) {
        const QSignalBlocker blocker(boxes[i]);
        boxes[i]->setChecked(bit(MasterSettings::Table[i].byte));
        boxes[i]->setToolTip(QString());
        boxes[i]->setAccessibleDescription(QString());
    }
    updateEnabled();
}

// While the link is down nothing of the ended link is shown as if it were
// still so: no ticks, no id. The pages and boxes stay, disabled, marked as
// not known until the console reports again.
void MainWindow::showNothingKnown()
{
    const QString notKnown = tr("Not known: no link to the console");
    for (QCheckBox *box : {ui->checkBox_autoCueReset, ui->checkBox_cueToCrm, ui->checkBox_AutoCommunication,
                           ui->checkBox_EnableSetup}) {
        const QSignalBlocker blocker(box);
        box->setChecked(false);
        box->setToolTip(notKnown);
        box->setAccessibleDescription(notKnown);
    }
    for (int n = 1; n <= ui->tabWidget->count(); ++n)
        if (CKavrelModule *p = page(n))
            p->showNotKnown();
    ElidedText::showInField(ui->lineEdit_version, QString());
}

void MainWindow::kavrelSetMasterSetup()
{
    // The open setup takes its clicks in masterBoxClicked().
    if (m_showingFile || !m_session.snapshot().master)
        return;
    if (!m_session.setMasterSetup(ui->checkBox_autoCueReset->isChecked(), ui->checkBox_cueToCrm->isChecked(),
                                  ui->checkBox_AutoCommunication->isChecked(), ui->checkBox_EnableSetup->isChecked()))
        showConsoleValues();
}

void MainWindow::kavrelIdString(QByteArray str)
{
    showPendingLamps();
    // A long id is elided in the middle; the tool tip holds all of it.
    ElidedText::showInField(ui->lineEdit_version, QString::fromLatin1(str));
    updateTitle();
}

void MainWindow::kavrelOnAir1(bool state) { setLamp(ConsoleSnapshot::OnAir1, state); }
void MainWindow::kavrelOnAir2(bool state) { setLamp(ConsoleSnapshot::OnAir2, state); }
void MainWindow::kavrelCrmMute(bool state) { setLamp(ConsoleSnapshot::CrmMute, state); }
void MainWindow::kavrelStudioMute(bool state) { setLamp(ConsoleSnapshot::StudioMute, state); }

// Under a flood of lamp frames the lamps are redrawn at most once per
// display frame: a change shows at once, later ones within the interval
// wait for the timer. Every other notification that changes the screen
// shows the waiting states first, so no change is seen out of order.
void MainWindow::setLamp(int lamp, std::optional<bool> state)
{
    m_lampWanted[lamp] = state;
    if (m_lampTimer.isActive()) {
        m_lampsPending = true;
        return;
    }
    showLamps();
    m_lampTimer.start();
}

// An unknown lamp says why: the link runs and the console has not
// reported it yet, or there is no link. A reported change is announced.
void MainWindow::showLamps()
{
    m_lampsPending = false;
    const LampView::Unknown why = m_session.isLinked() ? LampView::Unknown::NotReported : LampView::Unknown::NoLink;
    for (size_t i = 0; i < m_lamps.size(); ++i) {
        const std::optional<bool> before = m_lamps[i].shown();
        m_lamps[i].show(m_lampWanted[i], why);
        if (m_lampWanted[i] && before != m_lampWanted[i])
            m_announcer->announce(int(i), m_lamps[i].stateText());
    }
}

void MainWindow::showPendingLamps()
{
    if (m_lampsPending)
        showLamps();
}

void MainWindow::kavrelStart(uchar channel) { qDebug() << "Start: " << uint(channel); }
void MainWindow::kavrelStop(uchar channel) { qDebug() << "Stop: " << uint(channel); }

void MainWindow::kavrelCardInserted(bool state)
{
    Q_UNUSED(state); // nothing on screen shows the chip card
}

void MainWindow::on_pushButton_stop_clicked() { stopCommunication(); }
void MainWindow::on_pushButton_start_clicked() { startCommunication(); }

namespace {

void confirm(QStatusBar *bar, bool sent, const QString &what)
{
    if (sent)
        bar->showMessage(MainWindow::tr("Sent: %1").arg(what), 3000);
}

} // namespace

void MainWindow::on_pushButton_timerStart_clicked()
{
    confirm(ui->statusBar, m_session.timerStart(), tr("Timer Start"));
}

void MainWindow::on_pushButton_timerStop_clicked() { confirm(ui->statusBar, m_session.timerStop(), tr("Timer Stop")); }

void MainWindow::on_pushButton_timerReset_clicked()
{
    confirm(ui->statusBar, m_session.timerReset(), tr("Timer Reset"));
}

void MainWindow::on_pushButton_saveInternal_clicked()
{
    confirm(ui->statusBar, m_session.saveInternal(), tr("Save Internal"));
}

void MainWindow::on_pushButton_saveChipcard_clicked()
{
    // The console's own word on the card goes with the confirmation.
    const bool sent = m_session.saveToChipCard();
    if (sent && m_session.snapshot().lamps[ConsoleSnapshot::Card] == false)
        ui->statusBar->showMessage(tr("Sent: Save to ChipCard, but the console reports no card"), 5000);
    else
        confirm(ui->statusBar, sent, tr("Save to ChipCard"));
}

void MainWindow::on_checkBox_autoCueReset_toggled(bool) { kavrelSetMasterSetup(); }
void MainWindow::on_checkBox_cueToCrm_toggled(bool) { kavrelSetMasterSetup(); }
void MainWindow::on_checkBox_AutoCommunication_toggled(bool) { kavrelSetMasterSetup(); }
void MainWindow::on_checkBox_EnableSetup_toggled(bool) { kavrelSetMasterSetup(); }
