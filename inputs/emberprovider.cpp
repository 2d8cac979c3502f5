/*
 * Serves the console's EmberTree to Ember+ consumers over TCP. accept() filters new sockets by the
 * allow list and MaxConsumers and wraps each one in an EmberConsumer. Requests pass through take
 * and walk to command for Glow commands, or to set for parameter values; sets and invocations go
 * through run into the shared CommandRunner. Session notifications and link changes call refresh,
 * which compares each parameter with m_told and pushes only the changed values to consumers
 * watching them. refuse counts every rejection and logs it through a throttle for each kind.
 */
#include "emberprovider.h"

#include "commandrunner.h"
#include "consolecommand.h"
#include "consolesession.h"
#include "emberconsumer.h"
#include "inputlog.h"
#include "outputevent.h"
#include "s101.h"

#include <QCoreApplication>
#include <QHash>
#include <QJsonObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

namespace {

// The peer as its plain address: an IPv4-mapped one as IPv4.
QHostAddress plainAddress(const QHostAddress &address)
{
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    return mapped ? QHostAddress(v4) : address;
}

QString peerText(const QTcpSocket &socket)
{
    const QHostAddress address = plainAddress(socket.peerAddress());
    // IPv6 hosts are put in brackets so the port stays separate, as in [::1]:50122.
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
        ? QStringLiteral("[%1]").arg(address.toString())
        : address.toString();
    return QStringLiteral("%1:%2").arg(host).arg(socket.peerPort());
}

// Notifications that change no value of the tree.
bool changesTree(const Notification &n)
{
    // Returns true for the State, Text, Payload and ModulePayload shapes, the ones after which the
    // constructor's handler runs refresh; other shapes are ignored.
    switch (Notifications::info(n.kind).shape) {
    case NotificationShape::State:
    case NotificationShape::Text:
    case NotificationShape::Payload:
    case NotificationShape::ModulePayload:
        return true;
    default:
        return false;
    }
}

// A switch value as Ember+ consumers send it: a boolean, or 0 and 1.
std::optional<bool> switchValue(const GlowValue &v)
{
    // Integers other than 0 and 1, and any other type, give nullopt, which set() refuses as not a
    // boolean.
    if (v.type == GlowValue::Type::Boolean)
        return v.boolean;
    if (v.type == GlowValue::Type::Integer && (v.integer == 0 || v.integer == 1))
        return v.integer == 1;
    return std::nullopt;
}

} // namespace

EmberProvider::EmberProvider(const InputConfig &config, const QString &console, ConsoleSession &session,
                             CommandRunner &runner, QObject *parent)
    : QObject(parent)
    , m_config(config)
    , m_console(console)
    , m_session(session)
    , m_runner(runner)
    , m_tree(console, config.operate)
    , m_linkDetail(session.detail())
{
    connect(&m_refusals, &RefusalSummary::line, this, [this](const QString &text) { m_session.reportAction(text); });
    // m_told starts with the values at construction, so the first refresh pushes only values that
    // really changed, not every parameter.
    m_told.resize(m_tree.parameters().size());
    const EmberTree::State now = state();
    for (qsizetype i = 0; i < m_told.size(); ++i)
        m_told[i] = EmberTree::value(m_tree.items().at(m_tree.parameters().at(i)), now);
    connect(&m_session, &ConsoleSession::notification, this, [this](const Notification &n) {
        if (changesTree(n))
            refresh();
    });
    connect(&m_session, &ConsoleSession::stateChanged, this,
            [this](ConsoleSession::State, const QString &detail) {
                m_linkDetail = detail;
                refresh();
            });
}

EmberProvider::~EmberProvider()
{
    // The consumers go before the session's signals could reach them.
    qDeleteAll(m_consumers);
}

bool EmberProvider::start(QString *error)
{
    // The server is a child of the provider; its queue of pending connections is capped at
    // MaxConsumers.
    m_server = new QTcpServer(this);
    m_server->setMaxPendingConnections(MaxConsumers);
    if (!m_server->listen(QHostAddress(m_config.address), m_config.port)) {
        *error = m_server->errorString();
        return false;
    }
    connect(m_server, &QTcpServer::newConnection, this, &EmberProvider::accept);
    return true;
}

void EmberProvider::accept()
{
    // Drains all pending connections, since one newConnection signal may stand for several
    // sockets.
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        const QString who = peerText(*socket);
        // The allow check uses the plain address, so a mapped IPv4 peer matches IPv4 entries.
        if (!m_config.allows(plainAddress(socket->peerAddress()))) {
            socket->abort();
            socket->deleteLater();
            refuse(Refusal::Outside, QStringLiteral("ember %1: closed: not an allowed consumer").arg(who), false);
            continue;
        }
        if (m_consumers.size() >= MaxConsumers) {
            socket->abort();
            socket->deleteLater();
            refuse(Refusal::Full, QStringLiteral("ember %1: closed: %2 consumers already").arg(who).arg(MaxConsumers),
                   false);
            continue;
        }
        auto *consumer = new EmberConsumer(socket, who, this);
        m_consumers.append(consumer);
        // These lambdas capture the raw consumer pointer. gone removes it from m_consumers and
        // deletes it later, and Qt ends these connections when the sender is destroyed.
        connect(consumer, &EmberConsumer::request, this, [this, consumer](const GlowRoot &root) {
            take(consumer, root);
        });
        connect(consumer, &EmberConsumer::malformed, this, [this, consumer](const QString &why) {
            refuse(Refusal::Malformed, QStringLiteral("ember %1: refused: %2").arg(consumer->address(), why), false);
        });
        connect(consumer, &EmberConsumer::gone, this, [this, consumer](EmberConsumer::End end, const QString &why) {
            m_consumers.removeOne(consumer);
            consumer->deleteLater();
            // A consumer that closes by itself is not refused. Every other end counts as dropped
            // through refuse.
            if (end != EmberConsumer::End::Closed)
                refuse(end == EmberConsumer::End::NotReading ? Refusal::NotReading : Refusal::Dropped,
                       QStringLiteral("ember %1: dropped: %2").arg(consumer->address(), why), false);
        });
    }
}

void EmberProvider::take(EmberConsumer *consumer, const GlowRoot &root)
{
    ++m_counters.received;
    // Top-level elements are resolved against an empty base path.
    walk(consumer, root.elements, {});
}

void EmberProvider::walk(EmberConsumer *consumer, const QList<GlowElement> &elements, const QList<quint32> &base)
{
    for (const GlowElement &e : elements) {
        if (e.kind == GlowElement::Kind::Command) {
            command(consumer, base, e);
            continue;
        }
        // A qualified element carries its full path; otherwise its number is added to the parent's
        // path, so base 1.1 and path 3 give 1.1.3.
        const QList<quint32> path = e.qualified ? e.path : base + e.path;
        const int index = m_tree.find(path);
        if (index < 0) {
            refuse(Refusal::Malformed, QStringLiteral("ember %1: refused: nothing at %2")
                                           .arg(consumer->address(), EmberTree::pathText(path)), false);
            continue;
        }
        // Only parameters that carry a value are set. Every element found is then descended into,
        // with its own path as the new base.
        if (e.kind == GlowElement::Kind::Parameter && e.value)
            set(consumer, index, *e.value);
        walk(consumer, e.children, path);
    }
}

void EmberProvider::command(EmberConsumer *consumer, const QList<quint32> &at, const GlowElement &c)
{
    const EmberTree::State now = state();
    // At the root only GetDirectory is answered, with the top node unqualified; other commands at
    // the root are ignored without a refusal.
    if (at.isEmpty()) {
        if (c.command == Glow::Command::GetDirectory)
            consumer->send(m_tree.rootDirectory(now));
        return;
    }
    const int index = m_tree.find(at);
    switch (c.command) {
    case Glow::Command::GetDirectory:
        // Both GetDirectory and Subscribe add the index to watched, which refresh uses. Watching a
        // node also makes its child parameters be pushed.
        consumer->watched.insert(index);
        consumer->send(m_tree.directory(index, now));
        return;
    case Glow::Command::Subscribe:
        consumer->watched.insert(index);
        return;
    case Glow::Command::Unsubscribe:
        consumer->watched.remove(index);
        return;
    case Glow::Command::Invoke:
        // An invocation without an id is answered with id 0.
        invoke(consumer, index, c.invocation && c.invocation->id ? *c.invocation->id : 0);
        return;
    }
    // Reached only for a command value outside the four cases above, since each of those cases
    // returns.
    refuse(Refusal::Malformed, QStringLiteral("ember %1: refused: unknown command %2")
                                   .arg(consumer->address()).arg(int(c.command)), false);
}

void EmberProvider::set(EmberConsumer *consumer, int index, const GlowValue &value)
{
    const EmberTree::Item &item = m_tree.items().at(index);
    const QString who = QStringLiteral("ember ") + consumer->address();
    // Whatever happens, the consumer hears the value as it is then.
    QPointer<EmberConsumer> to(consumer);
    // The answer reads the state only when it runs, so the consumer sees the value after the
    // command finishes, or the unchanged value after a refusal. The QPointer makes the answer do
    // nothing if the consumer is gone by then.
    const auto answer = [this, to, index] {
        if (to) {
            GlowRoot root;
            root.elements.append(m_tree.update(index, state()));
            to->send(root);
        }
    };
    const std::optional<bool> on = switchValue(value);
    QJsonObject json;
    // Only master settings and module options become console commands. Their JSON goes through
    // ConsoleCommand::fromJson, so it is checked the same way as a command built from JSON.
    if (item.kind == EmberTree::Kind::Master) {
        json = {{QStringLiteral("command"), QStringLiteral("set_master")},
                {QStringLiteral("setting"), item.identifier}};
    } else if (item.kind == EmberTree::Kind::ModuleOption) {
        json = {{QStringLiteral("command"), QStringLiteral("set_option")},
                {QStringLiteral("module"), item.module},
                {QStringLiteral("option"), item.identifier}};
    } else {
        refuse(Refusal::Malformed, QStringLiteral("%1: %2: refused: read-only").arg(who, item.identifier), true);
        return answer();
    }
    if (!on) {
        refuse(Refusal::Malformed, QStringLiteral("%1: %2: refused: not a boolean").arg(who, item.identifier), true);
        return answer();
    }
    json.insert(QStringLiteral("on"), *on);
    QString error;
    const std::optional<ConsoleCommand> c = ConsoleCommand::fromJson(json, &error);
    if (!c) {
        refuse(Refusal::Malformed, QStringLiteral("%1: %2: refused: %3").arg(who, item.identifier, error), true);
        return answer();
    }
    // The command's error is dropped here; the value sent back afterwards tells the consumer
    // whether anything changed.
    run(consumer, *c, [answer](const QString &) { answer(); });
}

void EmberProvider::invoke(EmberConsumer *consumer, int index, qint32 id)
{
    QPointer<EmberConsumer> to(consumer);
    // The invocation result echoes the consumer's id, the success flag and one boolean, both true
    // only when the command ran without error.
    const auto answer = [to, id](bool done) {
        if (!to)
            return;
        GlowRoot root;
        root.invocationResult = GlowInvocationResult{id, done, {GlowValue::ofBoolean(done)}};
        to->send(root);
    };
    const EmberTree::Item *item = index >= 0 ? &m_tree.items().at(index) : nullptr;
    if (!item || item->kind != EmberTree::Kind::Function) {
        refuse(Refusal::Malformed, QStringLiteral("ember %1: refused: an invocation of no function")
                                       .arg(consumer->address()), true);
        return answer(false);
    }
    ConsoleCommand c;
    // A Function item's index is its row in CommandTable, set in EmberTree's constructor.
    c.info = &CommandTable::table()[size_t(item->index)];
    run(consumer, c, [answer](const QString &error) { answer(error.isEmpty()); });
}

void EmberProvider::run(EmberConsumer *consumer, const ConsoleCommand &command,
                        std::function<void(const QString &)> done)
{
    const QString what = QStringLiteral("ember %1: %2").arg(consumer->address(), command.describe());
    // A watch-only input refuses commands that change the console, and an unlinked console refuses
    // every command. Both cases count as refused in the tally and call done at once with a short
    // reason.
    if (command.changesConsole() && !m_config.operate) {
        m_runner.tally().count(CommandTally::Door::Emberplus, CommandTally::Result::Refused);
        refuse(Refusal::Watch, what + QStringLiteral(": refused: this input may only watch"), true);
        return done(QStringLiteral("watch"));
    }
    if (!m_session.isLinked()) {
        m_runner.tally().count(CommandTally::Door::Emberplus, CommandTally::Result::Refused);
        refuse(Refusal::Unlinked, what + QStringLiteral(": refused: console not linked"), true);
        return done(QStringLiteral("unlinked"));
    }
    ++m_counters.run;
    // The completion may run after this provider is gone, so it captures a guarded session and the
    // runner rather than this.
    QPointer<ConsoleSession> session(&m_session);
    CommandRunner *runner = &m_runner;
    m_runner.submit(command, [session, runner, what, done](const QString &error, const QJsonObject &) {
        runner->tally().countDone(CommandTally::Door::Emberplus, !error.isEmpty());
        if (session)
            session->reportAction(error.isEmpty() ? what : what + QStringLiteral(": failed: ") + error);
        done(error);
    });
}

void EmberProvider::refresh()
{
    // Compares every parameter's fresh value with m_told, in m_parameters order. A value becoming
    // nullopt, as when the link drops, also counts as a change.
    const EmberTree::State now = state();
    QList<int> changed;
    for (qsizetype i = 0; i < m_told.size(); ++i) {
        const int index = m_tree.parameters().at(i);
        std::optional<GlowValue> v = EmberTree::value(m_tree.items().at(index), now);
        if (v != m_told.at(i)) {
            m_told[i] = std::move(v);
            changed.append(index);
        }
    }
    if (changed.isEmpty())
        return;
    // Each consumer hears the parameters it asked for, or whose node it
    // did; consumers that hear the same get the same frames, encoded once.
    QHash<QList<int>, QList<QByteArray>> encoded;
    // Works on a copy, because a send may drop a consumer, and its gone handler then removes it
    // from m_consumers during this loop.
    const QList<EmberConsumer *> consumers = m_consumers;
    for (EmberConsumer *consumer : consumers) {
        QList<int> heard;
        for (int index : std::as_const(changed))
            if (consumer->watched.contains(index) || consumer->watched.contains(m_tree.parentOf(index)))
                heard.append(index);
        if (heard.isEmpty())
            continue;
        // heard keeps the order of changed, so consumers hearing the same indices share one key.
        // For example, two consumers watching the lamps node get one encoding between them.
        auto frames = encoded.find(heard);
        if (frames == encoded.end()) {
            GlowRoot root;
            for (int index : std::as_const(heard))
                root.elements.append(m_tree.update(index, now));
            frames = encoded.insert(heard, S101::encodeMessage(Glow::encode(root)));
        }
        consumer->send(*frames);
    }
}

EmberTree::State EmberProvider::state() const
{
    // A fresh state is built on each call. snapshot points into the session's snapshot, and
    // readLamps needs it set first.
    EmberTree::State s;
    s.linked = m_session.isLinked();
    s.link = OutputEvents::linkState(m_session.state(), m_linkDetail);
    s.product = QStringLiteral("kavrel-gateway %1").arg(QCoreApplication::applicationVersion());
    s.snapshot = &m_session.snapshot();
    s.readLamps();
    return s;
}

void EmberProvider::refuse(Refusal kind, const QString &why, bool record)
{
    // Outside, Full, NotReading and Dropped count as dropped, all other kinds as refused. record
    // also sends the line to the event-log summary, and each kind has its own throttle for the
    // input log.
    if (kind == Refusal::Outside || kind == Refusal::Full || kind == Refusal::NotReading || kind == Refusal::Dropped)
        ++m_counters.dropped;
    else
        ++m_counters.refused;
    if (record)
        m_refusals.take(why);
    m_quiet[size_t(kind)].write(m_config.label(), why);
}
