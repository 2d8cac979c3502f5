#pragma once

#include "lamps.h"
#include "modulesetuprecord.h"
#include "notification.h"
#include "protocol.h"

#include <QByteArray>
#include <QList>

#include <array>
#include <optional>

// What the console has told us during the current link, and nothing more:
// every field stays empty ("not received yet") until the console reports
// it. A plain value: apply() is the only way notifications change it.
struct ConsoleSnapshot
{
    // The lamps the console reports, by their rows of the lamp table.
    enum Lamp { OnAir1, OnAir2, CrmMute, StudioMute, CueByMicRemote, Card, LampCount };
    using Options = std::array<quint8, ModuleSetupRecord::OptionCount>;
    using Types = std::array<quint8, Protocol::ModuleCount>;
    using Master = std::array<quint8, Protocol::MasterPayloadLength>;

    std::optional<QByteArray> idText;
    std::optional<Types> moduleTypes;
    std::array<std::optional<Options>, Protocol::ModuleCount> moduleOptions;
    std::optional<Master> master;
    std::array<std::optional<bool>, LampCount> lamps;

    // Module numbers count from 1.
    int moduleType(int moduleNumber) const;
    const std::optional<Options> &options(int moduleNumber) const;

    // Takes one notification in. A configuration whose type for a place
    // differs from the one known forgets that place's options: they belong
    // to a module that is no longer there. Returns false for a
    // notification that cannot apply (a module number outside 1..16).
    bool apply(const Notification &n);

    // The notifications that tell all the snapshot holds, in the order of
    // the notification table: applied to an empty snapshot they make this
    // one again. For peers that join mid-link.
    QList<Notification> replay() const;

    bool operator==(const ConsoleSnapshot &) const = default;

    static_assert(LampCount == Lamps::ReportedCount, "one field per reported lamp");
    static_assert(Lamps::indexOf(NotificationKind::OnAir1) == OnAir1
                      && Lamps::indexOf(NotificationKind::OnAir2) == OnAir2
                      && Lamps::indexOf(NotificationKind::CrmMute) == CrmMute
                      && Lamps::indexOf(NotificationKind::StudioMute) == StudioMute
                      && Lamps::indexOf(NotificationKind::CueByMicRemote) == CueByMicRemote
                      && Lamps::indexOf(NotificationKind::CardInserted) == Card,
                  "the names follow the lamp table");

private:
    // The on/off field a kind sets, or nullptr.
    std::optional<bool> *flag(NotificationKind kind);
    const std::optional<bool> *flag(NotificationKind kind) const;
};
