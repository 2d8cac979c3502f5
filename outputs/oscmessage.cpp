/*
 * Builds the OSC datagram of an event. messageFor picks the arguments by the event's shape,
 * datagram serialises them under the address from the event table, and states does the same for a
 * list, keeping its order.
 */
#include "oscmessage.h"

#include <lo/lo.h>

#include <cstdlib>

namespace {

// The arguments of each event shape; the address carries the rest.
lo_message messageFor(const OutputEvent &e)
{
    lo_message m = lo_message_new();
    switch (e.info->shape) {
    case EventShape::OnOff:
    case EventShape::ChannelOnOff:
        // Only the state "on" gives 1; any other state, an empty one included, gives 0.
        lo_message_add_int32(m, e.state == QLatin1String("on") ? 1 : 0);
        break;
    case EventShape::Channel:
        break;
    case EventShape::Text:
        lo_message_add_string(m, e.text.toUtf8().constData());
        break;
    case EventShape::ChannelValue:
        lo_message_add_int32(m, e.channel);
        lo_message_add_int32(m, e.value);
        break;
    case EventShape::Link:
        lo_message_add_string(m, e.state.toUtf8().constData());
        break;
    }
    return m;
}

} // namespace

namespace OscMessage {

QByteArray datagram(const OutputEvent &event, const QString &console)
{
    const QByteArray address = OutputEvents::oscAddress(event, console);
    lo_message m = messageFor(event);
    size_t size = 0;
    // With a null buffer liblo allocates the bytes itself; they are copied into the QByteArray,
    // then released with free, and the message is freed after.
    void *bytes = lo_message_serialise(m, address.constData(), nullptr, &size);
    const QByteArray out(static_cast<const char *>(bytes), qsizetype(size));
    std::free(bytes);
    lo_message_free(m);
    return out;
}

QList<QByteArray> states(const QList<OutputEvent> &states, const QString &console)
{
    QList<QByteArray> out;
    out.reserve(states.size());
    for (const OutputEvent &e : states)
        out.append(datagram(e, console));
    return out;
}

} // namespace OscMessage
