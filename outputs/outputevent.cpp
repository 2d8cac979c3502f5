#include "outputevent.h"

#include <QJsonDocument>

#include <array>

namespace {

using Shape = EventShape;

// One row per event name of the notification table, plus the link. A new
// notification kind with an event name needs a row here and nothing else.
constexpr std::array<EventInfo, 18> Events{{
    {"onair1", Shape::OnOff, "onair/1", "onair1", nullptr},
    {"onair2", Shape::OnOff, "onair/2", "onair2", nullptr},
    {"crm_mute", Shape::OnOff, "mute/crm", "crm_mute", nullptr},
    {"studio_mute", Shape::OnOff, "mute/studio", "studio_mute", nullptr},
    {"cue_by_mic_remote", Shape::OnOff, "cue_by_mic_remote", "cue_by_mic_remote", nullptr},
    {"card", Shape::OnOff, "card", "card", nullptr},
    {"id", Shape::Text, "id", "id", nullptr},
    {"channel_start", Shape::Channel, "channel/{channel}/start", "channel/{channel}", "on"},
    {"channel_stop", Shape::Channel, "channel/{channel}/stop", "channel/{channel}", "off"},
    {"telco_connect", Shape::ChannelOnOff, "telco/{channel}/connect", "telco/{channel}/connect", nullptr},
    {"telco_ring", Shape::ChannelOnOff, "telco/{channel}/ring", "telco/{channel}/ring", nullptr},
    {"telco_cue", Shape::ChannelOnOff, "telco/{channel}/cue", "telco/{channel}/cue", nullptr},
    {"telco_mute", Shape::ChannelOnOff, "telco/{channel}/mute", "telco/{channel}/mute", nullptr},
    {"director_telco_on_connect", Shape::ChannelValue, "director/telco_on_connect", nullptr, nullptr},
    {"director_telco_mute", Shape::ChannelValue, "director/telco_mute", nullptr, nullptr},
    {"director_telco_talkback", Shape::ChannelValue, "director/telco_talkback", nullptr, nullptr},
    {"director_talkback", Shape::ChannelValue, "director/talkback", nullptr, nullptr},
    {"link", Shape::Link, "link", "link", nullptr},
}};

const EventInfo &linkInfo()
{
    return Events.back();
}

QString onOff(bool on)
{
    return on ? QStringLiteral("on") : QStringLiteral("off");
}

QByteArray withChannel(const char *pattern, int channel)
{
    QByteArray text(pattern);
    text.replace("{channel}", QByteArray::number(channel));
    return text;
}

} // namespace

bool OutputEvent::hasChannel() const
{
    return info && OutputEvents::hasChannel(*info);
}

bool OutputEvent::hasState() const
{
    return info && !OutputEvents::statesOf(*info).isEmpty();
}

std::optional<OutputEvent> OutputEvent::fromNotification(const Notification &n, const QDateTime &time)
{
    const NotificationInfo &kind = Notifications::info(n.kind);
    if (!kind.event)
        return std::nullopt;
    const EventInfo *info = OutputEvents::find(QLatin1StringView(kind.event));
    if (!info)
        return std::nullopt;
    OutputEvent e;
    e.info = info;
    e.time = time;
    switch (info->shape) {
    case Shape::OnOff:
        e.state = onOff(n.state);
        break;
    case Shape::Channel:
        e.channel = n.channel;
        break;
    case Shape::ChannelOnOff:
        e.channel = n.channel;
        e.state = onOff(n.state);
        break;
    case Shape::Text:
        e.text = QString::fromLatin1(n.data);
        break;
    case Shape::ChannelValue:
        e.channel = n.channel;
        e.value = n.value;
        break;
    case Shape::Link:
        break;
    }
    return e;
}

OutputEvent OutputEvent::fromLink(ConsoleSession::State state, const QString &detail, const QDateTime &time)
{
    OutputEvent e;
    e.info = &linkInfo();
    e.state = OutputEvents::linkState(state, detail);
    e.text = detail;
    e.time = time;
    return e;
}

QJsonObject OutputEvent::toJson(const QString &console) const
{
    QJsonObject o;
    o.insert(QLatin1String("console"), console);
    o.insert(QLatin1String("event"), QString(name()));
    if (!state.isEmpty())
        o.insert(QLatin1String("state"), state);
    if (channel >= 0)
        o.insert(QLatin1String("channel"), channel);
    if (value >= 0)
        o.insert(QLatin1String("value"), value);
    // The id text even when empty (an empty id is what the console said);
    // a link's detail only when there is one.
    if (info && (info->shape == Shape::Text || (info->shape == Shape::Link && !text.isEmpty())))
        o.insert(QLatin1String("text"), text);
    o.insert(QLatin1String("time"), time.toString(Qt::ISODateWithMs));
    return o;
}

QByteArray OutputEvent::toJsonText(const QString &console) const
{
    return QJsonDocument(toJson(console)).toJson(QJsonDocument::Compact);
}

namespace OutputEvents {

std::span<const EventInfo> table()
{
    return Events;
}

const EventInfo *find(QLatin1StringView name)
{
    for (const EventInfo &row : Events)
        if (name == QLatin1StringView(row.name))
            return &row;
    return nullptr;
}

QStringList statesOf(const EventInfo &info)
{
    switch (info.shape) {
    case Shape::OnOff:
    case Shape::ChannelOnOff:
        return {QStringLiteral("on"), QStringLiteral("off")};
    case Shape::Link:
        return {QStringLiteral("opening"), QStringLiteral("linked"), QStringLiteral("reconnecting"),
                QStringLiteral("stopped"), QStringLiteral("failed")};
    case Shape::Channel:
    case Shape::Text:
    case Shape::ChannelValue:
        break;
    }
    return {};
}

bool hasChannel(const EventInfo &info)
{
    return info.shape == Shape::Channel || info.shape == Shape::ChannelOnOff || info.shape == Shape::ChannelValue;
}

bool hasText(const EventInfo &info)
{
    return info.shape == Shape::Text || info.shape == Shape::Link;
}

bool hasValue(const EventInfo &info)
{
    return info.shape == Shape::ChannelValue;
}

QString linkState(ConsoleSession::State state, const QString &detail)
{
    switch (state) {
    case ConsoleSession::State::Opening:
        return QStringLiteral("opening");
    case ConsoleSession::State::Linked:
        return QStringLiteral("linked");
    case ConsoleSession::State::Reconnecting:
        return QStringLiteral("reconnecting");
    case ConsoleSession::State::Idle:
        break;
    }
    return detail.isEmpty() ? QStringLiteral("stopped") : QStringLiteral("failed");
}

QByteArray oscAddress(const OutputEvent &event, const QString &console)
{
    return "/kavrel/" + console.toUtf8() + '/' + withChannel(event.info->osc, event.channel);
}

QByteArray stateTopic(const OutputEvent &event)
{
    if (!event.info || !event.info->stateTopic)
        return QByteArray();
    return "state/" + withChannel(event.info->stateTopic, event.channel);
}

QByteArray stateValue(const OutputEvent &event)
{
    if (event.info->stateValue)
        return QByteArray(event.info->stateValue);
    if (event.info->shape == Shape::Text)
        return event.text.toUtf8();
    return event.state.toUtf8();
}

} // namespace OutputEvents
