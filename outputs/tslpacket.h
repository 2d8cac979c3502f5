#pragma once

#include "tslconfig.h"

#include <QByteArray>

#include <array>

// TSL UMD packets as plain values, no I/O: one display's text and lamps in
// the layout of 3.1, 4.0 or 5.0.
//
// - 3.1: 18 bytes. Header 0x80 + address; control byte with tally 1 to 4
//   in bits 0 to 3 and the brightness in bits 4 and 5; 16 ASCII characters,
//   padded with spaces.
// - 4.0: the 3.1 packet, its checksum (the two's complement of the sum of
//   the bytes before it, modulo 128), the version and byte count 0x02 and
//   the colour bytes of the left and the right display (left lamp in bits
//   4-5, text lamp in bits 2-3, right lamp in bits 0-1). Both displays
//   show the same; the control byte's tally bits follow the lamps in order
//   (left, text, right) for receivers that only read 3.1.
// - 5.0: little-endian. Byte count (of what follows it), version 0, flags
//   (bit 0: the text is UTF-16LE), screen, then one display message: index,
//   control (right lamp bits 0-1, text lamp 2-3, left lamp 4-5, brightness
//   6-7), text length in bytes, the text. Over a stream (and over UDP when
//   asked) the packet starts with DLE/STX (0xFE 0x02) and every 0xFE in it
//   is sent twice.
namespace TslPacket {

inline constexpr char Dle = char(0xFE);
inline constexpr char Stx = 0x02;

// What a display shows now.
struct DisplayState
{
    std::array<bool, TslDisplay::LampCount> lit{};
    bool unknown = false;     // some lamp's event is unknown: textUnknown shows
};

QByteArray v31(const TslDisplay &display, const DisplayState &state);
QByteArray v40(const TslDisplay &display, const DisplayState &state);
QByteArray v50(const TslDisplay &display, const DisplayState &state, int screen);
// DLE/STX in front, every DLE doubled.
QByteArray streamWrapped(const QByteArray &packet);

// The packet the configuration sends for a display, wrapped when its
// transport needs it.
QByteArray forDisplay(const TslConfig &config, const TslDisplay &display, const DisplayState &state);

// Whether a 5.0 text goes as ASCII (printable characters only), else as
// UTF-16LE.
bool isPlainAscii(const QString &text);

} // namespace TslPacket
