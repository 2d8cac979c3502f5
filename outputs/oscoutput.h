#pragma once

#include "datagramoutput.h"
#include "statetable.h"

#include <QByteArray>

class QTimer;

// OSC messages over UDP through liblo: /kavrel/<name>/onair/1 i 1,
// /kavrel/<name>/channel/12/start, and so on (the address table is in
// outputevent.cpp, the messages in oscmessage.cpp). liblo only builds the
// messages; they go out as UDP text does.
//
// With repeat_s, every state (the link, every lamp, the id, the channels
// and lines told during the link; StateTable) goes again every repeat_s
// seconds, so a surface started later lights its buttons. The osc input's
// /state answers from the same table of the console's.
class OscOutput final : public DatagramOutput
{
    Q_OBJECT

public:
    using DatagramOutput::DatagramOutput;
    ~OscOutput() override;

    bool wantsEveryState() const override { return true; }

protected:
    void begin() override;
    void end(bool offline) override;
    QList<QByteArray> datagramsFor(const OutputEvent &e) const override;
    void sent(const OutputEvent &e, const QList<QByteArray> &datagrams) override;

private:
    void repeat();

    QTimer *m_repeatTimer = nullptr;
    StateTable m_states; // of what this output sent
};
