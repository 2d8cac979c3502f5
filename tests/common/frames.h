#pragma once

// Frames a test console sends, and the hex the tests compare in.

#include <QByteArray>

#include <initializer_list>
#include <utility>

inline QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

inline QByteArray fromHex(const char *spaced) { return QByteArray::fromHex(QByteArray(spaced)); }

// What every new link writes first, in this order.
inline const QByteArray InitialRequests = QByteArray::fromHex("B50000B40000BA0000");
inline QByteArray initialRequests() { return InitialRequests; }

// Row names and comparisons: the frames in upper-case hex.
inline QByteArray hex(const QByteArray &frame) { return frame.toHex(' ').toUpper(); }

// 9A 00 and the text, zero-filled to the 30-byte field.
inline QByteArray idFrame(const QByteArray &text)
{
    QByteArray frame = bytes({0x9A, 0x00}) + text.left(30);
    frame.append(QByteArray(32 - frame.size(), '\0'));
    return frame;
}

// 95 00 and the 16 module types.
inline QByteArray configFrame(const QByteArray &types) { return bytes({0x95, 0x00}) + types; }

// 93, module index and 29 option bytes, option n at frame byte n + 1.
inline QByteArray moduleSetupFrame(int index, std::initializer_list<std::pair<int, int>> options = {})
{
    QByteArray frame(31, '\0');
    frame[0] = char(0x93);
    frame[1] = char(index);
    for (const auto &[option, value] : options)
        frame[option + 1] = char(value);
    return frame;
}

// 94 00 and the five payload bytes.
inline QByteArray masterSetupFrame(std::initializer_list<int> payload) { return bytes({0x94, 0x00}) + bytes(payload); }
