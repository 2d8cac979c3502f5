#include "oscoutput.h"

#include "resolver.h"

#include <lo/lo.h>

#include <cstring>

namespace {

// The arguments of each event shape; the address carries the rest.
lo_message messageFor(const OutputEvent &e)
{
    lo_message m = lo_message_new();
    switch (e.info->shape) {
    case EventShape::OnOff:
    case EventShape::ChannelOnOff:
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

QString loError(lo_address target)
{
    const char *text = lo_address_errstr(target);
    if (text && *text)
        return QString::fromLocal8Bit(text);
    return QString::fromLocal8Bit(std::strerror(lo_address_errno(target)));
}

} // namespace

OscOutput::~OscOutput()
{
    if (m_target)
        lo_address_free(m_target);
}

void OscOutput::begin()
{
    resolve();
}

void OscOutput::resolve()
{
    m_resolving = true;
    Resolver::lookUp(config().host, this, [this](const QHostAddress &address, const QString &error) {
        m_resolving = false;
        if (address.isNull()) {
            attemptFailed(State::Retrying, error);
            retryLater();
            return;
        }
        if (m_target)
            lo_address_free(m_target);
        m_target = lo_address_new(address.toString().toLatin1().constData(),
                                  QByteArray::number(config().port).constData());
        setState(State::Connected);
        deliver();
    });
}

void OscOutput::deliver()
{
    if (!m_target) {
        if (!m_resolving)
            resolve();
        return;
    }
    OutputEvent e;
    while (peek(&e)) {
        const QByteArray address = OutputEvents::oscAddress(e, console());
        lo_message m = messageFor(e);
        const int sent = lo_send_message(m_target, address.constData(), m);
        lo_message_free(m);
        if (sent < 0) {
            attemptFailed(State::Retrying, loError(m_target));
            retryLater();
            return;
        }
        pop();
        delivered();
    }
    setState(State::Connected);
}
