#pragma once

// The tests' own reading of TSL UMD packets, written from the published
// layouts and nothing of the product: what a tally interface (3.1), a
// display with colour lamps (4.0) or a multiviewer (5.0) takes from the
// bytes. Every field is checked; a packet that breaks the layout gives an
// error instead of values.

#include <QByteArray>
#include <QList>
#include <QString>

#include <array>

struct TslDecoded
{
    QString error;                // empty: the packet follows the layout
    int index = -1;               // 3.1/4.0: the address; 5.0: the display index
    int screen = -1;              // 5.0
    int brightness = -1;
    std::array<bool, 4> tally{};  // 3.1/4.0: the control byte's tally 1 to 4
    int lh = -1, text = -1, rh = -1; // 4.0 (left display) and 5.0: 0 off, 1 red, 2 green, 3 amber
    int rightDisplay = -1;        // 4.0: the right display's colour byte
    bool utf16 = false;           // 5.0
    QString label;                // trailing spaces kept
};

namespace TslDecoder {

inline TslDecoded failed(const QString &error)
{
    TslDecoded d;
    d.error = error;
    return d;
}

inline quint16 le16(const QByteArray &b, qsizetype at)
{
    return quint16(quint8(b.at(at)) | quint8(b.at(at + 1)) << 8);
}

inline TslDecoded v31(const QByteArray &b)
{
    TslDecoded d;
    if (b.size() < 18)
        return failed(QStringLiteral("%1 bytes, 3.1 has 18").arg(b.size()));
    const quint8 header = quint8(b.at(0));
    const quint8 control = quint8(b.at(1));
    if (!(header & 0x80) || header == 0xFF)
        return failed(QStringLiteral("header %1 is not 0x80 + an address from 0 to 126").arg(header, 2, 16));
    if (control & 0xC0)
        return failed(QStringLiteral("control byte %1 has bit 6 or 7 set").arg(control, 2, 16));
    d.index = header - 0x80;
    for (int i = 0; i < 4; ++i)
        d.tally[size_t(i)] = control & (1 << i);
    d.brightness = (control >> 4) & 0x03;
    for (int i = 2; i < 18; ++i) {
        const char c = b.at(i);
        if (c < 0x20 || c > 0x7E)
            return failed(QStringLiteral("display byte %1 is %2, not printable ASCII").arg(i).arg(quint8(c), 2, 16));
        d.label += QLatin1Char(c);
    }
    return d;
}

inline TslDecoded v40(const QByteArray &b)
{
    if (b.size() != 22)
        return failed(QStringLiteral("%1 bytes, 4.0 with two colour bytes has 22").arg(b.size()));
    TslDecoded d = v31(b.left(18));
    if (!d.error.isEmpty())
        return d;
    int sum = 0;
    for (int i = 0; i < 18; ++i)
        sum += quint8(b.at(i));
    const int expected = (128 - sum % 128) % 128;
    if (quint8(b.at(18)) != expected)
        return failed(QStringLiteral("checksum %1, expected %2").arg(quint8(b.at(18))).arg(expected));
    if (quint8(b.at(19)) != 0x02)
        return failed(QStringLiteral("VBC %1, expected version 0 and 2 bytes").arg(quint8(b.at(19)), 2, 16));
    const quint8 left = quint8(b.at(20));
    if (left & 0xC0)
        return failed(QStringLiteral("colour byte %1 has bit 6 or 7 set").arg(left, 2, 16));
    d.lh = (left >> 4) & 0x03;
    d.text = (left >> 2) & 0x03;
    d.rh = left & 0x03;
    d.rightDisplay = quint8(b.at(21));
    return d;
}

// One 5.0 packet without DLE/STX, holding one display message.
inline TslDecoded v50(const QByteArray &b)
{
    if (b.size() < 12)
        return failed(QStringLiteral("%1 bytes, too short for 5.0").arg(b.size()));
    const int pbc = le16(b, 0);
    if (pbc != b.size() - 2)
        return failed(QStringLiteral("byte count %1, but %2 bytes follow it").arg(pbc).arg(b.size() - 2));
    if (b.at(2) != 0)
        return failed(QStringLiteral("version %1, expected 0").arg(int(b.at(2))));
    const quint8 flags = quint8(b.at(3));
    if (flags & ~0x01)
        return failed(QStringLiteral("flags %1: reserved bits or control data").arg(flags, 2, 16));
    TslDecoded d;
    d.utf16 = flags & 0x01;
    d.screen = le16(b, 4);
    d.index = le16(b, 6);
    const quint16 control = le16(b, 8);
    if (control & 0xFF00)
        return failed(QStringLiteral("control %1: reserved bits or control data").arg(control, 4, 16));
    d.rh = control & 0x03;
    d.text = (control >> 2) & 0x03;
    d.lh = (control >> 4) & 0x03;
    d.brightness = (control >> 6) & 0x03;
    const int length = le16(b, 10);
    if (12 + length != b.size())
        return failed(QStringLiteral("text length %1, but %2 bytes remain").arg(length).arg(b.size() - 12));
    const QByteArray text = b.mid(12);
    if (d.utf16) {
        if (length % 2)
            return failed(QStringLiteral("odd UTF-16 length %1").arg(length));
        for (int i = 0; i < length; i += 2)
            d.label += QChar(le16(text, i));
    } else {
        for (const char c : text) {
            if (c < 0x20 || c > 0x7E)
                return failed(QStringLiteral("ASCII text holds %1").arg(quint8(c), 2, 16));
            d.label += QLatin1Char(c);
        }
    }
    return d;
}

// The packets of a DLE/STX stream, unstuffed; bytes outside a packet, a
// lone DLE or a packet cut short give an error entry.
inline QList<QByteArray> unwrapStream(const QByteArray &stream, QString *error)
{
    QList<QByteArray> packets;
    qsizetype i = 0;
    while (i < stream.size()) {
        if (i + 1 >= stream.size() || quint8(stream.at(i)) != 0xFE || stream.at(i + 1) != 0x02) {
            *error = QStringLiteral("no DLE/STX at byte %1").arg(i);
            return packets;
        }
        i += 2;
        QByteArray packet;
        // The byte count says how long the unstuffed packet is.
        while (i < stream.size()) {
            const quint8 c = quint8(stream.at(i));
            if (c == 0xFE) {
                if (i + 1 >= stream.size() || quint8(stream.at(i + 1)) != 0xFE)
                    break; // the next DLE/STX
                ++i;
            }
            packet.append(char(c));
            ++i;
            if (packet.size() >= 2 && packet.size() == le16(packet, 0) + 2)
                break;
        }
        if (packet.size() < 2 || packet.size() != le16(packet, 0) + 2) {
            *error = QStringLiteral("packet cut short before byte %1").arg(i);
            return packets;
        }
        packets << packet;
    }
    return packets;
}

} // namespace TslDecoder
