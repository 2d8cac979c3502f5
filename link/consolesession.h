#pragma once

#include "consolesnapshot.h"
#include "linkcounters.h"
#include "linktarget.h"
#include "notification.h"
#include "workerthreads.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>

class CSerialCommunication;
class QFileSystemWatcher;
class RemoteLink;
namespace RemoteMessages { struct ConsoleLink; }
class QThread;

// The one owner of the link to a console: starts the worker in a thread of
// its own for a target, reconnects when the link is lost, keeps a snapshot
// of what the console said during the current link, and hands on only what
// belongs to that link. Commands go to the console only while a link is
// opening or open. QtCore only; lives in the thread that created it.
//
// For a console server (kavrel:// and kavrels://) the session attaches to
// the server instead: the server owns the line, the session is Linked while
// the server's console is, and commands travel as the server's.
class ConsoleSession final : public QObject
{
    Q_OBJECT

public:
    enum class State { Idle, Opening, Linked, Reconnecting };
    Q_ENUM(State)

    explicit ConsoleSession(QObject *parent = nullptr);
    ~ConsoleSession() override;

    // Starts a link to target. A target that cannot be parsed leaves the
    // session Idle with the reason as the detail, and returns false.
    bool start(const QString &target);
    // Ends the link (or a reconnect) at once; frames handed over before are
    // still written. Nothing of the ended link is handed on afterwards.
    void stop();

    State state() const { return m_state; }
    // Idle: the error that ended the last link, if any; Reconnecting: why
    // and which attempt. Empty otherwise.
    QString detail() const { return m_detail; }
    // What the links of this session have done so far (frames, drops,
    // state changes), for metrics.
    LinkCounters counters() const;
    // "Communication: started" and its kin, as the status bar shows it.
    QString statusText() const;
    bool hasLink() const { return m_state != State::Idle; }
    bool isLinked() const { return m_state == State::Linked; }
    // No frame from the console within NoAnswerMs of the port opening.
    bool isSilent() const { return m_silent; }
    QString target() const { return m_target ? m_target->text() : QString(); }
    QString targetName() const { return m_target ? m_target->displayName() : QString(); }
    // Attached to a console server: "studio-b via studio-gw:7411" once the
    // server has said which console it serves; empty otherwise.
    QString attachedTo() const;
    // Attached (or attaching) to a console server rather than a line.
    bool viaServer() const { return m_remote != nullptr; }
    // As the server calls its console, and the role it gave this
    // attachment ("operate", "watch"); both empty for a direct link.
    QString consoleName() const { return m_consoleName; }
    QString serverRole() const { return m_serverRole; }
    // Given to a console server when attaching; never shown or logged.
    void setToken(const QByteArray &token) { m_token = token; }
    // Authorities trusted for kavrels:// besides the system's.
    void setCaCertificates(const QList<QSslCertificate> &certificates) { m_caCertificates = certificates; }
    // Commands a console server has not answered yet (0 on a serial link).
    int commandsWaiting() const;
    const ConsoleSnapshot &snapshot() const { return m_snapshot; }

    bool reconnect() const { return m_reconnect; }
    void setReconnect(bool on);
    // Also retry when the very first open fails (a headless service that
    // may start before its serial server); off by default.
    void setRetryFirstOpen(bool on) { m_retryFirstOpen = on; }

    // Commands. Each returns false and writes nothing without a link that is
    // opening or open.
    bool requestConfig();
    bool requestMasterSetup();
    bool requestIdString();
    bool requestModuleSetup(int moduleNumber);
    // A module's record as the operator changed it; through a server, each
    // option that differs from the snapshot's record is changed on its own.
    bool setModuleSetup(const QByteArray &record);
    // A whole record as saved (a setup restored); through a server, written
    // as it is.
    bool writeModuleRecord(const QByteArray &record);
    bool setMasterSetup(bool autoCueReset, bool cueToCrm, bool autoComm, bool enableSetup);
    // The five payload bytes as the console reported them, byte 5 included.
    bool setMasterPayload(const QByteArray &payload);
    bool timerStart();
    bool timerStop();
    bool timerReset();
    bool saveInternal();
    bool saveToChipCard();

    // Something done to the console on the operator's behalf that no single
    // frame tells (a setup restored from a file); the event log keeps it.
    void reportAction(const QString &what) { emit actionReported(what); }

    static constexpr int NoAnswerMs = 2000;
    static constexpr int FirstRetryMs = 500;
    static constexpr int LongestRetryMs = 5000;
    // Notifications of a link handed on but not yet handled, at most.
    static constexpr int DeliveryWindow = 256;

signals:
    void stateChanged(ConsoleSession::State state, const QString &detail);
    // In the session's thread, in the order the console sent them, for the
    // current link only.
    void notification(const Notification &n);
    void silenceChanged(bool silent);
    // A frame handed to the console on the operator's (or a tool's) behalf.
    void commandSent(const QByteArray &frame);
    void actionReported(const QString &what);
    // A console server did not carry out a command: "set_option: this
    // token may only watch".
    void commandRefused(const QString &reason);
    // A console server has answered every command sent to it.
    void commandsAnswered();
    // A console server would not have this session (its token); the
    // session is Idle with the reason as its detail.
    void serverRefused(const QString &reason);

private:
    bool send(const QByteArray &frame, bool whole = false);
    void launchRemote();
    bool sendRemote(const QByteArray &frame, bool whole);
    void remoteSnapshot(const RemoteMessages::ConsoleLink &link, bool silent, const QList<Notification> &setup,
                        const QList<Notification> &lamps);
    void remoteConsoleLink(const RemoteMessages::ConsoleLink &link);
    void remoteEnded(const QString &message, bool final);
    void dropRemote();
    void setSilent(bool silent);
    void launch();
    void linkOpened();
    void linkFailed(const QString &message);
    void workerEnded();
    void letGo();
    void handle(const Notification &n);
    void setState(State state, const QString &detail = QString());
    void scheduleRetry();
    void retryNow();
    void watchDevice();

    std::optional<LinkTarget> m_target;
    State m_state = State::Idle;
    QString m_detail;
    ConsoleSnapshot m_snapshot;

    // A worker is deleted once its thread has finished, so no command can
    // reach one that is gone: the session drops it before that.
    CSerialCommunication *m_worker = nullptr; // the current link's, until it ends
    QThread *m_thread = nullptr;
    WorkerThreads m_ending{this};              // links let go of, whose threads may still run
    quint64 m_generation = 0;                  // notifications of older links are dropped
    bool m_launchWhenEnded = false;
    RemoteLink *m_remote = nullptr;            // the current attachment to a server
    QByteArray m_token;
    QList<QSslCertificate> m_caCertificates;
    QString m_consoleName;                     // as the server calls its console
    QString m_serverRole;                      // as the server signed us in

    bool m_reconnect = true;
    bool m_retryFirstOpen = false;
    bool m_everOpened = false;   // this Start has reached the console's port once
    bool m_answered = false;     // the current link has heard from the console
    int m_attempt = 0;
    QString m_lossMessage;
    QString m_lastError;
    QTimer m_retryTimer;
    QFileSystemWatcher *m_deviceWatcher = nullptr;

    bool m_silent = false;
    QTimer m_silenceTimer;

    std::shared_ptr<LinkTally> m_tally = std::make_shared<LinkTally>();
    LinkCounters m_counted;      // the session thread's part of counters()
    bool m_lost = false;         // a link was lost; the next Linked is a reconnect
};

Q_DECLARE_METATYPE(ConsoleSession::State)
