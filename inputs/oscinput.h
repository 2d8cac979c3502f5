#pragma once

#include "inputlog.h"
#include "outputsconfig.h"
#include "refusalsummary.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QString>

#include <array>

#include <sys/socket.h>

class CommandRunner;
class ConsoleSession;
class OutputHub;
class QSocketNotifier;
struct OscArgument;
struct OscRequest;
typedef void *lo_server;

// Commands from control surfaces and automation as OSC over UDP:
// /kavrel/<name>/timer/start, /kavrel/<name>/module/5/option/dj_mic i 1,
// ... (see oscrequest.h), and /kavrel/<name>/state, answered to the sender
// with the state messages the osc output sends.
//
// liblo reads the messages, in this thread: its server's socket is watched
// by a socket notifier and read until empty, no liblo thread. The sender of
// each datagram is looked at first: one outside the allow list is dropped
// and counted before liblo sees it. Commands go into the gateway's one
// command queue and into the event log as the server's do. Refusals are
// counted, and logged at most once a second for each kind.
class OscInput final : public QObject
{
    Q_OBJECT

public:
    struct Counters
    {
        quint64 received = 0; // datagrams read
        quint64 dropped = 0;  // from senders outside allow
        quint64 refused = 0;  // malformed, watch only, unlinked, or asking too often
        quint64 run = 0;      // commands handed to the queue
    };

    // A /state answer to one sender this often at most.
    static constexpr int StateIntervalMs = 250;
    static constexpr int MaxStateSenders = 256;
    static constexpr int LogIntervalMs = InputLogThrottle::IntervalMs;
    static constexpr qsizetype MaxDatagramBytes = 8192;

    OscInput(const InputConfig &config, const QString &console, ConsoleSession &session, CommandRunner &runner,
             const OutputHub &state, QObject *parent = nullptr);
    ~OscInput() override;

    // Binds the address and port; false with *error when it cannot.
    bool start(QString *error);

    const InputConfig &config() const { return m_config; }
    const QString &console() const { return m_console; }
    Counters counters() const { return m_counters; }

private:
    enum class Refusal { Dropped, Malformed, Watch, Unlinked, TooOften };
    static constexpr int RefusalKinds = 5;

    friend struct OscInputHandler;
    void readAll();
    void take(const QByteArray &address, const QList<OscArgument> &arguments, quint64 timeTag);
    void answerState();
    void refuse(Refusal kind, const QString &why, bool record);
    QString sender() const;

    const InputConfig m_config;
    const QString m_console;
    ConsoleSession &m_session;
    CommandRunner &m_runner;
    const OutputHub &m_state;
    lo_server m_server = nullptr;
    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr;
    Counters m_counters;
    bool m_handled = false;

    // The datagram being read: its sender.
    sockaddr_storage m_from{};
    socklen_t m_fromLength = 0;

    QHash<QString, QElapsedTimer> m_lastAnswer;
    std::array<InputLogThrottle, RefusalKinds> m_quiet;
    // What the event log gets of the refusals.
    RefusalSummary m_refusals;
};
