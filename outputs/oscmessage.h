#pragma once

#include "outputevent.h"

#include <QByteArray>
#include <QList>
#include <QString>

// The OSC message of an event as the datagram that carries it: the address
// from the event table (/kavrel/<name>/onair/1), the arguments by the
// event's shape (i 1, s "Studio B", ii 12 3). The osc output sends these,
// and the osc input answers /state with them.
namespace OscMessage {

QByteArray datagram(const OutputEvent &event, const QString &console);
// The datagrams of a list of states (StateTable::events()), in order: what
// the osc output repeats and the osc input answers /state with.
QList<QByteArray> states(const QList<OutputEvent> &states, const QString &console);

} // namespace OscMessage
