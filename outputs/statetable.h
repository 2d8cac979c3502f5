#pragma once

#include "outputevent.h"

#include <QList>

#include <map>
#include <utility>

// The last event of every state the event table keeps (those with a state
// topic: the link, the lamps, the id, each channel and telephone line):
// what a door that tells state tells a peer that joins or asks. A plain
// value, no I/O. The output feed keeps one for the console, the osc output
// one of what it sent; both answer from events() here.
class StateTable final
{
public:
    // Takes an event in, replacing the last of its state. A link that is
    // not up forgets the id, the channels and the telephone lines (nothing
    // the console said holds; the lamps are told unknown by their own
    // events).
    void take(const OutputEvent &e);
    void clear() { m_last.clear(); }

    // The last event of a state without a channel, or nullptr.
    const OutputEvent *find(const EventInfo &info) const;

    // Every state in order: the link, the console's states in the event
    // table's order, then the channels and lines by event and number.
    // everyLamp: a lamp never told is told "unknown".
    QList<OutputEvent> events(bool everyLamp) const;

private:
    using Key = std::pair<int, int>; // the state's order, the channel (-1: none)
    static Key keyOf(const OutputEvent &e);
    std::map<Key, OutputEvent> m_last;
};
