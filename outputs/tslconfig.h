#pragma once

#include <QList>
#include <QString>

#include <array>

struct EventInfo;

// A TSL UMD output's own settings, as plain values: the protocol version,
// the transport and the displays it drives. The outputs file's reader
// fills them in (outputsfiletsl.cpp).

struct TslLamp
{
    enum class Color : quint8 { Off = 0, Red = 1, Green = 2, Amber = 3 };

    QString event;            // an on/off event of the notification table; empty: not driven
    Color color = Color::Red; // 4.0 and 5.0; 3.1 lamps are only on or off

    bool used() const { return !event.isEmpty(); }
    bool operator==(const TslLamp &) const = default;
};

struct TslDisplay
{
    // The lamps by position: 3.1 tally 1 to 4; 4.0 and 5.0 left, text and
    // right (the fourth is not used).
    static constexpr int LampCount = 4;
    enum Position { Left = 0, Text = 1, Right = 2 };

    int index = 0;            // 3.1/4.0: the address, 0 to 126; 5.0: 0 to 65534
    QString text;
    QString textUnknown;      // shown while a lamp's event is unknown; empty: text
    std::array<TslLamp, LampCount> lamps;
    int brightness = 3;       // 0 to 3

    bool operator==(const TslDisplay &) const = default;
};

struct TslConfig
{
    enum class Version { V31, V40, V50 };

    static constexpr int MaxAddress31 = 126;
    static constexpr int MaxIndex50 = 65534;
    static constexpr int MaxScreen = 65534;
    static constexpr int TextLength31 = 16;
    static constexpr int MaxTextLength50 = 128;
    static constexpr int MaxDisplays = 1000;

    Version version = Version::V50;
    bool tcp = false;
    int screen = 0;           // 5.0
    bool dleStx = false;      // 5.0 over UDP; over TCP always
    QList<TslDisplay> displays;

    // "3.1", "4.0", "5.0".
    static QString versionName(Version version);
    // Whether some display's lamp follows this event.
    bool drives(const EventInfo *event) const;

    bool operator==(const TslConfig &) const = default;
};
