#include "eventkinds.h"

#include "protocol.h"

#include <array>

namespace {

using G = EventGroup;
using namespace Protocol;

constexpr std::array Table{
    EventKindInfo{EventKinds::LinkStarted, "Link started", G::Link, -1, "Link to {text} started", "", ""},
    EventKindInfo{EventKinds::LinkLost, "Link lost", G::Link, -1, "{text}", "", ""},
    EventKindInfo{EventKinds::LinkReconnected, "Link reconnected", G::Link, -1, "Link to {text} reconnected", "", ""},
    EventKindInfo{EventKinds::LinkStopped, "Link stopped", G::Link, -1, "{text}", "", ""},

    EventKindInfo{"channel_start", "Channel start", G::Console, -1, "Channel {channel} started", "", ""},
    EventKindInfo{"channel_stop", "Channel stop", G::Console, -1, "Channel {channel} stopped", "", ""},
    EventKindInfo{"onair1", "On Air 1", G::Console, -1, "On Air 1 {state}", "on", "off"},
    EventKindInfo{"onair2", "On Air 2", G::Console, -1, "On Air 2 {state}", "on", "off"},
    EventKindInfo{"crm_mute", "CRM mute", G::Console, -1, "Control-room mute {state}", "on", "off"},
    EventKindInfo{"studio_mute", "Studio mute", G::Console, -1, "Studio mute {state}", "on", "off"},
    EventKindInfo{"cue_by_mic_remote", "Cue by mic remote", G::Console, -1, "Cue by mic remote {state}", "on", "off"},
    EventKindInfo{"card", "Chip card", G::Console, -1, "Chip card {state}", "inserted", "removed"},
    EventKindInfo{"id", "Console id", G::Console, -1, "Console identifies as \"{text}\"", "", ""},

    EventKindInfo{"telco_connect", "Telco connect", G::Telco, -1, "Telco {channel} connect {state}", "on", "off"},
    EventKindInfo{"telco_ring", "Telco ring", G::Telco, -1, "Telco {channel} ring {state}", "on", "off"},
    EventKindInfo{"telco_cue", "Telco CUE", G::Telco, -1, "Telco {channel} CUE {state}", "on", "off"},
    EventKindInfo{"telco_mute", "Telco mute", G::Telco, -1, "Telco {channel} mute {state}", "on", "off"},

    EventKindInfo{"director_telco_on_connect", "Director: telco on connect", G::Director, -1,
                  "Director: telco on connect, channel {channel}, value {value}", "", ""},
    EventKindInfo{"director_telco_mute", "Director: telco mute", G::Director, -1,
                  "Director: telco mute, channel {channel}, value {value}", "", ""},
    EventKindInfo{"director_telco_talkback", "Director: telco talkback", G::Director, -1,
                  "Director: telco talkback, channel {channel}, value {value}", "", ""},
    EventKindInfo{"director_talkback", "Director: talkback", G::Director, -1,
                  "Director: talkback, channel {channel}, value {value}", "", ""},

    EventKindInfo{EventKinds::ModuleSetup, "Module option", G::Operator, MODULE_SETUP, "Module {module}: {text}", "on", "off"},
    EventKindInfo{EventKinds::MasterSetup, "Master settings", G::Operator, MASTER_SETUP, "Master settings: {text}", "on", "off"},
    EventKindInfo{"timer_start", "Timer start", G::Operator, TIMER_START, "Timer start sent", "", ""},
    EventKindInfo{"timer_stop", "Timer stop", G::Operator, TIMER_STOP, "Timer stop sent", "", ""},
    EventKindInfo{"timer_reset", "Timer reset", G::Operator, TIMER_RESET, "Timer reset sent", "", ""},
    EventKindInfo{"save_internal", "Save internal", G::Operator, SAVE_INTERNAL, "Save to internal memory sent", "", ""},
    EventKindInfo{"save_chipcard", "Save to chip card", G::Operator, SAVE_CHIPCARD, "Save to chip card sent", "", ""},
    EventKindInfo{EventKinds::OperatorAction, "Operator action", G::Operator, -1, "{text}", "", ""},

    EventKindInfo{EventKinds::EventsLost, "Events lost", G::Log, -1, "{text}", "", ""},
};

} // namespace

namespace EventKinds {

std::span<const EventKindInfo> table()
{
    return Table;
}

const EventKindInfo *find(QLatin1StringView name)
{
    for (const EventKindInfo &row : Table)
        if (name == QLatin1StringView(row.name))
            return &row;
    return nullptr;
}

const EventKindInfo *find(const QString &name)
{
    for (const EventKindInfo &row : Table)
        if (name == QLatin1StringView(row.name))
            return &row;
    return nullptr;
}

const EventKindInfo *forCommand(quint8 frameCode)
{
    for (const EventKindInfo &row : Table)
        if (row.commandCode == frameCode)
            return &row;
    return nullptr;
}

QString label(const QString &name)
{
    const EventKindInfo *row = find(name);
    return row ? QLatin1String(row->label) : name;
}

} // namespace EventKinds
