#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "addportdialog.h"
#include "cabout.h"
#include "elidedtext.h"
#include "kavrelversion.h"
#include "lampannouncer.h"
#include "linktarget.h"
#include "outputswindow.h"
#include "ownpalette.h"
#include "setupactions.h"
#include "setupdocument.h"
#include "targethistory.h"

#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QMenuBar>
#include <QScreen>
#include <QScrollArea>
#include <QSerialPortInfo>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QToolButton>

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

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
{
    ui->setupUi(this);
    useOwnLightPalette(this);
    setWindowTitle(QStringLiteral(KAVREL_PRODUCT_TITLE));
    setStyleSheet(QStringLiteral(
        "QMainWindow {background-image: url(:/resources/png/KavrelBackgroundEmpty.png);}"));
    ui->tabWidget->setStyleSheet(
        QStringLiteral("background-image: url(:/resources/png/KavrelBackgroundEmpty.png);"));
    wrapFormInScrollArea();

    LampAnnouncer::installAccessibility();
    m_announcer = new LampAnnouncer(this);
    m_lamps.emplace_back(ui->label_onair1, QStringLiteral("onair1"), tr("On Air 1"));
    m_lamps.emplace_back(ui->label_onair2, QStringLiteral("onair2"), tr("On Air 2"));
    m_lamps.emplace_back(ui->label_crmmute, QStringLiteral("crmmute"), tr("CRM Mute"));
    m_lamps.emplace_back(ui->label_studiomute, QStringLiteral("studiomute"), tr("Studio Mute"));
    showLamps();
    labelButtons(); // the lamps are Tab stops from here on
    m_lampTimer.setSingleShot(true);
    m_lampTimer.setInterval(16);
    connect(&m_lampTimer, &QTimer::timeout, this, [this] {
        if (m_lampsPending) {
            showLamps();
            m_lampTimer.start();
        }
    });

    m_reconnectRemembered = TargetHistory::reconnect();
    ui->actionReconnect->setChecked(m_reconnectRemembered);
    m_session.setReconnect(m_reconnectRemembered);
    connect(ui->actionReconnect, &QAction::toggled, this, [this](bool on) {
        m_session.setReconnect(on);
        TargetHistory::setReconnect(on);
    });
    connect(ui->actionAddPort, &QAction::triggered, this, &MainWindow::promptForPort);

    refreshPorts();
    const QString last = TargetHistory::lastTarget();
    for (int i = 0; i < ports.size(); ++i)
        if (ports.at(i).target == last)
            ui->comboBox_serial->setCurrentIndex(i);
    ui->comboBox_serial->installEventFilter(new PopupWatcher(this, [this] {
        if (!m_session.hasLink())
            refreshPorts();
    }));

    // Port names come from the command line and the system: never markup.
    statusLabel = new ElidingLabel(this);
    takeWindowPalette(statusLabel);
    ui->statusBar->addWidget(statusLabel, 1);
    ElidedText::elideMessages(ui->statusBar);
    ui->statusBar->addPermanentWidget(m_announcer);
    showCommunicationStatus(false);

    connect(&m_session, &ConsoleSession::stateChanged, this, &MainWindow::sessionStateChanged);
    connect(&m_session, &ConsoleSession::notification, this, &MainWindow::showNotification);
    connect(&m_session, &ConsoleSession::silenceChanged, this, &MainWindow::showStatus);

    m_outputs.attach(&m_session);
    OutputsWindow::install(this, ui->actionOutputs, &m_outputs);

    connect(ui->actionAbout, &QAction::triggered, this, &MainWindow::about);
    connect(ui->actionClose, &QAction::triggered, this, &QWidget::close);
    connect(ui->tabWidget, &QTabWidget::currentChanged, this, &MainWindow::tabChanged);
    // The tab bar's scroll arrows would take a Tab stop of their own between
    // the tabs and the page; the arrow keys move along the tabs anyway.
    for (QToolButton *arrow : ui->tabWidget->findChildren<QToolButton *>())
        arrow->setFocusPolicy(Qt::NoFocus);
    setUpTools();
    setUpServerSignIn();
    updateEnabled();

    m_setupActions = new SetupActions(this, m_session, ui->actionOpen, ui->actionSave);
    setUpSetupFile();
}

MainWindow::~MainWindow()
{
    ui->tabWidget->disconnect(this);
    m_session.disconnect(this);
    m_session.stop();
    clearTabs();
    delete ui;
}

void MainWindow::refreshPorts()
{
    const QString chosen = chosenTarget();

    ports.clear();
    const auto infos = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : infos) {
        const QString friendName = info.description().isEmpty()
            ? info.portName()
            : QStringLiteral("%1 (%2)").arg(info.description(), info.portName());
        ports.append({info.systemLocation(), friendName});
    }
    QStringList more = TargetHistory::targets();
    for (const QString &target : std::as_const(m_extraPorts))
        if (!more.contains(target))
            more.append(target);
    for (const QString &target : std::as_const(more)) {
        const bool listed = std::any_of(ports.cbegin(), ports.cend(),
                                        [&](const PortInfo &p) { return p.target == target; });
        if (!listed)
            ports.append({target, target});
    }

    const QSignalBlocker blocker(ui->comboBox_serial);
    ui->comboBox_serial->clear();
    int current = ports.isEmpty() ? -1 : 0;
    for (int i = 0; i < ports.size(); ++i) {
        ui->comboBox_serial->addItem(ports.at(i).friendName);
        ui->comboBox_serial->setItemData(i, ports.at(i).target, Qt::ToolTipRole);
        if (ports.at(i).target == chosen)
            current = i;
    }
    ui->comboBox_serial->setCurrentIndex(current);
}

bool MainWindow::addPort(const QString &target, QString *error)
{
    const std::optional<LinkTarget> parsed = LinkTarget::parse(target, error);
    if (!parsed)
        return false;
    const QString text = parsed->text();
    if (!m_extraPorts.contains(text))
        m_extraPorts.append(text);
    TargetHistory::remember(text);
    refreshPorts();
    // The port box shows the running link's port for as long as it runs.
    if (m_session.hasLink())
        return true;
    for (int i = 0; i < ports.size(); ++i)
        if (ports.at(i).target == text)
            ui->comboBox_serial->setCurrentIndex(i);
    return true;
}

void MainWindow::promptForPort()
{
    AddPortDialog dialog([this](const QString &text, QString *error) { return addPort(text, error); }, this);
    dialog.exec();
}

void MainWindow::setReconnectForThisRun(bool on)
{
    const QSignalBlocker blocker(ui->actionReconnect);
    ui->actionReconnect->setChecked(on);
    m_session.setReconnect(on);
}

QString MainWindow::chosenTarget() const
{
    return ports.value(ui->comboBox_serial->currentIndex()).target;
}

void MainWindow::showCommunicationStatus(bool started)
{
    if (m_showingFile) {
        showStatus(); // the open setup, not a link that never was
        return;
    }
    statusLabel->showText(started ? tr("Communication: started") : tr("Communication: stopped"));
}

void MainWindow::showStatus()
{
    if (m_showingFile) {
        statusLabel->showText(tr("%1 (no console)").arg(m_setupActions->document().name()));
        return;
    }
    statusLabel->showText(m_session.statusText());
}

void MainWindow::about()
{
    CAbout dialog(this);
    dialog.exec();
}

void MainWindow::startCommunication()
{
    if (m_session.hasLink())
        return;
    m_setupActions->beforeLink([this] { startLink(); });
}

void MainWindow::startLink()
{
    if (m_session.hasLink())
        return;
    const QString target = chosenTarget();
    if (target.isEmpty()) {
        statusLabel->showText(tr("Communication: no serial port to open"));
        return;
    }
    TargetHistory::setLastTarget(target);
    const std::optional<LinkTarget> parsed = LinkTarget::parse(target);
    if (parsed && parsed->isServer()) {
        startOnServer(*parsed);
        return;
    }
    m_session.start(target);
}

void MainWindow::stopCommunication()
{
    if (m_session.hasLink()) {
        m_session.stop(); // reports Idle, which ends in commFinished()
        return;
    }
    commFinished();
    showCommunicationStatus(false);
}

void MainWindow::sessionStateChanged(ConsoleSession::State state)
{
    switch (state) {
    case ConsoleSession::State::Idle:
        commFinished();
        return;
    case ConsoleSession::State::Opening:
        // The window shows the console from now on; the setup stays open.
        if (m_showingFile)
            leaveSetupFile();
        break;
    case ConsoleSession::State::Reconnecting:
        // Nothing may look live while it is not.
        m_lampWanted.fill(std::nullopt);
        showLamps();
        showNothingKnown();
        break;
    case ConsoleSession::State::Linked:
        showLamps(); // unknown lamps now wait for the console's report
        if (watchOnly())
            ui->statusBar->showMessage(tr("Watch only: the server lets this window watch the console, not change it"),
                                       30000);
        break;
    }
    showStatus();
    enableGuiElements(true);
    updateEnabled();
    updateTitle();
}

void MainWindow::commFinished()
{
    clearTabs();
    ElidedText::showInField(ui->lineEdit_version, QString());
    // Without a link the open setup is what the pages show.
    m_showingFile = false;
    if (m_setupActions && m_setupActions->document().isOpen())
        showSetupFile();
    m_lampWanted.fill(std::nullopt);
    showLamps();
    showStatus();
    enableGuiElements(false);
    updateEnabled();
    updateTitle();
}

void MainWindow::enableGuiElements(bool state)
{
    ui->comboBox_serial->setEnabled(!state);
}

void MainWindow::updateTitle()
{
    QString title = QStringLiteral(KAVREL_PRODUCT_TITLE);
    if (m_session.isLinked()) {
        const std::optional<QByteArray> &id = m_session.snapshot().idText;
        title += QStringLiteral(" - ");
        if (!m_session.attachedTo().isEmpty())
            title += m_session.attachedTo();
        else if (id && !id->isEmpty())
            title += QString::fromLatin1(*id) + QStringLiteral(" (%1)").arg(m_session.targetName());
        else
            title += m_session.targetName();
    }
    // The open setup: the changed mark goes where Qt puts it.
    const bool setupOpen = m_setupActions && m_setupActions->document().isOpen();
    if (setupOpen) {
        const QString name = m_setupActions->document().name();
        title += QStringLiteral(" - ")
            + (m_showingFile ? tr("%1 (no console)").arg(name) : tr("setup %1").arg(name)) + QStringLiteral("[*]");
    }
    setWindowTitle(title);
    setWindowModified(setupOpen && m_setupActions->document().isModified());
}

// The form keeps its fixed rectangles; on a screen smaller than the form
// (a laptop, or a scaled desktop) it scrolls instead of being cut off.
void MainWindow::wrapFormInScrollArea()
{
    const QSize whole = size();
    QWidget *form = takeCentralWidget();
    const QRect used = form->childrenRect();
    form->setFixedSize(whole.width(), used.bottom() + 1 + used.top());
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("scrollArea_form"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(false);
    scroll->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Only a frame around the form: no Tab stop of its own (the scroll bars
    // follow the focus).
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidget(form);
    takeWindowPalette(scroll); // its scroll bars too
    // The metal is the window's own ground: nothing in between paints over
    // it. Set after setWidget(), which turns the form's filling on. (A style
    // sheet would do it too, but its colours would reach every child.)
    scroll->viewport()->setAutoFillBackground(false);
    form->setAutoFillBackground(false);
    setCentralWidget(scroll);

    // No larger than the form wants: a maximised window would only show
    // more metal.
    setMinimumSize(320, 240);
    // The first version's 773 x 593 when that holds it all.
    const QSize full = whole.expandedTo(QSize(form->width(), form->height() + menuBar()->sizeHint().height()
                                                                 + statusBar()->sizeHint().height()));
    setMaximumSize(full);
    QSize room = full;
    if (const QScreen *s = screen())
        room = room.boundedTo(s->availableGeometry().size());
    resize(room);
}
