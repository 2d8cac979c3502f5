#pragma once

#include <QByteArray>
#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QString>

#include <QTimer>

#include <array>

namespace Ui {
class MainWindow;
}
class CSerialCommunication;
class QLabel;
class QThread;

// The only top-level window: port choice, link start and stop, the console's
// live state, the module tabs, the master settings and the command buttons.
class MainWindow final : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // Adds a device the enumerator does not list (a pseudo-terminal, a
    // /dev/serial/by-id path) to the port list and selects it.
    void addPort(const QString &device);

public slots:
    void about();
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

    void kavrelPortError(QString message);

private:
    struct PortInfo
    {
        QString portName;   // what is opened: the system location
        QString friendName; // what the operator sees
    };

    void showCommunicationStatus(bool started);
    void refreshPorts();
    void clearTabs();
    void setLamp(int lamp, bool state);
    void showLamps();
    void showPendingLamps();
    // The worker while its link is live; null once it is stopping or ended,
    // so nothing is handed to a worker that may already be gone.
    CSerialCommunication *link() const;

    Ui::MainWindow *ui;
    QThread *commThread = nullptr;
    QPointer<CSerialCommunication> comm;
    QLabel *statusLabel = nullptr;
    QList<PortInfo> ports;

    QStringList m_extraPorts;     // added with addPort(); the enumerator may not list them
    bool m_linkLive = false;      // false from Stop or the worker's finished() on
    bool m_rebuildingTabs = false;
    bool m_showingReceivedSetup = false;
    enum Lamp { OnAir1, OnAir2, CrmMute, StudioMute };
    std::array<bool, 4> m_lampWanted{}; // the state each lamp reported last
    bool m_lampsPending = false;        // a wanted state is not shown yet
    QTimer m_lampTimer;
};
