#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "cabout.h"
#include "ckavrelmodule.h"
#include "cserialcommunication.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDebug>
#include <QEvent>
#include <QLabel>
#include <QScopedValueRollback>
#include <QSerialPortInfo>
#include <QSignalBlocker>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <functional>

namespace {

// Reads the port list again just before the drop-down opens, so an adapter
// plugged in after start-up can be chosen.
class PopupWatcher final : public QObject
{
public:
    PopupWatcher(QObject *parent, std::function<void()> refresh)
        : QObject(parent), m_refresh(std::move(refresh)) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::KeyPress)
            m_refresh();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_refresh;
};

QString lampSheet(const char *name, bool state)
{
    return QStringLiteral("image: url(:/resources/png/%1_%2.png);")
        .arg(QLatin1String(name), state ? QLatin1String("active") : QLatin1String("inactive"));
}

// Only a changed sheet is set: re-polishing a label for an unchanged lamp
// costs the GUI thread a lot while the console floods lamp frames.
void showLamp(QLabel *label, const char *picture, const QString &title, bool state)
{
    const QString sheet = lampSheet(picture, state);
    if (label->styleSheet() != sheet)
        label->setStyleSheet(sheet);
    const QString description = title + (state ? QLatin1String(": on") : QLatin1String(": off"));
    if (label->accessibleDescription() != description) {
        label->setAccessibleName(title);
        label->setAccessibleDescription(description);
    }
}

const QString OnAir1Title = QStringLiteral("On Air 1");
const QString OnAir2Title = QStringLiteral("On Air 2");
const QString CrmMuteTitle = QStringLiteral("CRM Mute");
const QString StudioMuteTitle = QStringLiteral("Studio Mute");

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
{
    ui->setupUi(this);
    setWindowTitle(QStringLiteral("Kavrel Control Center V3.1"));
    setStyleSheet(QStringLiteral(
        "QMainWindow {background-image: url(:/resources/png/KavrelBackgroundEmpty.png);}"));
    ui->tabWidget->setStyleSheet(
        QStringLiteral("background-image: url(:/resources/png/KavrelBackgroundEmpty.png);"));

    refreshPorts();
    ui->comboBox_serial->installEventFilter(new PopupWatcher(this, [this] {
        if (!comm)
            refreshPorts();
    }));

    statusLabel = new QLabel(this);
    ui->statusBar->addWidget(statusLabel);
    showCommunicationStatus(false);

    showLamps();
    m_lampTimer.setSingleShot(true);
    m_lampTimer.setInterval(16);
    connect(&m_lampTimer, &QTimer::timeout, this, [this] {
        if (m_lampsPending) {
            showLamps();
            m_lampTimer.start();
        }
    });

    connect(ui->actionAbout, &QAction::triggered, this, &MainWindow::about);
    connect(ui->actionClose, &QAction::triggered, this, &QWidget::close);
    connect(ui->tabWidget, &QTabWidget::currentChanged, this, &MainWindow::tabChanged);
}

MainWindow::~MainWindow()
{
    // Never leave a receive loop running behind the window: stop it and wait
    // for its thread. quit() is called here because the usual finished() ->
    // quit() hop needs this thread's event loop, which has ended.
    ui->tabWidget->disconnect(this);
    if (CSerialCommunication *worker = link())
        worker->stopReader();
    if (commThread) {
        commThread->quit();
        if (commThread->wait(1000))
            delete commThread; // the worker is gone with the thread's end
    }
    clearTabs();
    delete ui;
}

void MainWindow::refreshPorts()
{
    const QString chosen = ports.value(ui->comboBox_serial->currentIndex()).portName;

    ports.clear();
    const auto infos = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : infos) {
        const QString friendName = info.description().isEmpty()
            ? info.portName()
            : QStringLiteral("%1 (%2)").arg(info.description(), info.portName());
        ports.append({info.systemLocation(), friendName});
    }
    for (const QString &device : std::as_const(m_extraPorts)) {
        const bool listed = std::any_of(ports.cbegin(), ports.cend(),
                                        [&](const PortInfo &p) { return p.portName == device; });
        if (!listed)
            ports.append({device, device});
    }

    const QSignalBlocker blocker(ui->comboBox_serial);
    ui->comboBox_serial->clear();
    int current = ports.isEmpty() ? -1 : 0;
    for (int i = 0; i < ports.size(); ++i) {
        ui->comboBox_serial->addItem(ports.at(i).friendName);
        if (ports.at(i).portName == chosen)
            current = i;
    }
    ui->comboBox_serial->setCurrentIndex(current);
}

void MainWindow::addPort(const QString &device)
{
    if (!m_extraPorts.contains(device))
        m_extraPorts.append(device);
    refreshPorts();
    for (int i = 0; i < ports.size(); ++i) {
        if (ports.at(i).portName == device)
            ui->comboBox_serial->setCurrentIndex(i);
    }
}

CSerialCommunication *MainWindow::link() const
{
    return m_linkLive ? comm.data() : nullptr;
}

void MainWindow::showCommunicationStatus(bool started)
{
    statusLabel->setText(started ? QStringLiteral("Communication: started")
                                 : QStringLiteral("Communication: stopped"));
}

void MainWindow::about()
{
    CAbout dialog(this);
    dialog.exec();
}

void MainWindow::startCommunication()
{
    // The worker reference goes null as the worker dies, a step before its
    // thread is gone; a Start in between would have its new link forgotten
    // by the old thread's commFinished().
    if (comm || commThread)
        return;
    const int i = ui->comboBox_serial->currentIndex();
    if (i < 0 || i >= ports.size()) {
        statusLabel->setText(QStringLiteral("Communication: no serial port to open"));
        return;
    }

    commThread = new QThread;
    comm = new CSerialCommunication(ports.at(i).portName);
    comm->moveToThread(commThread);

    connect(commThread, &QThread::started, comm, &CSerialCommunication::readerThread);
    // Queued ahead of the thread's quit(), so the window stops using the
    // worker before anything can delete it.
    connect(comm, &CSerialCommunication::finished, this, [this] { m_linkLive = false; });
    connect(comm, &CSerialCommunication::finished, commThread, &QThread::quit);
    connect(commThread, &QThread::finished, comm, &QObject::deleteLater);
    connect(comm, &QObject::destroyed, commThread, &QObject::deleteLater);
    connect(commThread, &QObject::destroyed, this, &MainWindow::commFinished);

    connect(comm, &CSerialCommunication::config, this, &MainWindow::kavrelConfig);
    connect(comm, &CSerialCommunication::moduleSetup, this, &MainWindow::kavrelModuleSetup);
    connect(comm, &CSerialCommunication::masterSetup, this, &MainWindow::kavrelMasterSetup);
    connect(comm, &CSerialCommunication::idString, this, &MainWindow::kavrelIdString);
    connect(comm, &CSerialCommunication::onAir1, this, &MainWindow::kavrelOnAir1);
    connect(comm, &CSerialCommunication::onAir2, this, &MainWindow::kavrelOnAir2);
    connect(comm, &CSerialCommunication::crmMute, this, &MainWindow::kavrelCrmMute);
    connect(comm, &CSerialCommunication::studioMute, this, &MainWindow::kavrelStudioMute);
    connect(comm, &CSerialCommunication::start, this, &MainWindow::kavrelStart);
    connect(comm, &CSerialCommunication::stop, this, &MainWindow::kavrelStop);
    connect(comm, &CSerialCommunication::cardInserted, this, &MainWindow::kavrelCardInserted);
    connect(comm, &CSerialCommunication::portError, this, &MainWindow::kavrelPortError);

    m_linkLive = true;
    commThread->start();
    showCommunicationStatus(true);
    enableGuiElements(true);

    comm->requestConfig();
    comm->requestMasterSetup();
    comm->requestIdString();
}

void MainWindow::stopCommunication()
{
    if (CSerialCommunication *worker = link())
        worker->stopReader(); // one that has finished may already be gone
    m_linkLive = false;
    clearTabs();
    ui->lineEdit_version->clear();
    showCommunicationStatus(false);
    enableGuiElements(false);
}

void MainWindow::kavrelPortError(QString message)
{
    showPendingLamps();
    if (!m_linkLive)
        return; // the operator stopped this link already
    stopCommunication();
    statusLabel->setText(QStringLiteral("Communication: error: ") + message);
}

void MainWindow::commFinished()
{
    comm = nullptr;
    commThread = nullptr;
}

void MainWindow::enableGuiElements(bool state)
{
    ui->comboBox_serial->setEnabled(!state);
}

void MainWindow::clearTabs()
{
    // Removing tabs moves the current index; none of that is an operator's choice.
    const QScopedValueRollback<bool> guard(m_rebuildingTabs, true);
    while (ui->tabWidget->count() > 0) {
        QWidget *page = ui->tabWidget->widget(0);
        ui->tabWidget->removeTab(0);
        delete page;
    }
}

void MainWindow::kavrelConfig(QByteArray data)
{
    showPendingLamps();
    {
        const QScopedValueRollback<bool> guard(m_rebuildingTabs, true);
        clearTabs();
        for (int n = 1; n <= 16; ++n) {
            const int type = n - 1 < data.size() ? quint8(data.at(n - 1)) : 0;
            auto *page = new CKavrelModule(this, type, n);
            ui->tabWidget->addTab(page, QStringLiteral("Module %1").arg(n));
            connect(page, &CKavrelModule::moduleSettingsChanged, this, &MainWindow::kavrelSetModuleSetup);
        }
        ui->tabWidget->setCurrentIndex(0);
    }
    tabChanged(ui->tabWidget->currentIndex());
}

void MainWindow::tabChanged(int index)
{
    if (m_rebuildingTabs || m_showingReceivedSetup || index < 0)
        return;
    CSerialCommunication *worker = link();
    if (!worker)
        return;
    qDebug() << "TAB CHANGE: req module: " << index + 1;
    worker->requestModuleSetup(uchar(index + 1));
}

void MainWindow::kavrelModuleSetup(QByteArray data)
{
    showPendingLamps();
    if (data.isEmpty())
        return;
    const int index = quint8(data.at(0)) - 1;
    if (index < 0 || index >= ui->tabWidget->count())
        return;
    auto *page = qobject_cast<CKavrelModule *>(ui->tabWidget->widget(index));
    if (!page)
        return;
    {
        // The console already answered for this module; asking again would
        // only make two tabs take turns.
        const QScopedValueRollback<bool> guard(m_showingReceivedSetup, true);
        ui->tabWidget->setCurrentIndex(index);
    }
    page->setModuleSettings(data);
}

void MainWindow::kavrelSetModuleSetup(int module_nr)
{
    qDebug() << "SET MODULE SETUP" << module_nr;
    auto *page = qobject_cast<CKavrelModule *>(ui->tabWidget->widget(module_nr - 1));
    CSerialCommunication *worker = link();
    if (!worker || !page)
        return;
    worker->setModuleSetup(page->moduleSettings());
}

void MainWindow::kavrelMasterSetup(QByteArray data)
{
    showPendingLamps();
    const auto bit = [&](int i) { return i < data.size() && data.at(i) != 0; };
    // Set quietly: the console's own state is not news to the console.
    const std::pair<QCheckBox *, int> boxes[] = {
        {ui->checkBox_autoCueReset, 0},
        {ui->checkBox_cueToCrm, 1},
        {ui->checkBox_AutoCommunication, 2},
        {ui->checkBox_EnableSetup, 4},
    };
    for (const auto &[box, byte] : boxes) {
        const QSignalBlocker blocker(box);
        box->setChecked(bit(byte));
    }
}

void MainWindow::kavrelSetMasterSetup()
{
    if (CSerialCommunication *worker = link()) {
        worker->setMasterSetup(ui->checkBox_autoCueReset->isChecked(),
                               ui->checkBox_cueToCrm->isChecked(),
                               ui->checkBox_AutoCommunication->isChecked(),
                               ui->checkBox_EnableSetup->isChecked());
    }
}

void MainWindow::kavrelIdString(QByteArray str)
{
    showPendingLamps();
    ui->lineEdit_version->setText(QString::fromLatin1(str));
    // setText() leaves the cursor at the end, which scrolls a long id out of
    // the narrow field from the left.
    ui->lineEdit_version->setCursorPosition(0);
}

void MainWindow::kavrelOnAir1(bool state) { setLamp(OnAir1, state); }
void MainWindow::kavrelOnAir2(bool state) { setLamp(OnAir2, state); }
void MainWindow::kavrelCrmMute(bool state) { setLamp(CrmMute, state); }
void MainWindow::kavrelStudioMute(bool state) { setLamp(StudioMute, state); }

// Every restyle of a lamp decodes its picture again, so under a flood of lamp
// frames the lamps are redrawn at most once per display frame: a change
// shows at once, later ones within the interval wait for the timer. Every
// other notification that changes the screen shows the waiting states first,
// so no change is seen out of order.
void MainWindow::setLamp(int lamp, bool state)
{
    m_lampWanted[lamp] = state;
    if (m_lampTimer.isActive()) {
        m_lampsPending = true;
        return;
    }
    showLamps();
    m_lampTimer.start();
}

void MainWindow::showLamps()
{
    m_lampsPending = false;
    showLamp(ui->label_onair1, "onair1", OnAir1Title, m_lampWanted[OnAir1]);
    showLamp(ui->label_onair2, "onair2", OnAir2Title, m_lampWanted[OnAir2]);
    showLamp(ui->label_crmmute, "crmmute", CrmMuteTitle, m_lampWanted[CrmMute]);
    showLamp(ui->label_studiomute, "studiomute", StudioMuteTitle, m_lampWanted[StudioMute]);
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

void MainWindow::on_pushButton_timerStart_clicked()
{
    if (CSerialCommunication *worker = link())
        worker->timerStart();
}

void MainWindow::on_pushButton_timerStop_clicked()
{
    if (CSerialCommunication *worker = link())
        worker->timerStop();
}

void MainWindow::on_pushButton_timerReset_clicked()
{
    if (CSerialCommunication *worker = link())
        worker->timerReset();
}

void MainWindow::on_pushButton_saveInternal_clicked()
{
    if (CSerialCommunication *worker = link())
        worker->saveInternal();
}

void MainWindow::on_pushButton_saveChipcard_clicked()
{
    if (CSerialCommunication *worker = link())
        worker->saveToChipCard();
}

void MainWindow::on_checkBox_autoCueReset_toggled(bool) { kavrelSetMasterSetup(); }
void MainWindow::on_checkBox_cueToCrm_toggled(bool) { kavrelSetMasterSetup(); }
void MainWindow::on_checkBox_AutoCommunication_toggled(bool) { kavrelSetMasterSetup(); }
void MainWindow::on_checkBox_EnableSetup_toggled(bool) { kavrelSetMasterSetup(); }
