/*
 * Keeps the running OSC inputs and Ember+ providers in step with the outputs file's input entries,
 * and sums their counters for reporting. apply first lets keep sort the running objects into those
 * whose entry and console name are unchanged, which stay with their counters, and those that go,
 * which are deleted. Only then are the new entries built and handed to begin, which starts each
 * one and keeps it only if it can listen. m_inputs and m_providers own their objects; clear and
 * the destructor delete them all.
 */
#include "inputhub.h"

#include "inputlog.h"

InputHub::InputHub(ConsoleSession &session, CommandRunner &runner, const OutputHub &state, QObject *parent)
    : QObject(parent)
    , m_session(session)
    , m_runner(runner)
    , m_state(state)
{
}

InputHub::~InputHub()
{
    clear();
}

namespace {

// Keeps the running inputs whose entry is in the file still; the others
// are deleted. Returns the entries to start.
template <typename Input>
QList<const InputConfig *> keep(QList<Input *> &running, const QList<InputConfig> &inputs, const QString &console,
                                InputConfig::Type type)
{
    // The running list is rebuilt in the file's order: old holds every current object, and each
    // kept one moves back into running as its entry comes up.
    QList<Input *> old = running;
    running.clear();
    QList<const InputConfig *> fresh;
    for (const InputConfig &entry : inputs) {
        if (entry.type != type)
            continue;
        // An equal config and the same console name mean the input is reused untouched; a changed
        // console name restarts it even when its entry is identical.
        Input *kept = nullptr;
        for (Input *candidate : std::as_const(old))
            if (candidate->config() == entry && candidate->console() == console)
                kept = candidate;
        if (kept) {
            old.removeOne(kept);
            running.append(kept);
        } else {
            // The pointers point into the caller's inputs list, so they stay valid only while that
            // list is unchanged; apply uses them at once.
            fresh.append(&entry);
        }
    }
    // The ports of the inputs that go are free before the new ones bind.
    qDeleteAll(old);
    return fresh;
}

template <typename Input>
void begin(Input *input, const InputConfig &entry, QList<Input *> &running)
{
    QString error;
    // An input that cannot bind is logged and deleted here, so it never joins running and the
    // other entries still start.
    if (!input->start(&error)) {
        qCWarning(lcInputs).noquote() << QStringLiteral("input %1: cannot listen: %2; the other inputs run")
                                             .arg(entry.label(), error);
        delete input;
        return;
    }
    qCInfo(lcInputs).noquote() << QStringLiteral("input %1: listening (%2)")
                                      .arg(entry.label(), entry.operate ? QStringLiteral("operate")
                                                                        : QStringLiteral("watch"));
    running.append(input);
}

} // namespace

void InputHub::apply(const QList<InputConfig> &inputs, const QString &console)
{
    // Both keep calls run before either begin loop, so a port moved from an OSC entry to an Ember+
    // entry, or back, is already closed when the new one binds.
    const QList<const InputConfig *> osc = keep(m_inputs, inputs, console, InputConfig::Type::Osc);
    const QList<const InputConfig *> ember = keep(m_providers, inputs, console, InputConfig::Type::Emberplus);
    for (const InputConfig *entry : osc)
        begin(new OscInput(*entry, console, m_session, m_runner, m_state, this), *entry, m_inputs);
    for (const InputConfig *entry : ember)
        begin(new EmberProvider(*entry, console, m_session, m_runner, this), *entry, m_providers);
}

void InputHub::clear()
{
    qDeleteAll(m_inputs);
    m_inputs.clear();
    qDeleteAll(m_providers);
    m_providers.clear();
}

// Ember+ providers report the same Counters shape as OSC inputs, so both fold into one sum.
OscInput::Counters InputHub::counters() const
{
    OscInput::Counters sum;
    const auto add = [&sum](const OscInput::Counters &c) {
        sum.received += c.received;
        sum.dropped += c.dropped;
        sum.refused += c.refused;
        sum.run += c.run;
    };
    for (const OscInput *input : m_inputs)
        add(input->counters());
    for (const EmberProvider *provider : m_providers)
        add(provider->counters());
    return sum;
}

QList<InputHub::Status> InputHub::statuses() const
{
    QList<Status> rows;
    const auto role = [](const InputConfig &c) {
        return c.operate ? QStringLiteral("operate") : QStringLiteral("watch");
    };
    // OSC rows come before Ember+ rows; an OSC input has no connections, so its clients column is
    // -1, while a provider gives its current number of consumers.
    for (const OscInput *input : m_inputs)
        rows.append({input->config().label(), InputConfig::typeName(input->config().type), input->counters(),
                     role(input->config()), -1});
    for (const EmberProvider *provider : m_providers)
        rows.append({provider->config().label(), InputConfig::typeName(provider->config().type), provider->counters(),
                     role(provider->config()), provider->consumers()});
    return rows;
}
