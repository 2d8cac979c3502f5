#pragma once

#include "notification.h"

#include <QString>
#include <QtGlobal>

#include <array>
#include <optional>

// The console's lamps: every on/off notification of the whole console, the
// ones the console reports (shape State) and the ones summed up from its
// channels (shape AnyOf). The one list every door shows them from: the
// window, the station view, the server's snapshot, the pages' vocabulary,
// MQTT and Home Assistant, OSC. A door showing fewer says why in the
// reference.

struct LampInfo
{
    NotificationKind kind;
    const char *title;    // what a person reads ("On Air 1"), translated in the context "Lamps"
    const char *picture;  // the window's picture of it ("onair1"), or nullptr: told in words only
};

namespace Lamps {

// Reported lamps first, then the derived ones; within each, the order an
// operator reads them in.
inline constexpr std::array Table{
    LampInfo{NotificationKind::OnAir1, QT_TRANSLATE_NOOP("Lamps", "On Air 1"), "onair1"},
    LampInfo{NotificationKind::OnAir2, QT_TRANSLATE_NOOP("Lamps", "On Air 2"), "onair2"},
    LampInfo{NotificationKind::CrmMute, QT_TRANSLATE_NOOP("Lamps", "Control-room mute"), "crmmute"},
    LampInfo{NotificationKind::StudioMute, QT_TRANSLATE_NOOP("Lamps", "Studio mute"), "studiomute"},
    LampInfo{NotificationKind::CueByMicRemote, QT_TRANSLATE_NOOP("Lamps", "Cue by microphone remote"), nullptr},
    LampInfo{NotificationKind::CardInserted, QT_TRANSLATE_NOOP("Lamps", "Card inserted"), nullptr},
    LampInfo{NotificationKind::TelcoConnectAny, QT_TRANSLATE_NOOP("Lamps", "Telephone line connected"), nullptr},
    LampInfo{NotificationKind::ChannelAny, QT_TRANSLATE_NOOP("Lamps", "Channel fader open"), nullptr},
};
inline constexpr int Count = int(Table.size());

// The row of a kind, or -1 for kinds that are no lamp.
constexpr int indexOf(NotificationKind kind)
{
    for (int i = 0; i < Count; ++i)
        if (Table[size_t(i)].kind == kind)
            return i;
    return -1;
}

// The lamps the console reports itself: the first ReportedCount rows.
inline constexpr int ReportedCount = [] {
    int n = 0;
    while (n < Count && Notifications::Table[int(Table[size_t(n)].kind)].shape == NotificationShape::State)
        ++n;
    return n;
}();

constexpr bool oneRowPerLamp()
{
    for (const NotificationInfo &row : Notifications::Table) {
        const bool lamp = row.shape == NotificationShape::State || row.shape == NotificationShape::AnyOf;
        int rows = 0;
        for (const LampInfo &l : Table)
            rows += l.kind == row.kind ? 1 : 0;
        if (rows != (lamp ? 1 : 0) || (lamp && !row.event))
            return false;
    }
    for (int i = ReportedCount; i < Count; ++i)
        if (Notifications::Table[int(Table[size_t(i)].kind)].shape != NotificationShape::AnyOf)
            return false;
    return true;
}
static_assert(oneRowPerLamp(), "every on/off notification of the whole console has one lamp row, reported first");

// What a door knows of a lamp now.
enum class Known : quint8 {
    On,
    Off,
    NoLink,      // the link is not up: nothing the console said holds
    NotReported, // the link is up, the console has not told it yet
};

inline Known known(const std::optional<bool> &state, bool linked)
{
    if (state)
        return *state ? Known::On : Known::Off;
    return linked ? Known::NotReported : Known::NoLink;
}

// "on", "off", "no_link", "not_reported": how the snapshot and the pages name it.
const char *knownName(Known k);

// The title in the program's language.
QString title(const LampInfo &lamp);

// The event's name ("onair1").
inline QLatin1StringView key(const LampInfo &lamp)
{
    return QLatin1StringView(Notifications::Table[int(lamp.kind)].event);
}

} // namespace Lamps
