#pragma once

#include "consolesession.h"
#include "lampview.h"
#include "mastersettings.h"
#include "outputhub.h"

#include <QByteArray>
#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <array>
#include <optional>
#include <vector>

namespace Ui {
class MainWindow;
}
class CKavrelModule;
class ElidingLabel;
class QCheckBox;
class EventLog;
class EventLogWindow;
class LampAnnouncer;
class QLabel;
class SearchDialog;
class ServerSignIn;
class SetupActions;
class StationWindow;

// The only top-level window: a view of the console session. Port choice,
// link start and stop, the console's live state, the module tabs, the
// master settings and the command buttons.
class MainWindow final : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // Adds a target (a device the system does not list, a by-id path, a
    // serial server's tcp:// or rfc2217:// address) to the port list,
    // remembers it and selects it. False, with the reason, if it is not one.
    bool addPort(const QString &target, QString *error = nullptr);
    // The reconnect choice for this run only, not remembered.
    void setReconnectForThisRun(bool on);
    // A console server's token for this run (KAVREL_TOKEN, --token-file),
    // in place of the keyring's, for the server the port box has chosen
    // now (call it after addPort()) and for no other.
    void setServerToken(const QByteArray &token);
    // Authorities trusted for kavrels:// besides the system's (--ca-file).
    void setServerCaCertificates(const QList<QSslCertificate> &certificates);

    ConsoleSession &session() { return m_session; }
    // The outputs run from the window's session (View > Outputs).
    OutputHub &outputs() { return m_outputs; }

    // Records the session into log, which must outlive the window, and
    // opens it from View > Event Log.
    void setEventLog(EventLog *log);
    EventLog *eventLog() const { return m_eventLog; }
    // Selects target in the port list, adding it when it is not listed.
    // False while a link runs: the running link's port stays chosen.
    bool selectPort(const QString &target);

public slots:
    void about();
    // Searches the system's ports and the remembered ones.
    void openSearch();
    // Searches only these.
    void openSearch(const QStringList &targets);
    void openEventLog();
    // View > Station: every console on the station's MQTT broker.
    void openStation();
    void startCommunication();
    void stopCommunication();

private slots:
    void kavrelConfig(QByteArray data);
    void kavrelModuleSetup(QByteArray data);
    void kavrelMasterSetup(QByteArray data);
    void kavrelIdString(QByteArray str);
    void kavrelOnAir1(bool state);
    void kavrelOnAir2(bool state);
    void kavrelCrmMute(bool state);
    void kavrelStudioMute(bool state);
    void kavrelStart(uchar channel);
    void kavrelStop(uchar channel);
    void kavrelCardInserted(bool state);
    void kavrelSetModuleSetup(int module_nr);
    void kavrelSetMasterSetup();
    void commFinished();
    void on_pushButton_stop_clicked();
    void on_pushButton_start_clicked();
    void on_pushButton_timerStart_clicked();
    void on_pushButton_timerStop_clicked();
    void on_pushButton_timerReset_clicked();
    void on_pushButton_saveInternal_clicked();
    void on_pushButton_saveChipcard_clicked();
    void on_checkBox_autoCueReset_toggled(bool checked);
    void on_checkBox_cueToCrm_toggled(bool checked);
    void on_checkBox_AutoCommunication_toggled(bool checked);
    void on_checkBox_EnableSetup_toggled(bool checked);
    void tabChanged(int index);
    void enableGuiElements(bool state);

protected:
    // Unsaved changes to the open setup are asked about first.
    void closeEvent(QCloseEvent *event) override;

private:
    struct PortInfo
    {
        QString target;     // what is opened: a device path or a network target
        QString friendName; // what the operator sees
    };

    void showCommunicationStatus(bool started);
    void showStatus();
    void sessionStateChanged(ConsoleSession::State state);
    void showNotification(const Notification &n);
    void refreshPorts();
    void promptForPort();
    QString chosenTarget() const;
    void clearTabs();
    CKavrelModule *page(int moduleNumber) const;
    std::array<QCheckBox *, MasterSettings::Count> masterBoxes() const;
    void updateEnabled();
    void updateTitle();
    void setLamp(int lamp, std::optional<bool> state);
    void showLamps();
    void showPendingLamps();
    void setUpTools();
    void wrapFormInScrollArea();
    void labelButtons();
    void showNothingKnown();
    void setUpServerSignIn();
    void startOnServer(const LinkTarget &target);
    void startLink();
    CKavrelModule *addPage(int moduleNumber, int type);
    // The setup open without a link (mainwindowsetup.cpp).
    void setUpSetupFile();
    void setupFileReplaced();
    void showSetupFile();
    void leaveSetupFile();
    void masterBoxClicked();
    bool watchOnly() const;
    void showConsoleValues();
    void attachFromStation(const QString &console, const QString &address);

    Ui::MainWindow *ui;
    ConsoleSession m_session;
    OutputHub m_outputs;   // after the session: ends before it
    ElidingLabel *statusLabel = nullptr;
    QList<PortInfo> ports;

    QStringList m_extraPorts;     // given with --port this run; remembered ones come from the settings
    bool m_reconnectRemembered = true;
    bool m_rebuildingTabs = false;
    bool m_showingReceivedSetup = false;
    bool m_showingFile = false;         // the pages show the open setup, not a console
    std::vector<LampView> m_lamps;      // in ConsoleSnapshot::Lamp order
    std::array<std::optional<bool>, ConsoleSnapshot::LampCount> m_lampWanted{};
    bool m_lampsPending = false;        // a wanted state is not shown yet
    QTimer m_lampTimer;
    LampAnnouncer *m_announcer = nullptr;
    SetupActions *m_setupActions = nullptr; // File menu: Open Setup, Save Setup

    EventLog *m_eventLog = nullptr;
    QPointer<EventLogWindow> m_eventLogWindow;
    QPointer<SearchDialog> m_searchDialog;
    ServerSignIn *m_signIn = nullptr;
    QPointer<StationWindow> m_stationWindow;
};
