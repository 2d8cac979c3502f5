#pragma once

#include "framedecoder.h"

#include <QByteArray>
#include <QObject>
#include <QSerialPort>
#include <QString>

#include <atomic>

class QEventLoop;

// The one object that talks to the console. It lives in a thread of its
// own: readerThread() opens the port there and runs until the link ends.
// Command methods may be called from any thread; they hand the frame to the
// worker's thread, which alone touches the port.
class CSerialCommunication final : public QObject
{
    Q_OBJECT

public:
    explicit CSerialCommunication(const QString &portName, QObject *parent = nullptr);
    ~CSerialCommunication() override;

    void requestModuleSetup(uchar moduleNumber);
    void requestMasterSetup();
    void requestConfig();
    void requestIdString();
    void timerStart();
    void timerStop();
    void timerReset();
    void saveInternal();
    void saveToChipCard();
    void stopReader();

signals:
    void start(uchar channel);
    void stop(uchar channel);
    void cardInserted(bool state);
    void config(QByteArray data);
    void moduleSetup(QByteArray data);
    void masterSetup(QByteArray data);
    void idString(QByteArray str);
    void onAir1(bool state);
    void onAir2(bool state);
    void telcoConnect(uchar channel, bool state);
    void telcoRing(uchar channel, bool state);
    void telcoCUE(uchar channel, bool state);
    void telcoMute(uchar channel, bool state);
    void crmMute(bool state);
    void studioMute(bool state);
    void cueByMicRemote(bool state);
    void finished();
    // The port could not be opened, or failed during the link; finished() follows.
    void portError(QString message);

public slots:
    void readerThread();
    void setModuleSetup(uchar *data);
    void setMasterSetup(bool auto_cue_reset, bool cue_to_crm, bool auto_comm, bool enable_setup);

private:
    void send(const QByteArray &frame);
    void writeFrame(const QByteArray &frame);
    void readAvailable();
    void handleError(QSerialPort::SerialPortError error);
    void fail(const QString &message);
    QString displayName() const;

    const QString m_portName;
    QSerialPort *m_port = nullptr;  // created and used in the worker's thread only
    QEventLoop *m_loop = nullptr;   // runs while readerThread() is inside the link
    CFrameDecoder m_decoder;
    std::atomic_bool m_stop{false};
    bool m_failed = false;
};
