#pragma once

#include "output.h"

#include <QHostAddress>

class QUdpSocket;

// A datagram of text per matching rule, to HOST:PORT. A host name is looked
// up without blocking and again after a failure.
class UdpOutput final : public Output
{
    Q_OBJECT

public:
    using Output::Output;

protected:
    void begin() override;
    void deliver() override;
    void end(bool offline) override;

private:
    void resolve();

    QUdpSocket *m_socket = nullptr;
    QHostAddress m_address;
    bool m_resolving = false;
};
