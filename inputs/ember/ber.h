#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// BER as Ember+ uses it (X.690 basic encoding rules): tag, length, value;
// definite lengths and, for constructed values, the indefinite form ended
// by two zero bytes. Reading is strict: every length must fit the bytes
// around it, tags and lengths are at most four bytes, nesting is bounded.
// We write definite lengths only. Plain values, no I/O.
namespace Ber {

enum class Class : quint8 { Universal = 0, Application = 1, Context = 2, Private = 3 };

struct Tag
{
    Class cls = Class::Universal;
    bool constructed = false;
    quint32 number = 0;

    bool operator==(const Tag &) const = default;
};

namespace Universal {
inline constexpr quint32 Boolean = 1;
inline constexpr quint32 Integer = 2;
inline constexpr quint32 OctetString = 4;
inline constexpr quint32 Null = 5;
inline constexpr quint32 Real = 9;
inline constexpr quint32 Utf8String = 12;
inline constexpr quint32 RelativeOid = 13;
inline constexpr quint32 Sequence = 16;
inline constexpr quint32 Set = 17;
} // namespace Universal

constexpr Tag universal(quint32 number, bool constructed = false) { return {Class::Universal, constructed, number}; }
constexpr Tag application(quint32 number) { return {Class::Application, true, number}; }
constexpr Tag context(quint32 number) { return {Class::Context, true, number}; }

// One value read: a primitive's bytes, or a constructed one's parts.
struct Node
{
    Tag tag;
    QByteArray value;
    QList<Node> children;
};

struct Limits
{
    int maxDepth = 32;
    int maxNodes = 16384;
};

// Every top-level value of the bytes, or nothing with *error in words.
std::optional<QList<Node>> read(const QByteArray &bytes, QString *error, const Limits &limits = {});

// A primitive value's bytes as a plain value; nothing when they cannot be
// one (an integer of 0 or more than 8 bytes, a boolean not of one byte,
// text that is not UTF-8, a real in the decimal form).
std::optional<qint64> integer(const QByteArray &value);
std::optional<bool> boolean(const QByteArray &value);
std::optional<double> real(const QByteArray &value);
std::optional<QString> utf8(const QByteArray &value);
std::optional<QList<quint32>> relativeOid(const QByteArray &value);

QByteArray encodeInteger(qint64 value);
QByteArray encodeReal(double value);
QByteArray encodeRelativeOid(const QList<quint32> &path);

// Writes values with definite lengths: begin() a constructed value, put
// its parts, end() it.
class Writer final
{
public:
    void begin(Tag tag);
    void end();
    void primitive(Tag tag, const QByteArray &value);

    void integer(qint64 value) { primitive(universal(Universal::Integer), encodeInteger(value)); }
    void boolean(bool value) { primitive(universal(Universal::Boolean), QByteArray(1, value ? char(0xFF) : char(0))); }
    void real(double value) { primitive(universal(Universal::Real), encodeReal(value)); }
    void utf8(const QString &text) { primitive(universal(Universal::Utf8String), text.toUtf8()); }
    void octets(const QByteArray &bytes) { primitive(universal(Universal::OctetString), bytes); }
    void null() { primitive(universal(Universal::Null), {}); }
    void relativeOid(const QList<quint32> &path)
    {
        primitive(universal(Universal::RelativeOid), encodeRelativeOid(path));
    }

    // Context tag [n] around one value: begin(context(n)); value; end().
    const QByteArray &bytes() const { return m_bytes; }

private:
    QByteArray m_bytes;
    QList<qsizetype> m_open; // where each open value's content starts
};

} // namespace Ber
