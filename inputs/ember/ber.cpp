/*
 * Reads and writes ASN.1 BER, the tag-length-value encoding of the Ember input. read parses bytes
 * into a tree of Nodes, where constructed values hold children and primitive values hold their raw
 * bytes, within the limits on depth and node count. integer, boolean, real, utf8 and relativeOid
 * decode a primitive's bytes, and the encode functions produce them. Writer builds output in the
 * other direction: a value opened with begin is closed with end, which inserts the definite length
 * in front of the content once that content is known.
 */
#include "ber.h"

#include <QStringDecoder>

#include <cmath>
#include <cstring>

namespace Ber {

namespace {

// Numbers below 31 fit in the first byte. A larger one sets the low five bits to 0x1F and follows
// in base 128, with the high bit marking more bytes: 200 becomes 0x1F-marked first byte, then 81
// 48.
QByteArray tagBytes(Tag tag)
{
    QByteArray out;
    const quint8 first = quint8(quint8(tag.cls) << 6) | (tag.constructed ? 0x20 : 0);
    if (tag.number < 31) {
        out.append(char(first | tag.number));
        return out;
    }
    out.append(char(first | 0x1F));
    QByteArray rest;
    quint32 n = tag.number;
    rest.prepend(char(n & 0x7F));
    while ((n >>= 7) != 0)
        rest.prepend(char(0x80 | (n & 0x7F)));
    return out + rest;
}

// Short form below 128; otherwise a count byte with the high bit, then big-endian length bytes:
// 300 becomes 82 01 2C.
QByteArray lengthBytes(qsizetype length)
{
    QByteArray out;
    if (length < 0x80) {
        out.append(char(length));
        return out;
    }
    while (length > 0) {
        out.prepend(char(length & 0xFF));
        length >>= 8;
    }
    out.prepend(char(0x80 | out.size()));
    return out;
}

// Parses one buffer. m_at is the shared cursor, and every end passed down marks the bytes the
// enclosing value owns.
class Reader final
{
public:
    Reader(const QByteArray &bytes, const Limits &limits) : m_bytes(bytes), m_limits(limits) {}

    // Values from m_at up to end (or, indefinite, up to the end-of-contents).
    bool values(qsizetype end, bool indefinite, int depth, QList<Node> *out)
    {
        // depth grows by one for each constructed value, so maxDepth bounds the nesting and the
        // recursion.
        if (depth > m_limits.maxDepth)
            return fail(QStringLiteral("nested deeper than %1").arg(m_limits.maxDepth));
        for (;;) {
            if (indefinite) {
                // Tested before the end test, so two zero bytes sitting exactly at end still close
                // an indefinite value instead of counting as a missing end.
                if (m_at + 2 <= end && m_bytes.at(m_at) == 0 && m_bytes.at(m_at + 1) == 0) {
                    m_at += 2;
                    return true;
                }
                if (m_at >= end)
                    return fail(QStringLiteral("an indefinite length without its end"));
            } else if (m_at == end) {
                return true;
            }
            Node node;
            if (!value(end, depth, &node))
                return false;
            out->append(std::move(node));
        }
    }

    // read copies error when parsing fails; m_at is left where parsing stopped.
    QString error;
    qsizetype m_at = 0;

private:
    bool fail(const QString &why)
    {
        error = QStringLiteral("%1 at byte %2").arg(why).arg(m_at);
        return false;
    }

    bool byte(qsizetype end, quint8 *out)
    {
        if (m_at >= end)
            return fail(QStringLiteral("a value cut short"));
        *out = quint8(m_bytes.at(m_at++));
        return true;
    }

    bool value(qsizetype end, int depth, Node *node)
    {
        // m_nodes is never reset, so maxNodes bounds every value of the whole read, nested ones
        // included.
        if (++m_nodes > m_limits.maxNodes)
            return fail(QStringLiteral("more than %1 values").arg(m_limits.maxNodes));
        quint8 first = 0;
        if (!byte(end, &first))
            return false;
        node->tag.cls = Class(first >> 6);
        node->tag.constructed = first & 0x20;
        node->tag.number = first & 0x1F;
        // 0x1F in the low bits means the number follows in up to four base-128 bytes.
        if (node->tag.number == 0x1F) {
            quint32 number = 0;
            for (int i = 0;; ++i) {
                quint8 b = 0;
                if (i == 4)
                    return fail(QStringLiteral("a tag number of more than four bytes"));
                if (!byte(end, &b))
                    return false;
                // A first group of 0x80 would add nothing but a leading zero, so it is refused.
                if (i == 0 && b == 0x80)
                    return fail(QStringLiteral("a tag number with a leading zero"));
                number = (number << 7) | (b & 0x7F);
                if (!(b & 0x80))
                    break;
            }
            node->tag.number = number;
        }
        quint8 lead = 0;
        if (!byte(end, &lead))
            return false;
        // 0x80 as the length byte means indefinite: the children run until a 00 00 pair, and the
        // enclosing end still bounds them.
        if (lead == 0x80) {
            if (!node->tag.constructed)
                return fail(QStringLiteral("a primitive value of indefinite length"));
            return values(end, true, depth + 1, &node->children);
        }
        qsizetype length = lead;
        // Long form: the low seven bits count the length bytes, at most four, so the length stays
        // below 2^32.
        if (lead & 0x80) {
            const int count = lead & 0x7F;
            if (count > 4)
                return fail(QStringLiteral("a length of more than four bytes"));
            length = 0;
            for (int i = 0; i < count; ++i) {
                quint8 b = 0;
                if (!byte(end, &b))
                    return false;
                length = (length << 8) | b;
            }
        }
        // Compared against what is left before end, so a child can never reach past its parent or
        // the buffer.
        if (length > end - m_at)
            return fail(QStringLiteral("a length of %1 beyond the bytes there are").arg(length));
        const qsizetype stop = m_at + length;
        if (node->tag.constructed)
            return values(stop, false, depth + 1, &node->children);
        node->value = m_bytes.mid(m_at, length);
        m_at = stop;
        return true;
    }

    // A reference: the bytes must outlive the Reader, which read's local scope ensures.
    const QByteArray &m_bytes;
    const Limits m_limits;
    int m_nodes = 0;
};

} // namespace

// Top-level values run to the end of bytes. A failure returns nullopt with a message such as "a
// value cut short at byte 5".
std::optional<QList<Node>> read(const QByteArray &bytes, QString *error, const Limits &limits)
{
    Reader reader(bytes, limits);
    QList<Node> out;
    if (!reader.values(bytes.size(), false, 0, &out)) {
        *error = reader.error;
        return std::nullopt;
    }
    return out;
}

// Two's complement big-endian, sign-extended from the first byte: FF gives -1, and 00 80 gives
// 128. More than eight bytes will not fit in an int64.
std::optional<qint64> integer(const QByteArray &value)
{
    if (value.isEmpty() || value.size() > 8)
        return std::nullopt;
    quint64 bits = quint8(value.at(0)) & 0x80 ? ~quint64(0) : 0;
    for (const char c : value)
        bits = (bits << 8) | quint8(c);
    return qint64(bits);
}

// Any non-zero byte is true.
std::optional<bool> boolean(const QByteArray &value)
{
    if (value.size() != 1)
        return std::nullopt;
    return value.at(0) != 0;
}

// Empty content is BER's encoding of zero.
std::optional<double> real(const QByteArray &value)
{
    if (value.isEmpty())
        return 0.0;
    const quint8 first = quint8(value.at(0));
    if (value.size() == 1) {
        switch (first) {
        // One-byte special values: plus or minus infinity, not-a-number, and minus zero.
        case 0x40: return HUGE_VAL;
        case 0x41: return -HUGE_VAL;
        case 0x42: return std::nan("");
        case 0x43: return -0.0;
        default: return std::nullopt;
        }
    }
    // Without the high bit the value is in a decimal or special form; only binary is decoded.
    if (!(first & 0x80))
        return std::nullopt; // the decimal forms
    const int base = (first >> 4) & 0x03;
    if (base != 0)
        return std::nullopt; // only base 2
    // The scale F multiplies the mantissa by 2^F, so it is added to the exponent.
    const int scale = (first >> 2) & 0x03;
    // Low bits 0 to 2 give a 1- to 3-byte exponent; 3 means the next byte holds the length.
    int exponentLength = (first & 0x03) + 1;
    qsizetype at = 1;
    if (exponentLength == 4) {
        exponentLength = quint8(value.at(1));
        at = 2;
    }
    // The >= check needs at least one mantissa byte after the exponent.
    if (exponentLength < 1 || exponentLength > 3 || at + exponentLength >= value.size())
        return std::nullopt;
    const std::optional<qint64> exponent = integer(value.mid(at, exponentLength));
    const QByteArray mantissaBytes = value.sliced(at + exponentLength);
    if (mantissaBytes.size() > 8)
        return std::nullopt;
    quint64 mantissa = 0;
    for (const char c : mantissaBytes)
        mantissa = (mantissa << 8) | quint8(c);
    // The value is mantissa × 2^(exponent + F): 80 00 01 has exponent 0 and mantissa 1, which
    // gives 1.0.
    const double magnitude = std::ldexp(double(mantissa), int(*exponent) + scale);
    return (first & 0x40) ? -magnitude : magnitude;
}

// Strict decoding: any invalid UTF-8 sequence gives nullopt instead of replacement characters.
std::optional<QString> utf8(const QByteArray &value)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(value);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// Each component is base 128 with the high bit marking continuation: 81 00 gives [128]. Empty
// bytes give an empty path.
std::optional<QList<quint32>> relativeOid(const QByteArray &value)
{
    QList<quint32> path;
    quint32 n = 0;
    int bytes = 0;
    for (const char c : value) {
        const quint8 b = quint8(c);
        if (bytes == 0 && b == 0x80)
            return std::nullopt; // a leading zero
        // At most five bytes per component, and before the fifth, n must fit in 25 bits, so the
        // result stays within 32 bits.
        if (++bytes > 5 || (bytes == 5 && n > 0x1FFFFFF))
            return std::nullopt;
        n = (n << 7) | (b & 0x7F);
        if (!(b & 0x80)) {
            path.append(n);
            n = 0;
            bytes = 0;
        }
    }
    // A last byte with its continuation bit still set leaves a component unfinished.
    if (bytes != 0)
        return std::nullopt;
    return path;
}

// The shortest two's-complement form: 128 becomes 00 80, -1 becomes FF, -129 becomes FF 7F, and 0
// becomes 00.
QByteArray encodeInteger(qint64 value)
{
    QByteArray out;
    for (int shift = 56; shift > 0; shift -= 8) {
        const qint64 rest = value >> shift;
        // Leading bytes that only repeat the sign are left out.
        const quint8 next = quint8(value >> (shift - 8));
        // A byte is dropped when all bits above the next byte are copies of that byte's sign bit.
        if ((rest == 0 && !(next & 0x80)) || (rest == -1 && (next & 0x80)))
            continue;
        out.append(char(quint8(rest)));
    }
    out.append(char(quint8(value)));
    return out;
}

// Encodes a real as a base-2 binary value with scale 0, the form real reads back: 1.0 becomes 80
// 00 01, and 0.5 becomes 80 FF 01.
QByteArray encodeReal(double value)
{
    // Plus zero is empty content; minus zero needs its one-byte special value.
    if (value == 0.0)
        return std::signbit(value) ? QByteArray(1, char(0x43)) : QByteArray();
    if (std::isnan(value))
        return QByteArray(1, char(0x42));
    if (std::isinf(value))
        return QByteArray(1, char(value > 0 ? 0x40 : 0x41));
    int exponent = 0;
    const double fraction = std::frexp(std::fabs(value), &exponent);
    // The 53 significant bits of the double as an integer, with the exponent adjusted so that
    // mantissa × 2^exponent is unchanged.
    quint64 mantissa = quint64(std::ldexp(fraction, 53));
    exponent -= 53;
    // Trailing zero bits are shifted into the exponent, giving an odd mantissa; the value is
    // non-zero here, so the loop ends.
    while (!(mantissa & 1)) {
        mantissa >>= 1;
        ++exponent;
    }
    const QByteArray e = encodeInteger(exponent);
    QByteArray out;
    // The low two bits hold the exponent's length minus one.
    out.append(char(0x80 | (value < 0 ? 0x40 : 0) | (e.size() - 1)));
    out += e;
    QByteArray m;
    while (mantissa) {
        m.prepend(char(mantissa & 0xFF));
        mantissa >>= 8;
    }
    return out + m;
}

QByteArray encodeRelativeOid(const QList<quint32> &path)
{
    QByteArray out;
    for (quint32 n : path) {
        QByteArray part;
        part.prepend(char(n & 0x7F));
        while ((n >>= 7) != 0)
            part.prepend(char(0x80 | (n & 0x7F)));
        out += part;
    }
    return out;
}

// The length is not yet known, so the position after the tag is remembered, and end inserts the
// length there. Every begin needs its own end, innermost first.
void Writer::begin(Tag tag)
{
    tag.constructed = true;
    m_bytes += tagBytes(tag);
    m_open.append(m_bytes.size());
}

// The length counts everything written since the matching begin, nested values included.
void Writer::end()
{
    const qsizetype start = m_open.takeLast();
    m_bytes.insert(start, lengthBytes(m_bytes.size() - start));
}

void Writer::primitive(Tag tag, const QByteArray &value)
{
    m_bytes += tagBytes(tag);
    m_bytes += lengthBytes(value.size());
    m_bytes += value;
}

} // namespace Ber
