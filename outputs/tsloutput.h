#pragma once

#include "output.h"
#include "tslpacket.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

class DatagramPath;
class StreamPath;

// Tally and display text for vision mixers and multiviewers: TSL UMD 3.1,
// 4.0 or 5.0 over UDP or TCP (tslpacket.h has the layouts). Each display's
// lamps follow on/off events; a lamp whose event is "unknown" (no link, not
// told yet) is out, and the display shows its text_unknown while any of its
// lamps is unknown.
//
// Events only change the lamps' states here; what goes out is every
// changed display's packet as it is now, so under a flood or while the
// receiver is slow only the latest state waits, one packet per display.
// Every display goes first on start and on every (re)connection.
class TslOutput final : public Output
{
    Q_OBJECT

public:
    TslOutput(const OutputConfig &config, const QString &console);
    ~TslOutput() override;

protected:
    void begin() override;
    void deliver() override;
    void retry() override;
    void end(bool offline) override;

private:
    void take();
    void sendDatagrams();
    void sendStream();
    void streamConnected();
    void streamFailed(const QString &error);
    void allChanged();
    TslPacket::DisplayState stateOf(const TslDisplay &display) const;

    const TslConfig &m_tsl;
    QHash<QString, QList<int>> m_displaysOf; // by event name: the displays whose lamps follow it
    QHash<QString, bool> m_lit;              // by event name; absent: unknown
    QList<bool> m_changed;                   // by display: its packet is to go
    QList<QByteArray> m_inFlight;            // UDP: handed to the path, not yet taken
    DatagramPath *m_datagrams = nullptr;
    StreamPath *m_stream = nullptr;
};
