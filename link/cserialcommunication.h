#pragma once

#include "framedecoder.h"
#include "linkcounters.h"
#include "linktarget.h"
#include "notification.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>

class LinkPort;
class QTimer;

// The one object that talks to the console. It lives in a thread of its
// own: readerThread() opens the port there, the thread's event loop runs
// the link, and finished() tells when it has ended and the port is closed.
// Command methods may be called from any thread; they hand the frame to the
// worker's thread, which alone touches the port, and write it there in call
// order. The port name is a link target: a device path, tcp://HOST:PORT or
// rfc2217://HOST:PORT.
class CSerialCommunication final : public QObject, private NotificationSink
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
    // Frames already handed over are written before the port closes; no
    // frame read from now on is dispatched.
    void stopReader();

    // Any whole frame, e.g. a master setup restored with its byte 5 as saved.
    void sendFrame(const QByteArray &frame);

    // Bounds the notifications on their way to a receiver in another
    // thread: each one emitted adds one to *inFlight, the receiver takes one
    // off when it has handled it, and the worker stops reading while more
    // than limit are out, so a peer sending far above the line rate is held
    // back at the port instead of queueing without end. Before the thread
    // starts only.
    void setDeliveryWindow(std::shared_ptr<std::atomic_int> inFlight, int limit);
    // Counts frames and dropped bytes into tally, which outlives this link.
    // Before the thread starts only.
    void setTally(std::shared_ptr<LinkTally> tally) { m_tally = std::move(tally); }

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
    // Every notification above (and the logged-only director frames) as one value.
    void notification(Notification n);
    // The port is open (or the serial server connected); commands flow.
    void opened();
    // The port could not be opened, or failed during the link; finished() follows.
    void portError(QString message);

public slots:
    void readerThread();
    void setModuleSetup(uchar *data);
    void setMasterSetup(bool auto_cue_reset, bool cue_to_crm, bool auto_comm, bool enable_setup);

private:
    void notify(const Notification &n) override;
    void writeFrame(const QByteArray &frame);
    void portOpened();
    void readAvailable();
    void tellDropped();
    void portFailed(const QString &message);
    void finishWhenWritten();
    void endLoop();
    void closePort();

    const QString m_portName;
    std::optional<LinkTarget> m_target;
    QString m_targetError;
    LinkPort *m_port = nullptr;     // created and used in the worker's thread only
    bool m_running = false;         // readerThread() has begun the link
    QTimer *m_drainTimer = nullptr;
    QTimer *m_resumeTimer = nullptr; // reading paused until the receiver catches up
    std::shared_ptr<std::atomic_int> m_inFlight;
    int m_windowLimit = 0;
    QList<QByteArray> m_pending;    // handed over before the port opened
    FrameDecoder m_decoder;
    std::shared_ptr<LinkTally> m_tally;
    quint64 m_cutOffTold = 0;  // the decoder's counts already added to the tally
    quint64 m_outsideTold = 0;
    std::atomic_bool m_stop{false};
    bool m_closing = false;
    bool m_done = false;
};
