#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QtGlobal>

#include <array>

// What the console tells us, one value per complete frame that means
// something. Every consumer (the worker's signals, the session's snapshot,
// the window, the event log, the outputs) reads the same value; the table in
// notification.cpp is the one place that says which frame makes which kind.

enum class NotificationKind : quint8 {
    ChannelStart,
    ChannelStop,
    CardInserted,
    Config,
    ModuleSetup,
    MasterSetup,
    IdString,
    OnAir1,
    OnAir2,
    TelcoConnect,
    TelcoRing,
    TelcoCue,
    TelcoMute,
    CrmMute,
    StudioMute,
    CueByMicRemote,
    DirectorTelcoOnConnect,
    DirectorTelcoMute,
    DirectorTelcoTalkback,
    DirectorTalkback,
};

inline constexpr int NotificationKindCount = int(NotificationKind::DirectorTalkback) + 1;

// How a frame's bytes become the notification's fields.
enum class NotificationShape : quint8 {
    State,        // state = byte 2 != 0
    Channel,      // channel = (byte 1 + 1) mod 256, the channel number
    ChannelState, // channel = byte 1 as it is, state = byte 2 != 0
    ModulePayload,// data = bytes 1.. with byte 1 turned into the module number
    Payload,      // data = bytes 2..
    Text,         // data = bytes 2.. up to the first zero
    Logged,       // channel = byte 1, value = byte 2; nothing but a debug line and the log
};

struct NotificationInfo
{
    NotificationKind kind;
    quint8 frameCode;
    int selector;            // MUTE_STATUS byte 1, or -1 where byte 1 does not select
    NotificationShape shape;
    const char *name;        // the worker's signal of the same meaning, or a name in its style
    const char *event;       // the event's name for logs and outputs ("onair1"), or nullptr
    const char *debugText;   // the debug line written before it, or nullptr
    bool debugWithChannel;   // the debug line ends in byte 1 as a decimal number
};

struct Notification
{
    NotificationKind kind = NotificationKind::ChannelStart;
    quint8 channel = 0;
    quint8 value = 0;  // byte 2 of a three-byte frame, as it came
    bool state = false;
    QByteArray data;

    bool operator==(const Notification &) const = default;
};
Q_DECLARE_METATYPE(Notification)

namespace Notifications {

const std::array<NotificationInfo, NotificationKindCount> &table();
const NotificationInfo &info(NotificationKind kind);

// The kind whose event name this is, or nullptr.
const NotificationInfo *forEvent(QLatin1StringView event);

// The kind a complete frame makes, or nullptr for frames that mean nothing
// to us (answers we never asked for a meaning of, unknown codes, unknown
// MUTE_STATUS selectors).
const NotificationInfo *forFrame(const quint8 *frame);

// Cuts the notification out of a complete frame of that kind.
Notification fromFrame(const NotificationInfo &info, const quint8 *frame, int length);

// The debug line a frame of this kind writes, or a null string.
QString debugLine(const Notification &n);

// "onAir1 true", "start 12", "moduleSetup 05 00 01 ..."; one line per
// notification for logs, tests and diagnostics.
QString describe(const Notification &n);

} // namespace Notifications

// Where the frame decoder reports. Plain interface: the worker emits its
// signals from here, tests and benchmarks record or count.
class NotificationSink
{
public:
    virtual ~NotificationSink() = default;
    virtual void notify(const Notification &n) = 0;
};
