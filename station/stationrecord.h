#pragma once

#include "lamps.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <array>
#include <optional>
#include <span>

// One console of the station as its retained MQTT topics tell it
// (kavrel/<name>/state/...): a plain value, no I/O.
struct StationRecord
{
    // The lamps the view shows: the rows of the lamp table that have a
    // picture, which come first in it.
    enum Lamp { OnAir1, OnAir2, CrmMute, StudioMute, LampCount };
    // A text field longer than this (bytes as sent) is cut there: a console's
    // id is 30 characters, a server address a URL.
    static constexpr qsizetype MaxFieldBytes = 256;
    static constexpr qsizetype MaxNameBytes = 128;

    QString name;
    QString link;            // "linked", "reconnecting", ..., "offline" (the gateway's will)
    QString id;              // the console's id text
    std::array<std::optional<bool>, LampCount> lamps{};
    QString server;          // "kavrel://host:7411", empty: not served

    // What the view shows: nothing of a console whose gateway is gone.
    std::optional<bool> shownLamp(int lamp) const;
    // Why a lamp is unknown, or its state: "not reported" while the link
    // runs, "no link" otherwise (the gateway gone included).
    Lamps::Known knownLamp(int lamp) const;
    bool isOffline() const { return link == QLatin1String("offline"); }
    // Every topic cleared: the console is gone from the broker.
    bool isEmpty() const;

    // Takes one topic's payload in (field: after "state/"); false when it
    // changes nothing or is not a field of the record.
    bool apply(const QByteArray &field, const QByteArray &payload);

    bool operator==(const StationRecord &) const = default;

    // text as the view shows a broker's words: control characters and the
    // marks that turn text right to left (U+202A..U+202E, U+2066..U+2069 and
    // the like) written out as \u202E, so a row cannot disguise itself.
    static QString shown(const QString &text);
};

namespace StationLamps {
constexpr bool picturedFirst()
{
    for (int i = 0; i < Lamps::Count; ++i)
        if ((Lamps::Table[size_t(i)].picture != nullptr) != (i < StationRecord::LampCount))
            return false;
    return true;
}
static_assert(picturedFirst(), "the record holds the lamps with a picture, the lamp table's first rows");
} // namespace StationLamps

namespace StationTopics {

// "kavrel/+/state/onair1" and the like: of every console's state, the
// fields a record takes (channel and telephone topics, many per console,
// never leave the broker).
QList<QByteArray> subscriptions();

// The fields after "state/" a record takes; every other topic is ignored
// before it is queued. Lamps and the id come from the outputs' event table,
// the server's from its service table.
bool isField(const QByteArray &field);

// "kavrel/studio-b/state/onair1" -> "studio-b" and "onair1"; false for
// anything else, also for a name over StationRecord::MaxNameBytes.
bool split(const QByteArray &topic, QString *name, QByteArray *field);

} // namespace StationTopics
