#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// S101, the framing Ember+ speaks over TCP: each frame between 0xFE and
// 0xFF, bytes from 0xF8 up escaped as 0xFD followed by the byte XOR 0x20,
// a CRC-16 (CCITT, reflected, initial 0xFFFF, sent complemented, low byte
// first) over the unescaped content. Content: slot 0x00, message type 0x0E,
// command (0x00 an Ember packet, 0x01 keep-alive request, 0x02 its
// response), version 0x01, and for an Ember packet: flags (0x80 first
// packet, 0x40 last, 0x20 empty), DTD 0x01 (Glow), the count of
// application bytes and those bytes (Glow's version, minor first), then the
// BER payload. A long message travels in several packets.
namespace S101 {

inline constexpr quint8 Bof = 0xFE;
inline constexpr quint8 Eof = 0xFF;
inline constexpr quint8 Ce = 0xFD;
inline constexpr quint8 EscapeFrom = 0xF8;
inline constexpr quint8 EscapeXor = 0x20;

inline constexpr quint8 Slot = 0x00;
inline constexpr quint8 MessageEmber = 0x0E;
inline constexpr quint8 CommandEmber = 0x00;
inline constexpr quint8 CommandKeepAliveRequest = 0x01;
inline constexpr quint8 CommandKeepAliveResponse = 0x02;
inline constexpr quint8 Version = 0x01;
inline constexpr quint8 FlagFirst = 0x80;
inline constexpr quint8 FlagLast = 0x40;
inline constexpr quint8 FlagEmpty = 0x20;
inline constexpr quint8 DtdGlow = 0x01;
// Glow 2.31, minor byte first.
inline constexpr quint8 GlowMinor = 0x1F;
inline constexpr quint8 GlowMajor = 0x02;

// Payload bytes we put in one packet; a longer message is split.
inline constexpr int MaxPacketPayload = 1024;
// What the deframer takes: one frame's content (unescaped) and one whole
// message put together from its packets.
inline constexpr int MaxFrameContent = 4096;
inline constexpr int MaxMessageBytes = 64 * 1024;

// The CRC as sent: complemented. Over unescaped content.
quint16 crc(const QByteArray &content);

// The frames of one Ember message: one packet when it fits, else first,
// middle and last packets.
QList<QByteArray> encodeMessage(const QByteArray &payload);
QByteArray keepAliveRequest();
QByteArray keepAliveResponse();

// One frame from its unescaped content (the CRC is appended and escaped here).
QByteArray frame(const QByteArray &content);

// What a byte stream held.
struct Event
{
    enum class Kind { Message, KeepAliveRequest, KeepAliveResponse, Error };
    Kind kind = Kind::Error;
    QByteArray payload; // Message: the BER bytes of the whole message
    QString error;      // Error: in words
};

// Cuts a byte stream into events. Bytes outside a frame are skipped; a
// frame with a bad CRC, an escape that escapes nothing, content over the
// limit, an unknown command or DTD, or packets out of order are each one
// Error and the stream goes on at the next 0xFE. A plain value, no I/O.
class Deframer final
{
public:
    QList<Event> feed(const QByteArray &bytes);

private:
    void endFrame(QList<Event> *out);
    void takeContent(const QByteArray &content, QList<Event> *out);
    void fail(const QString &why, QList<Event> *out);

    bool m_inFrame = false;
    bool m_escape = false;
    bool m_overflow = false;
    QByteArray m_content;
    QByteArray m_message;
    bool m_inMessage = false;
};

} // namespace S101
