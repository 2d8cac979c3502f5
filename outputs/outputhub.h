#pragma once

#include "consolesession.h"
#include "mqttcommands.h"
#include "output.h"
#include "eventstream.h"
#include "outputsconfig.h"
#include "servicestate.h"
#include "workerthreads.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

// Fans the session's event stream out to the configured outputs, each
// running in a thread of its own. Lives in the session's
// thread; handing an event on costs a short lock per output, whatever the
// targets do.
class OutputHub final : public QObject
{
    Q_OBJECT

public:
    explicit OutputHub(QObject *parent = nullptr);
    // Ends every output, giving them up to EndWaitMs together for a last
    // message (MQTT's "offline").
    ~OutputHub() override;

    static constexpr int EndWaitMs = 1500;

    void attach(ConsoleSession *session);

    // Runs the configuration's outputs instead of the current ones. Outputs
    // whose entry is unchanged (and the console's name too) keep running,
    // with their counters. path: where it came from, for the window.
    void apply(const OutputsConfig &config, const QString &path = QString());
    // Reads path and applies it. On a mistake, false with *error, and the
    // running outputs stay; the mistake is kept for the window.
    bool load(const QString &path, QString *error = nullptr);
    // load() if the file exists; no file means no outputs and no warning.
    bool loadIfPresent(const QString &path, QString *error = nullptr);
    // Reads path() again: load() when the file is there, no outputs when
    // it is gone.
    bool reload(QString *error = nullptr);
    // Ends every output.
    void clear();

    QString path() const { return m_path; }
    QString name() const { return m_config.name; }
    const OutputsConfig &config() const { return m_config; }
    QString loadError() const { return m_loadError; }
    QStringList warnings() const { return m_config.warnings; }
    int count() const { return int(m_outputs.size()); }
    QList<Output::Status> statuses() const;
    // Any output retrying or failing, or a file that could not be read.
    bool anyFailing() const;
    // One short line for a status bar, or empty when all is well.
    QString warningText() const;

    // What this program says about itself (ServiceFacts), to every output
    // that keeps state, those started later too. Empty clears the topic.
    void setServiceFact(ServiceFact fact, const QString &value);

    // Every output gets e (its rules decide).
    void post(const OutputEvent &e);
    // What the console is known to be now (link, lamps, id): what an
    // output that starts or is reloaded sends first. Nothing without a
    // session.
    QList<OutputEvent> currentState() const { return m_stream ? m_stream->current() : QList<OutputEvent>(); }
    // Every state (OutputFeed::states()): what OSC's /state answers and an
    // osc output repeats.
    QList<OutputEvent> states() const { return m_stream ? m_stream->states() : QList<OutputEvent>(); }

signals:
    void outputsChanged();
    // Some output's state or counters changed.
    void statusChanged();
    // An output changed state (for logs): its label, the state, the error.
    void outputStateChanged(const QString &label, Output::State state, const QString &error);
    // A command from an output that takes them (MQTT's "commands"), for the
    // console's one queue; reply is called once, in this thread, with the
    // result. label: the output's, for the event log.
    void commandReceived(const QString &label, const ConsoleCommand &command, const MqttCommands::Reply &reply);
    // A command an output refused itself: "mqtt 127.0.0.1:1883: auth: refused: ...".
    void commandRefused(const QString &what);

private:
    void notification(const Notification &n);
    static Output *make(const OutputConfig &config, const QString &console);
    void retire(Output *output, bool offline);
    void wire(Output *output, const QList<Output *> &old);

    QPointer<ConsoleSession> m_session;
    QPointer<EventStream> m_stream; // the session's, shared with every other door
    OutputsConfig m_config;
    QString m_path;
    QString m_loadError;
    QList<Output *> m_outputs;
    ServiceFacts::Values m_service;
    WorkerThreads m_retiring{this}; // ended, thread not finished yet
};
