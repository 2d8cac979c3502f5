#include "mqttcommands.h"

#include "commandpath.h"
#include "mastersettings.h"
#include "mqttoutput.h"

#include <QJsonDocument>
#include <QLoggingCategory>
#include <QPointer>

Q_LOGGING_CATEGORY(lcMqttCommands, "kavrel.outputs.mqtt", QtInfoMsg)

namespace MqttCommands {

namespace {

// The id of a command that did not parse, when there is one to answer with.
QJsonValue idOf(const QByteArray &text)
{
    const QJsonValue id = QJsonDocument::fromJson(text).object().value(QLatin1String("id"));
    if ((id.isString() && id.toString().size() <= ConsoleCommand::MaxIdLength) || id.isDouble())
        return id;
    return QJsonValue(QJsonValue::Undefined);
}

Request refuse(Request r, const QString &why)
{
    r.refusal = why;
    return r;
}

} // namespace

bool isCommandTopic(QByteArrayView topic)
{
    // "set/" alone too: it names no command, and is answered so.
    return topic == CommandTopic || topic.startsWith(SetTopics);
}

Request read(QByteArrayView topic, const QByteArray &payload, bool retained)
{
    Request r;
    r.name = QString::fromUtf8(topic);
    if (payload.size() > MaxPayloadBytes)
        return refuse(r, QStringLiteral("a command may have at most %1 bytes").arg(MaxPayloadBytes));
    QString error;
    if (topic == CommandTopic) {
        r.command = ConsoleCommand::fromJsonText(payload, &error);
        if (!r.command) {
            r.id = idOf(payload);
            const QJsonValue name = QJsonDocument::fromJson(payload).object().value(QLatin1String("command"));
            if (name.isString() && CommandTable::find(name.toString()))
                r.name = name.toString();
            return refuse(r, error);
        }
    } else {
        // set/timer + "start" is timer/start; set/master/auto_comm + "on"
        // is master/auto_comm with a value.
        QString path = QString::fromUtf8(topic.sliced(sizeof SetTopics - 1));
        if (path.isEmpty())
            return refuse(r, QStringLiteral("set/ names no command; publish to set/<command>, e.g. set/timer"));
        std::optional<bool> on;
        const QString value = QString::fromUtf8(payload).trimmed();
        if (CommandPath::takesValue(path))
            on = CommandPath::switchValue(value);
        else
            path += QLatin1Char('/') + value;
        r.command = CommandPath::fromPath(path, on, &error);
        if (!r.command)
            return refuse(r, error);
    }
    r.id = r.command->id;
    r.name = r.command->name();
    if (r.command->info->action == CommandAction::Auth)
        return refuse(r, QStringLiteral("auth means nothing over MQTT; the broker decides who may publish"));
    if (retained)
        return refuse(r, QStringLiteral("retained commands are never run; publish without retain"));
    return r;
}

QByteArray result(const QJsonValue &id, const QString &command, const QString &error, const QJsonObject &read)
{
    QJsonObject o;
    if (!id.isUndefined() && !id.isNull())
        o.insert(QStringLiteral("id"), id);
    o.insert(QStringLiteral("command"), command);
    o.insert(QStringLiteral("ok"), error.isEmpty());
    if (!error.isEmpty())
        o.insert(QStringLiteral("error"), error);
    if (!read.isEmpty())
        o.insert(QStringLiteral("setup"), read);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QByteArray masterStateTopic(const char *key)
{
    return QByteArrayLiteral("state/master/") + key;
}

QList<std::pair<QByteArray, QByteArray>> masterState(const QByteArray &payload)
{
    QList<std::pair<QByteArray, QByteArray>> out;
    for (const MasterSetting &row : MasterSettings::Table)
        if (row.byte < payload.size())
            out.append({masterStateTopic(row.key), payload.at(row.byte) ? QByteArray("on") : QByteArray("off")});
    return out;
}

} // namespace MqttCommands

// A message on a command topic: refused here, or handed to the console's
// queue in the hub's thread, its result coming back to this thread.
void MqttOutput::takeCommand(const QByteArray &topic, const QByteArray &payload, bool retained)
{
    MqttCommands::Request r = MqttCommands::read(topic, payload, retained);
    if (r.refusal.isEmpty() && m_waiting >= MqttCommands::MaxWaiting)
        r.refusal = QStringLiteral("too many commands waiting; wait for their results");
    if (!r.refusal.isEmpty()) {
        // The journal gets the gateway's summary of refusals; this is for --debug.
        qCDebug(lcMqttCommands).noquote() << QStringLiteral("%1: %2 refused: %3").arg(config().label(), r.name, r.refusal);
        if (r.command)
            emit commandRefused(r.command->describe() + QStringLiteral(": refused: ") + r.refusal);
        commandDone(r.id, r.name, r.refusal, {});
        return;
    }
    ++m_waiting;
    // The output is deleted in the hub's thread, where the reply runs, so
    // the guard's answer holds while the result is queued back.
    const QPointer<MqttOutput> self(this);
    emit commandReceived(*r.command, [self, id = r.id, name = r.name](const QString &error, const QJsonObject &read) {
        if (self)
            QMetaObject::invokeMethod(
                self.data(),
                [self, id, name, error, read] {
                    --self->m_waiting;
                    self->commandDone(id, name, error, read);
                },
                Qt::QueuedConnection);
    });
}

void MqttOutput::commandDone(const QJsonValue &id, const QString &name, const QString &error, const QJsonObject &read)
{
    if (!m_connected)
        return;
    publish(MqttCommands::ResultTopic, MqttCommands::result(id, name, error, read), false, 0);
    wantWrite();
}
