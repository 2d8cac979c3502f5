#pragma once

#include "consoleserver.h"
#include "gatewaynote.h"
#include "consolesession.h"
#include "eventlog.h"
#include "inputhub.h"
#include "outputhub.h"
#include "refusalsummary.h"
#include "servicenotifier.h"
#include "webservice.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <optional>

// The console session, the outputs and the inputs without a window: what
// kavrel-gateway runs; with listen addresses also the console's server,
// which every other program attaches to. Logs one line per thing of its own (the link's
// states, each output's states, reloads) through the kavrel.gateway
// category; the console's own events go to the outputs (and the event log).
class Gateway final : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        QString target;        // the console: device path, tcp:// or rfc2217://
        QString outputsPath;   // the outputs file
        bool outputsGiven = false; // named on the command line: it must exist
        QString name;          // overrides the file's name when not empty
        // The console's server; no addresses: none, as before.
        QList<ListenAddress> listen;
        QString accessPath;    // --access; empty: loopback clients operate
        int maxClients = ConsoleServer::DefaultMaxClients;
        QString tlsCert;
        QString tlsKey;
        // HOST[:PORT] clients should use, when the listen address is not
        // (NAT, containers); empty: the listen address, or the machine's
        // name for a wildcard one.
        QString advertise;
    };

    // The files --check reads, without starting anything.
    struct CheckedFiles
    {
        QString outputsPath;
        QString accessPath;
    };
    // One line per file ("FILE: ok", or what is wrong with it, the path
    // first) after its warnings; *ok is false when any file is refused.
    static QStringList check(const CheckedFiles &files, bool *ok);

    // Whether text is a HOST[:PORT] for --advertise; false with *error.
    static bool isAdvertisable(const QString &text, QString *error);
    // "kavrel://HOST:PORT" (scheme: "kavrel" or "kavrels") as clients should
    // use it, for the first listen address; empty without one.
    static QString advertisedUrl(const QString &scheme, const QList<ListenAddress> &listen, const QString &advertise);

    explicit Gateway(Options options, QObject *parent = nullptr);
    ~Gateway() override;

    // Reads the outputs, starts them and the link (which reconnects, also
    // when the first open fails). False with *error for a bad file, name or
    // target; nothing is started then.
    bool start(QString *error);
    // Reads the outputs file again and runs what it says; the link stays.
    // A file with mistakes is logged and the running outputs stay.
    void reload();
    // Ends the link and the outputs (they say goodbye while the gateway is
    // destroyed, for at most OutputHub::EndWaitMs).
    void stop(const QString &why);

    // While the link stays down, one reminder line this often instead of a
    // line per reconnect attempt.
    static constexpr int DownReminderMs = 10 * 60 * 1000;
    void setDownReminderInterval(int ms) { m_downReminder.setInterval(ms); }

    ConsoleSession &session() { return m_session; }
    OutputHub &outputs() { return m_outputs; }
    ConsoleServer &server() { return m_server; }
    InputHub &inputs() { return m_inputs; }
    const EventLog &eventLog() const { return m_log; }

private:
    std::optional<OutputsConfig> readOutputs(QString *error) const;
    void linkStateChanged(ConsoleSession::State state, const QString &detail);
    void remindLinkDown();
    QString statusLine() const;
    void runOutputCommand(const QString &label, const ConsoleCommand &command, const MqttCommands::Reply &reply);

    Options m_options;
    // Made before the session and gone after it, so the link's last state
    // is written too.
    EventLog m_log;
    ConsoleSession m_session;
    OutputHub m_outputs;
    ConsoleServer m_server;
    // The pages and the HTTP API in front of the server; gone before it.
    WebService m_web;
    // OSC and the like, into the server's command queue; gone before it.
    InputHub m_inputs;
    // Who holds the device, for a program refused it: written once linked
    // (a gateway still waiting for the device holds nothing), removed at
    // the end if it is still this gateway's.
    GatewayNote::Content m_note;
    QString m_notePath;
    // Commands of the server's clients and the outputs, on their way to the
    // event log (and refusals to the journal), refusals summarised.
    RefusalSummary m_commandLines;
    // systemd's Type=notify and watchdog; silent when not run by systemd.
    ServiceNotifier m_notifier;

    // The link is down from its loss until it is linked again or stopped;
    // the attempts in between are counted, not logged one by one.
    bool m_linkDown = false;
    QDateTime m_downSince;
    int m_attempts = 0;
    QString m_lastDetail;
    QTimer m_downReminder;
    ConsoleSession::State m_toldState = ConsoleSession::State::Idle;
};
