#pragma once

#include "output.h"

#include <QHostAddress>

#include <lo/lo_types.h>

// OSC messages over UDP through liblo: /kavrel/<name>/onair/1 i 1,
// /kavrel/<name>/channel/12/start, and so on (the address table is in
// outputevent.cpp). The host is looked up by Qt, so liblo only ever gets
// an address and never blocks on a name.
class OscOutput final : public Output
{
    Q_OBJECT

public:
    using Output::Output;
    ~OscOutput() override;

protected:
    void begin() override;
    void deliver() override;

private:
    void resolve();

    lo_address m_target = nullptr;
    bool m_resolving = false;
};
