#pragma once

#include "anylines.h"
#include "consolesession.h"
#include "outputevent.h"
#include "statetable.h"

#include <QDateTime>
#include <QList>

// What the outputs are told, made from the session's link states and
// notifications, and what the console is known to be now. A plain value,
// no I/O; the hub owns one.
//
// - The link: one event per change of its state as the outputs name it.
//   The attempts of a reconnect (opening, failing, waiting again) are one
//   "reconnecting" until the link is up or stopped.
// - Lamps (on/off events of the whole console): "unknown" once when the
//   link goes down, before the link's own event; the real states follow
//   from the console once it is back.
// - The derived "any" events, from AnyLines.
class OutputFeed final
{
public:
    // Starts from what a session already knows (an output hub attached
    // to a session that runs).
    void reset(ConsoleSession::State state, const QString &detail, const QList<Notification> &known);

    QList<OutputEvent> linkChanged(ConsoleSession::State state, const QString &detail,
                                   const QDateTime &time = QDateTime::currentDateTimeUtc());
    QList<OutputEvent> notification(const Notification &n, const QDateTime &time = QDateTime::currentDateTimeUtc());

    // The link, every lamp (told, or "unknown" while the link is not up)
    // and the id text when told: what an output starting now sends first.
    QList<OutputEvent> current(const QDateTime &time = QDateTime::currentDateTimeUtc()) const;
    // Every state as the events told it: the link, every lamp (told, or
    // "unknown"), the id, and the channels and telephone lines told during
    // this link; each event with its own time. What a peer that asks for
    // the state is answered, and what the osc output repeats.
    QList<OutputEvent> states() const { return m_states.events(true); }

    // A lamp's state as told during this link, or nothing.
    std::optional<bool> lamp(NotificationKind kind) const;
    bool isLinked() const { return m_linked; }

private:
    OutputEvent m_link;          // the last link event told; no info before any
    bool m_down = false;         // lost or never up while reconnecting: attempts fold into it
    bool m_linked = false;
    AnyLines m_any;
    StateTable m_states;         // the last event of every state
};
