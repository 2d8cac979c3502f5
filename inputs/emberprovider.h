#pragma once

#include "inputlog.h"
#include "embertree.h"
#include "oscinput.h"
#include "outputsconfig.h"
#include "refusalsummary.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>

#include <array>
#include <functional>

class CommandRunner;
class ConsoleSession;
class EmberConsumer;
class QTcpServer;
struct ConsoleCommand;

// The console as an Ember+ provider for broadcast control systems: a TCP
// port speaking S101 and Glow, the tree of embertree.h. Ember+ has no
// sign-in: the input's allow list and role are the access control.
// Consumers outside allow are closed at once, at most MaxConsumers at a
// time. Every set and function goes into the gateway's one command queue
// and into the event log with the consumer's address; a watch port and an
// unlinked console refuse them with nothing written. Values are pushed to
// the consumers that asked for their node or subscribed.
class EmberProvider final : public QObject
{
    Q_OBJECT

public:
    using Counters = OscInput::Counters; // received: messages; dropped: consumers closed by the bounds or allow
    static constexpr int MaxConsumers = 16;
    static constexpr int LogIntervalMs = InputLogThrottle::IntervalMs;

    EmberProvider(const InputConfig &config, const QString &console, ConsoleSession &session, CommandRunner &runner,
                  QObject *parent = nullptr);
    ~EmberProvider() override;

    bool start(QString *error);

    const InputConfig &config() const { return m_config; }
    const QString &console() const { return m_console; }
    Counters counters() const { return m_counters; }
    int consumers() const { return int(m_consumers.size()); }

private:
    enum class Refusal { Outside, Full, NotReading, Dropped, Malformed, Watch, Unlinked };
    static constexpr int RefusalKinds = 7;

    void accept();
    void take(EmberConsumer *consumer, const GlowRoot &root);
    void walk(EmberConsumer *consumer, const QList<GlowElement> &elements, const QList<quint32> &base);
    void command(EmberConsumer *consumer, const QList<quint32> &at, const GlowElement &command);
    void set(EmberConsumer *consumer, int index, const GlowValue &value);
    void invoke(EmberConsumer *consumer, int index, qint32 id);
    // Runs a checked command for a consumer; done(error) once it ran.
    void run(EmberConsumer *consumer, const ConsoleCommand &command, std::function<void(const QString &)> done);
    void refresh();
    EmberTree::State state() const;
    void refuse(Refusal kind, const QString &why, bool record);

    const InputConfig m_config;
    const QString m_console;
    ConsoleSession &m_session;
    CommandRunner &m_runner;
    EmberTree m_tree;
    QTcpServer *m_server = nullptr;
    QList<EmberConsumer *> m_consumers;
    QString m_linkDetail;
    // Each parameter's value as last told, by its place in m_tree.parameters().
    QList<std::optional<GlowValue>> m_told;
    Counters m_counters;
    // Refused sets and invocations on their way to the event log, summarised.
    RefusalSummary m_refusals;

    std::array<InputLogThrottle, RefusalKinds> m_quiet;
};
