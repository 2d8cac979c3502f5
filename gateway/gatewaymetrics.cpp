/*
 * Builds the gateway's metrics text anew from its live state on each call. The info gauge comes
 * first, then the link, the clients and command tally, the outputs, the inputs and the event log.
 * Each helper declares a family, with its type and help, before the samples that belong to it, and
 * every sample carries the console's name as its first label. Enum-valued metrics get one sample
 * per key read from Qt's meta-enum data, so a state added to the enum gets its own sample with no
 * change here.
 */
#include "gatewaymetrics.h"

#include "gateway.h"
#include "kavrelversion.h"
#include "metricsexposition.h"

#include <QDateTime>
#include <QHash>
#include <QMetaEnum>
#include <QUrl>

namespace {

using Type = MetricsExposition::Type;

// An enum's key as a label value: "Reconnecting" -> "reconnecting".
template <typename Enum>
QString keyName(Enum value)
{
    return QString::fromLatin1(QMetaEnum::fromType<Enum>().valueToKey(int(value))).toLower();
}

template <typename Enum>
int keyCount()
{
    return QMetaEnum::fromType<Enum>().keyCount();
}

void link(MetricsExposition &m, const QString &console, const ConsoleSession &session)
{
    const LinkCounters c = session.counters();
    m.family("kavrel_link_up", Type::Gauge, "1 while the console is linked, else 0.");
    m.sample({{"console", console}}, session.isLinked() ? 1 : 0);

    m.family("kavrel_link_state_changes_total", Type::Counter, "Changes of the link into each state.");
    // The key's value is also the index into stateChanges, so that array needs an entry for every
    // value the enum's keys have.
    for (int i = 0; i < keyCount<ConsoleSession::State>(); ++i) {
        const auto state = ConsoleSession::State(QMetaEnum::fromType<ConsoleSession::State>().value(i));
        m.sample({{"console", console}, {"state", keyName(state)}}, double(c.stateChanges[size_t(state)]));
    }

    // One family and one sample per row, so a new link counter only needs a row here.
    const struct
    {
        const char *name;
        const char *help;
        quint64 value;
    } counters[] = {
        {"kavrel_link_frames_received_total", "Whole frames read from the console.", c.framesReceived},
        {"kavrel_link_frames_sent_total", "Frames handed to the console.", c.framesSent},
        {"kavrel_link_frames_dropped_total", "Partial frames the decoder dropped (a new frame began).",
         c.framesCutOff},
        {"kavrel_link_bytes_dropped_total", "Bytes the decoder dropped outside any frame.", c.bytesOutsideFrames},
        {"kavrel_link_reconnects_total", "Links made again after the console was lost.", c.reconnects},
    };
    for (const auto &row : counters) {
        m.family(row.name, Type::Counter, row.help);
        m.sample({{"console", console}}, double(row.value));
    }

    // Only once a frame has come: an age of nothing is no number.
    if (c.lastFrameMs >= 0) {
        m.family("kavrel_link_seconds_since_last_frame", Type::Gauge, "Seconds since the console's last frame.");
        // Clamped at 0 so a clock stepped back never gives a negative age; 2500 ms gives 2.5
        // seconds.
        m.sample({{"console", console}},
                 double(qMax<qint64>(0, QDateTime::currentMSecsSinceEpoch() - c.lastFrameMs)) / 1000.0);
    }
}

void doors(MetricsExposition &m, const QString &console, Gateway &gateway)
{
    // The family gets samples from both the websocket server and the inputs. Inputs with a
    // negative count keep no connections and are skipped. Counts are summed per type and role, so
    // two Ember+ inputs of one role, with 2 and 3 consumers, give one sample of 5.
    m.family("kavrel_clients", Type::Gauge, "Attached clients by door and role.");
    const QList<QPair<QString, int>> roles = gateway.server().clientsByRole();
    for (const auto &role : roles)
        m.sample({{"console", console}, {"door", QStringLiteral("websocket")}, {"role", role.first}}, role.second);
    // Inputs that keep connections (Ember+): their consumers, by the port's role.
    QHash<QPair<QString, QString>, int> inputClients;
    for (const InputHub::Status &s : gateway.inputs().statuses())
        if (s.clients >= 0)
            inputClients[{s.type, s.role}] += s.clients;
    for (auto it = inputClients.cbegin(); it != inputClients.cend(); ++it)
        m.sample({{"console", console}, {"door", it.key().first}, {"role", it.key().second}}, it.value());

    const CommandTally &tally = gateway.server().runner().tally();
    m.family("kavrel_commands_total", Type::Counter, "Commands by the door they came through and how they ended.");
    // Every door and result pair is sampled, zeros included, so each series exists from the first
    // scrape.
    for (size_t d = 0; d < CommandTally::DoorNames.size(); ++d) {
        for (size_t r = 0; r < CommandTally::ResultNames.size(); ++r) {
            m.sample({{"console", console},
                      {"door", QString::fromLatin1(CommandTally::DoorNames[d])},
                      {"result", QString::fromLatin1(CommandTally::ResultNames[r])}},
                     double(tally.counted(CommandTally::Door(d), CommandTally::Result(r))));
        }
    }
}

// An output's label with any address in it cut to scheme, host, port and
// path: a webhook's user, password or query token never goes into a label.
QString publicLabel(const QString &label)
{
    QStringList words = label.split(QLatin1Char(' '));
    for (QString &word : words) {
        if (word.contains(QLatin1String("://")))
            word = QUrl(word).toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
    }
    return words.join(QLatin1Char(' '));
}

void outputs(MetricsExposition &m, const QString &console, const OutputHub &hub)
{
    const QList<Output::Status> statuses = hub.statuses();
    const auto labels = [&console](const Output::Status &s) -> MetricsExposition::Labels {
        return {{"console", console}, {"output", publicLabel(s.label)}, {"type", s.type}};
    };
    const struct
    {
        const char *name;
        const char *help;
        // Each row's pointer-to-member picks the Status field its family reports.
        quint64 Output::Status::*value;
    } counters[] = {
        {"kavrel_output_delivered_total", "Messages an output got through (datagrams, requests, publications).",
         &Output::Status::sent},
        {"kavrel_output_failed_total", "Attempts of an output that did not get through.", &Output::Status::failed},
        {"kavrel_output_dropped_total", "Events an output dropped from its full queue.", &Output::Status::dropped},
    };
    // All outputs' samples of one counter stay under that counter's family before the next family
    // begins.
    for (const auto &row : counters) {
        m.family(row.name, Type::Counter, row.help);
        for (const Output::Status &s : statuses)
            m.sample(labels(s), double(s.*row.value));
    }
    m.family("kavrel_output_queue_depth", Type::Gauge, "Events waiting in an output's queue.");
    for (const Output::Status &s : statuses)
        m.sample(labels(s), s.queued);
    m.family("kavrel_output_state", Type::Gauge, "1 for the state an output is in, 0 for the others.");
    for (const Output::Status &s : statuses) {
        // One sample per state key for each output, 1 only for the state it is in; an output with
        // four possible states gives four samples, one of them 1.
        for (int i = 0; i < keyCount<Output::State>(); ++i) {
            const auto state = Output::State(QMetaEnum::fromType<Output::State>().value(i));
            MetricsExposition::Labels l = labels(s);
            l.append({"state", keyName(state)});
            m.sample(l, s.state == state ? 1 : 0);
        }
    }
}

void inputs(MetricsExposition &m, const QString &console, const InputHub &hub)
{
    m.family("kavrel_input_messages_total", Type::Counter,
             "Messages an input read, by what became of them: run, refused, or dropped (sender not allowed).");
    // One family for all inputs, with three samples each, one per result.
    for (const InputHub::Status &s : hub.statuses()) {
        const struct
        {
            const char *result;
            quint64 value;
        } rows[] = {{"run", s.counters.run}, {"refused", s.counters.refused}, {"dropped", s.counters.dropped}};
        for (const auto &row : rows)
            m.sample({{"console", console}, {"input", s.label}, {"type", s.type},
                      {"result", QString::fromLatin1(row.result)}},
                     double(row.value));
    }
}

void eventLog(MetricsExposition &m, const QString &console, const EventLog &log)
{
    const EventLog::Counters c = log.counters();
    const struct
    {
        const char *name;
        const char *help;
        quint64 value;
    } rows[] = {
        {"kavrel_eventlog_lines_written_total", "Lines written to the event log's files.", c.linesWritten},
        {"kavrel_eventlog_events_lost_total", "Events the event log could not keep (no room while writing failed).",
         c.eventsLost},
        {"kavrel_eventlog_write_failures_total", "Writes to the event log's files that failed.", c.writeFailures},
    };
    for (const auto &row : rows) {
        m.family(row.name, Type::Counter, row.help);
        m.sample({{"console", console}}, double(row.value));
    }
}

} // namespace

QByteArray GatewayMetrics::exposition(Gateway &gateway)
{
    MetricsExposition m;
    const QString console = gateway.outputs().name();
    // The value is always 1; the version is carried as a label.
    m.family("kavrel_gateway_info", Type::Gauge, "The gateway's version; always 1.");
    m.sample({{"console", console}, {"version", QStringLiteral(KAVREL_VERSION)}}, 1);
    link(m, console, gateway.session());
    doors(m, console, gateway);
    outputs(m, console, gateway.outputs());
    inputs(m, console, gateway.inputs());
    eventLog(m, console, gateway.eventLog());
    return m.text();
}
