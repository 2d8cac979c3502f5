/*
 * Builds and parses S101 frames. For sending, encodeMessage and keepAlive put together unescaped
 * content (header plus payload). frame() then adds Bof, escapes every content and CRC byte,
 * appends the complemented CRC low byte first, and closes with Eof. For receiving, Deframer::feed
 * unescapes bytes into m_content until Eof. endFrame checks length and CRC, and takeContent checks
 * the header and joins Ember packets into one message across calls. Every fault comes back as an
 * Error event, and the stream goes on.
 */
#include "s101.h"

namespace S101 {

namespace {

// Bytes from EscapeFrom up could be mistaken for frame markers, so each one goes out as Ce
// followed by the byte XOR EscapeXor; for example 0xFE is sent as 0xFD 0xDE.
void appendEscaped(QByteArray *out, quint8 byte)
{
    if (byte >= EscapeFrom) {
        out->append(char(Ce));
        out->append(char(byte ^ EscapeXor));
    } else {
        out->append(char(byte));
    }
}

// These are the nine bytes ahead of every Ember packet's payload. The 2 is the count of
// application bytes that follow (GlowMinor, then GlowMajor), which takeContent reads at offset 6
// to find where the payload starts.
QByteArray emberHeader(quint8 flags)
{
    QByteArray header;
    header.append(char(Slot));
    header.append(char(MessageEmber));
    header.append(char(CommandEmber));
    header.append(char(Version));
    header.append(char(flags));
    header.append(char(DtdGlow));
    header.append(char(2));
    header.append(char(GlowMinor));
    header.append(char(GlowMajor));
    return header;
}

// Keep-alive content is only the four common bytes, with no flags or DTD, so takeContent answers
// it before it looks for an Ember header.
QByteArray keepAlive(quint8 command)
{
    QByteArray content;
    content.append(char(Slot));
    content.append(char(MessageEmber));
    content.append(char(command));
    content.append(char(Version));
    return frame(content);
}

} // namespace

// A bitwise reflected CRC-16 with polynomial 0x8408, starting from 0xFFFF: each byte is XORed into
// the low end and shifted out one bit at a time. The result is complemented, and endFrame compares
// against this same complemented value.
quint16 crc(const QByteArray &content)
{
    quint16 value = 0xFFFF;
    for (const char c : content) {
        value ^= quint8(c);
        for (int bit = 0; bit < 8; ++bit)
            value = (value & 1) ? quint16((value >> 1) ^ 0x8408) : quint16(value >> 1);
    }
    return quint16(~value);
}

QByteArray frame(const QByteArray &content)
{
    QByteArray out;
    // Reserves room for one escape in every sixteen content bytes, plus six for the markers and a
    // possibly escaped CRC; this only presizes the buffer and sets no limit.
    out.reserve(content.size() + content.size() / 16 + 6);
    out.append(char(Bof));
    for (const char c : content)
        appendEscaped(&out, quint8(c));
    // The CRC covers the unescaped content, so it is taken from content, not from out. Its two
    // bytes are escaped as well, since either may be 0xF8 or above.
    const quint16 sum = crc(content);
    appendEscaped(&out, quint8(sum & 0xFF));
    appendEscaped(&out, quint8(sum >> 8));
    out.append(char(Eof));
    return out;
}

QList<QByteArray> encodeMessage(const QByteArray &payload)
{
    QList<QByteArray> frames;
    // A payload of exactly MaxPacketPayload bytes still goes as one packet flagged both first and
    // last.
    if (payload.size() <= MaxPacketPayload) {
        frames.append(frame(emberHeader(FlagFirst | FlagLast) + payload));
        return frames;
    }
    // With 2500 bytes: at 0 the packet gets FlagFirst and 1024 bytes, at 1024 it gets no flags,
    // and at 2048 it gets FlagLast and the last 452 bytes, because 2048 + 1024 >= 2500.
    for (qsizetype at = 0; at < payload.size(); at += MaxPacketPayload) {
        quint8 flags = 0;
        if (at == 0)
            flags |= FlagFirst;
        if (at + MaxPacketPayload >= payload.size())
            flags |= FlagLast;
        frames.append(frame(emberHeader(flags) + payload.mid(at, MaxPacketPayload)));
    }
    return frames;
}

QByteArray keepAliveRequest()
{
    return keepAlive(CommandKeepAliveRequest);
}

QByteArray keepAliveResponse()
{
    return keepAlive(CommandKeepAliveResponse);
}

// Works byte by byte with its state kept between calls, so a frame may be split across any number
// of feeds. The result holds only the events completed during this call.
QList<Event> Deframer::feed(const QByteArray &bytes)
{
    QList<Event> out;
    for (const char c : bytes) {
        const quint8 byte = quint8(c);
        if (byte == Bof) {
            // A Bof inside a frame throws away the partial frame with an Error and at once starts
            // a new frame from this byte.
            if (m_inFrame)
                fail(QStringLiteral("a frame began inside a frame"), &out);
            m_inFrame = true;
            m_escape = false;
            m_overflow = false;
            m_content.clear();
            continue;
        }
        if (!m_inFrame)
            continue; // between frames: skipped
        if (byte == Eof) {
            endFrame(&out);
            continue;
        }
        quint8 value = byte;
        // Bof and Eof were handled above, so here a byte of EscapeFrom or more after Ce is 0xF8 to
        // 0xFD. Clearing m_inFrame makes the rest of the frame be skipped until the next Bof.
        if (m_escape) {
            m_escape = false;
            if (byte >= EscapeFrom) {
                m_inFrame = false;
                fail(QStringLiteral("an escape before 0x%1").arg(byte, 2, 16, QLatin1Char('0')), &out);
                continue;
            }
            value = byte ^ EscapeXor;
        } else if (byte == Ce) {
            m_escape = true;
            continue;
        } else if (byte >= EscapeFrom) {
            m_inFrame = false;
            fail(QStringLiteral("an unescaped 0x%1 inside a frame").arg(byte, 2, 16, QLatin1Char('0')), &out);
            continue;
        }
        // Content is capped at MaxFrameContent plus the two CRC bytes. Beyond that, bytes are
        // dropped and m_overflow makes endFrame reject the whole frame, so a frame with no Eof
        // cannot grow memory without limit.
        if (m_content.size() >= MaxFrameContent + 2) {
            m_overflow = true;
            continue;
        }
        m_content.append(char(value));
    }
    return out;
}

// A frame needs at least six bytes: the four common header bytes and the two CRC bytes. The last
// two bytes are the CRC, low byte first as frame() wrote them, and all bytes before them are what
// the CRC covers.
void Deframer::endFrame(QList<Event> *out)
{
    m_inFrame = false;
    if (m_escape)
        return fail(QStringLiteral("a frame ended in an escape"), out);
    if (m_overflow)
        return fail(QStringLiteral("a frame longer than %1 bytes").arg(MaxFrameContent), out);
    if (m_content.size() < 6)
        return fail(QStringLiteral("a frame of %1 bytes is too short").arg(m_content.size()), out);
    const QByteArray content = m_content.first(m_content.size() - 2);
    const quint16 sent = quint16(quint8(m_content.at(m_content.size() - 2)) | quint8(m_content.back()) << 8);
    if (crc(content) != sent)
        return fail(QStringLiteral("a frame with a wrong CRC"), out);
    takeContent(content, out);
}

// Offsets 0 to 3 are in range because endFrame already made sure at least four bytes remain after
// the CRC is removed.
void Deframer::takeContent(const QByteArray &content, QList<Event> *out)
{
    const auto at = [&content](int i) { return quint8(content.at(i)); };
    if (at(0) != Slot || at(1) != MessageEmber)
        return fail(QStringLiteral("a frame for slot %1, message type %2").arg(at(0)).arg(at(1)), out);
    if (at(3) != Version)
        return fail(QStringLiteral("a frame of S101 version %1").arg(at(3)), out);
    switch (at(2)) {
    case CommandKeepAliveRequest:
        out->append({Event::Kind::KeepAliveRequest, {}, {}});
        return;
    case CommandKeepAliveResponse:
        out->append({Event::Kind::KeepAliveResponse, {}, {}});
        return;
    case CommandEmber:
        break;
    default:
        return fail(QStringLiteral("a frame with the unknown command %1").arg(at(2)), out);
    }
    // An Ember packet also needs flags, DTD and the application byte count, so offsets 4 to 6 are
    // read only after this check.
    if (content.size() < 7)
        return fail(QStringLiteral("an Ember packet without its header"), out);
    const quint8 flags = at(4);
    if (at(5) != DtdGlow)
        return fail(QStringLiteral("an Ember packet of DTD %1, not Glow").arg(at(5)), out);
    const int appBytes = at(6);
    if (content.size() < 7 + appBytes)
        return fail(QStringLiteral("an Ember packet shorter than its header says"), out);
    // The application bytes are skipped without being checked. With the count of 2 from
    // emberHeader, the payload starts at offset 9.
    const QByteArray payload = content.sliced(7 + appBytes);
    // A packet flagged empty is dropped before the sequence checks, so it neither starts,
    // continues nor ends a message.
    if (flags & FlagEmpty)
        return;
    // A first packet while a message is still open reports an Error but still begins the new
    // message, discarding the old one.
    if (flags & FlagFirst) {
        if (m_inMessage)
            fail(QStringLiteral("a message began before the last one ended"), out);
        m_message.clear();
        m_inMessage = true;
    } else if (!m_inMessage) {
        return fail(QStringLiteral("a packet without the first of its message"), out);
    }
    // The limit is checked before appending, so m_message never exceeds MaxMessageBytes. After an
    // overflow the message is abandoned, and its later packets without FlagFirst fail as having no
    // first packet.
    if (m_message.size() + payload.size() > MaxMessageBytes) {
        m_inMessage = false;
        m_message.clear();
        return fail(QStringLiteral("a message longer than %1 bytes").arg(MaxMessageBytes), out);
    }
    m_message += payload;
    if (flags & FlagLast) {
        m_inMessage = false;
        out->append({Event::Kind::Message, m_message, {}});
        m_message.clear();
    }
}

// Only appends an Error event; resetting frame or message state is left to each caller.
void Deframer::fail(const QString &why, QList<Event> *out)
{
    out->append({Event::Kind::Error, {}, why});
}

} // namespace S101
