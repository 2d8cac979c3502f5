/*
 * OSC on top of the datagram output: each event becomes one datagram. With repeat_s, a StateTable
 * holds the latest of each state this output sent, and a timer sends the whole table again.
 */
#include "oscoutput.h"

#include "oscmessage.h"
#include "resolver.h"

#include <QTimer>

OscOutput::~OscOutput() = default;

void OscOutput::begin()
{
    // Only states that pass the filter seed the table, so a repeat before anything was sent still
    // tells the console's state.
    if (config().repeatSeconds > 0) {
        for (const OutputEvent &e : initialState())
            if (config().passes(e))
                m_states.take(e);
        m_repeatTimer = new QTimer(this);
        m_repeatTimer->setInterval(config().repeatSeconds * 1000);
        connect(m_repeatTimer, &QTimer::timeout, this, &OscOutput::repeat);
        m_repeatTimer->start();
    }
    DatagramOutput::begin();
}

QList<QByteArray> OscOutput::datagramsFor(const OutputEvent &e) const
{
    return {OscMessage::datagram(e, console())};
}

void OscOutput::sent(const OutputEvent &e, const QList<QByteArray> &)
{
    if (config().repeatSeconds > 0)
        m_states.take(e);
}

// Every state once more; a path that is busy or failing now skips a round
// (the events queued meanwhile still go in order).
void OscOutput::repeat()
{
    // A round is skipped while ending, while a retry waits or while the path has no address yet. A
    // send that does not return Sent stops the round, and the rest wait for the next tick.
    if (ending() || retryPending() || path()->address().isNull())
        return;
    for (const QByteArray &datagram : OscMessage::states(m_states.events(false), console())) {
        if (path()->send({datagram}) != DatagramPath::Result::Sent)
            return;
        // Each repeated datagram counts as one delivered event.
        delivered();
    }
}

void OscOutput::end(bool offline)
{
    if (m_repeatTimer)
        m_repeatTimer->stop();
    DatagramOutput::end(offline);
}
