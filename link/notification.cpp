#include "notification.h"

#include "protocol.h"

#include <cstring>

using namespace Protocol;

namespace {

using Shape = NotificationShape;
using Kind = NotificationKind;

// One row per kind, in the order of NotificationKind. The rows of one frame
// code stand together (MUTE_STATUS has three, told apart by byte 1).
constexpr std::array<NotificationInfo, NotificationKindCount> Table{{
    {Kind::ChannelStart, CHANNEL_START, -1, Shape::Channel, "start", "channel_start", nullptr, false},
    {Kind::ChannelStop, CHANNEL_STOP, -1, Shape::Channel, "stop", "channel_stop", nullptr, false},
    {Kind::CardInserted, CARD_INSERTED, -1, Shape::State, "cardInserted", "card", nullptr, false},
    {Kind::Config, CONFIG, -1, Shape::Payload, "config", nullptr, nullptr, false},
    {Kind::ModuleSetup, MODULE_SETUP, -1, Shape::ModulePayload, "moduleSetup", nullptr, nullptr, false},
    {Kind::MasterSetup, MASTER_SETUP, -1, Shape::Payload, "masterSetup", nullptr, nullptr, false},
    {Kind::IdString, ID_STRING, -1, Shape::Text, "idString", "id", nullptr, false},
    {Kind::OnAir1, ON_AIR_1, -1, Shape::State, "onAir1", "onair1", nullptr, false},
    {Kind::OnAir2, ON_AIR_2, -1, Shape::State, "onAir2", "onair2", nullptr, false},
    {Kind::TelcoConnect, TODIRECTOR_TELCO_CONNECT, -1, Shape::ChannelState, "telcoConnect", "telco_connect",
     "TODIRECTOR_TELCO_CONNECT", false},
    {Kind::TelcoRing, TODIRECTOR_TELCO_RING, -1, Shape::ChannelState, "telcoRing", "telco_ring",
     "TODIRECTOR_TELCO_RING", false},
    {Kind::TelcoCue, TODIRECTOR_TELCO_CUE, -1, Shape::ChannelState, "telcoCUE", "telco_cue",
     "TODIRECTOR_TELCO_CUE", true},
    {Kind::TelcoMute, TODIRECTOR_TELCO_MUTE, -1, Shape::ChannelState, "telcoMute", "telco_mute",
     "TODIRECTOR_TELCO_MUTE", false},
    {Kind::CrmMute, MUTE_STATUS, MUTE_CRM, Shape::State, "crmMute", "crm_mute", nullptr, false},
    {Kind::StudioMute, MUTE_STATUS, MUTE_STUDIO, Shape::State, "studioMute", "studio_mute", nullptr, false},
    {Kind::CueByMicRemote, MUTE_STATUS, MUTE_CUE_BY_MIC_REMOTE, Shape::State, "cueByMicRemote",
     "cue_by_mic_remote", nullptr, false},
    {Kind::DirectorTelcoOnConnect, FROMDIRECTOR_TELCO_ON_CONNECT, -1, Shape::Logged,
     "fromDirectorTelcoOnConnect", "director_telco_on_connect", "FROMDIRECTOR_TELCO_ON_CONNECT", false},
    {Kind::DirectorTelcoMute, FROMDIRECTOR_TELCO_MUTE, -1, Shape::Logged, "fromDirectorTelcoMute",
     "director_telco_mute", "FROMDIRECTOR_TELCO_MUTE", false},
    {Kind::DirectorTelcoTalkback, FROMDIRECTOR_TELCO_TB, -1, Shape::Logged,
     "fromDirectorTelcoTB", "director_telco_talkback", "FROMDIRECTOR_TELCO_TB", false},
    {Kind::DirectorTalkback, FROMDIRECTOR_TB, -1, Shape::Logged, "fromDirectorTB",
     "director_talkback", "FROMDIRECTOR_TB", false},
}};

constexpr bool inKindOrder()
{
    for (int i = 0; i < NotificationKindCount; ++i)
        if (int(Table[i].kind) != i)
            return false;
    return true;
}
static_assert(inKindOrder(), "the table's rows follow NotificationKind");

// First row of each frame code, or -1.
constexpr std::array<qint8, 256> FirstRow = [] {
    std::array<qint8, 256> rows{};
    rows.fill(-1);
    for (int i = NotificationKindCount - 1; i >= 0; --i)
        rows[Table[i].frameCode] = qint8(i);
    return rows;
}();

} // namespace

namespace Notifications {

const std::array<NotificationInfo, NotificationKindCount> &table()
{
    return Table;
}

const NotificationInfo &info(NotificationKind kind)
{
    return Table[int(kind)];
}

const NotificationInfo *forEvent(QLatin1StringView event)
{
    for (const NotificationInfo &row : Table)
        if (row.event && event == QLatin1StringView(row.event))
            return &row;
    return nullptr;
}

const NotificationInfo *forFrame(const quint8 *frame)
{
    int row = FirstRow[frame[0]];
    if (row < 0)
        return nullptr;
    if (Table[row].selector < 0)
        return &Table[row];
    for (; row < NotificationKindCount && Table[row].frameCode == frame[0]; ++row)
        if (Table[row].selector == frame[1])
            return &Table[row];
    return nullptr;
}

Notification fromFrame(const NotificationInfo &info, const quint8 *frame, int length)
{
    Notification n;
    n.kind = info.kind;
    const char *bytes = reinterpret_cast<const char *>(frame);
    switch (info.shape) {
    case Shape::State:
        n.state = frame[2] != 0;
        break;
    case Shape::Channel:
        n.channel = quint8(frame[1] + 1);
        break;
    case Shape::ChannelState:
        n.channel = frame[1];
        n.state = frame[2] != 0;
        break;
    case Shape::ModulePayload:
        n.data = QByteArray(bytes + 1, length - 1);
        n.data[0] = char(quint8(frame[1] + 1)); // module index -> module number
        break;
    case Shape::Payload:
        n.data = QByteArray(bytes + 2, length - 2);
        break;
    case Shape::Text:
        n.data = QByteArray(bytes + 2, qsizetype(strnlen(bytes + 2, size_t(length - 2))));
        break;
    case Shape::Logged:
        n.channel = frame[1];
        n.value = frame[2];
        break;
    }
    return n;
}

QString debugLine(const Notification &n)
{
    const NotificationInfo &i = info(n.kind);
    if (!i.debugText)
        return QString();
    QString line = QLatin1String(i.debugText);
    if (i.debugWithChannel)
        line += QLatin1Char(' ') + QString::number(n.channel);
    return line;
}

QString describe(const Notification &n)
{
    const NotificationInfo &i = info(n.kind);
    const QString name = QLatin1String(i.name);
    const QString flag = n.state ? QStringLiteral("true") : QStringLiteral("false");
    switch (i.shape) {
    case Shape::State:
        return name + QLatin1Char(' ') + flag;
    case Shape::Channel:
        return name + QLatin1Char(' ') + QString::number(n.channel);
    case Shape::ChannelState:
        return QStringLiteral("%1 %2 %3").arg(name).arg(n.channel).arg(flag);
    case Shape::ModulePayload:
    case Shape::Payload:
        return name + QLatin1Char(' ') + QString::fromLatin1(n.data.toHex(' ').toUpper());
    case Shape::Text:
        return name + QLatin1Char(' ') + QString::fromLatin1(n.data);
    case Shape::Logged:
        return QStringLiteral("%1 %2 %3").arg(name).arg(n.channel).arg(n.value);
    }
    return name;
}

} // namespace Notifications
