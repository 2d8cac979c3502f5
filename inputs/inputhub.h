#pragma once

#include "emberprovider.h"
#include "oscinput.h"
#include "outputsconfig.h"

#include <QList>
#include <QObject>
#include <QString>

class CommandRunner;
class ConsoleSession;
class OutputHub;

// Runs the outputs file's inputs (OSC, Ember+) in the session's thread. Applying a file
// again keeps the inputs whose entry (and the console's name) did not
// change, with their counters; an input that cannot bind its port is
// logged and left out, the others run.
class InputHub final : public QObject
{
    Q_OBJECT

public:
    InputHub(ConsoleSession &session, CommandRunner &runner, const OutputHub &state, QObject *parent = nullptr);
    ~InputHub() override;

    void apply(const QList<InputConfig> &inputs, const QString &console);
    void clear();

    int count() const { return int(m_inputs.size() + m_providers.size()); }
    // Every running input's counters added up.
    OscInput::Counters counters() const;

    struct Status
    {
        QString label; // "osc 127.0.0.1:9010"
        QString type;  // the outputs file's "type"
        OscInput::Counters counters;
        QString role;  // "watch" or "operate"
        int clients = -1; // attached consumers; -1 for an input without connections (OSC)
    };
    // Each running input, in the file's order.
    QList<Status> statuses() const;

private:
    ConsoleSession &m_session;
    CommandRunner &m_runner;
    const OutputHub &m_state;
    QList<OscInput *> m_inputs;
    QList<EmberProvider *> m_providers;
};
