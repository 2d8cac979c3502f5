#pragma once

#include "consolesession.h"
#include "lamps.h"
#include "outputevent.h"
#include "outputfeed.h"

#include <QList>
#include <QObject>

#include <array>

// The console's events, made once per session: each notification and each
// change of the link becomes its event objects here, with one timestamp,
// the derived "any" events and the lamps turning unknown included (see
// OutputFeed). Every door (the outputs, the console server and what sits
// on it) subscribes to this one stream and only formats what it carries,
// so they all tell the same events with the same times.
class EventStream final : public QObject
{
    Q_OBJECT

public:
    // The session's one stream, made on first use as the session's child.
    static EventStream *of(ConsoleSession &session);
    // The stream if one was made, or nullptr.
    static const EventStream *find(const ConsoleSession &session);

    // What the console is known to be now: the link, every lamp, the id
    // text; times are now.
    QList<OutputEvent> current() const { return m_feed.current(); }
    // Every state, each event with its own time (OutputFeed::states()).
    QList<OutputEvent> states() const { return m_feed.states(); }
    // Each lamp of the lamp table as the events told it.
    std::array<Lamps::Known, Lamps::Count> lamps() const;
    // The same for a session, also before any stream was made (the
    // derived lamps are then not reported yet).
    static std::array<Lamps::Known, Lamps::Count> lampsOf(const ConsoleSession &session);

signals:
    // In the session's thread, in order; derived events follow the event
    // they come from, with its time.
    void eventMade(const OutputEvent &e);

private:
    explicit EventStream(ConsoleSession &session);
    void emitAll(const QList<OutputEvent> &events);

    OutputFeed m_feed;
};
