#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// Glow, the tree Ember+ carries in BER: nodes, parameters, functions and
// the commands a consumer sends about them. Plain values; Glow::encode and
// Glow::decode turn them into bytes and back. Matrices, streams, templates
// and schemas are not kept: a decoder skips them.

struct GlowValue
{
    enum class Type : quint8 { None, Integer, Real, String, Boolean, Octets, Null };

    Type type = Type::None;
    qint64 integer = 0;
    double real = 0;
    QString string;
    bool boolean = false;
    QByteArray octets;

    static GlowValue ofInteger(qint64 v) { GlowValue g; g.type = Type::Integer; g.integer = v; return g; }
    static GlowValue ofReal(double v) { GlowValue g; g.type = Type::Real; g.real = v; return g; }
    static GlowValue ofString(const QString &v) { GlowValue g; g.type = Type::String; g.string = v; return g; }
    static GlowValue ofBoolean(bool v) { GlowValue g; g.type = Type::Boolean; g.boolean = v; return g; }
    static GlowValue ofOctets(const QByteArray &v) { GlowValue g; g.type = Type::Octets; g.octets = v; return g; }
    static GlowValue ofNull() { GlowValue g; g.type = Type::Null; return g; }

    bool operator==(const GlowValue &) const = default;
};

namespace Glow {

// ParameterType.
enum class ParameterType : int { Null = 0, Integer = 1, Real = 2, String = 3, Boolean = 4, Trigger = 5, Enum = 6,
                                 Octets = 7 };
// ParameterAccess.
enum class Access : int { None = 0, Read = 1, Write = 2, ReadWrite = 3 };
// CommandType.
enum class Command : int { Subscribe = 30, Unsubscribe = 31, GetDirectory = 32, Invoke = 33 };

// The application tags.
inline constexpr quint32 TagRoot = 0;
inline constexpr quint32 TagParameter = 1;
inline constexpr quint32 TagCommand = 2;
inline constexpr quint32 TagNode = 3;
inline constexpr quint32 TagElementCollection = 4;
inline constexpr quint32 TagQualifiedParameter = 9;
inline constexpr quint32 TagQualifiedNode = 10;
inline constexpr quint32 TagRootElementCollection = 11;
inline constexpr quint32 TagFunction = 19;
inline constexpr quint32 TagQualifiedFunction = 20;
inline constexpr quint32 TagTupleItemDescription = 21;
inline constexpr quint32 TagInvocation = 22;
inline constexpr quint32 TagInvocationResult = 23;

} // namespace Glow

struct GlowTupleItem
{
    Glow::ParameterType type = Glow::ParameterType::Integer;
    QString name;

    bool operator==(const GlowTupleItem &) const = default;
};

struct GlowInvocation
{
    std::optional<qint32> id;
    QList<GlowValue> arguments;

    bool operator==(const GlowInvocation &) const = default;
};

struct GlowInvocationResult
{
    qint32 id = 0;
    std::optional<bool> success;
    QList<GlowValue> result;

    bool operator==(const GlowInvocationResult &) const = default;
};

// One element: a node, a parameter, a function (each plain, with its
// number, or qualified, with its whole path) or a command.
struct GlowElement
{
    enum class Kind : quint8 { Node, Parameter, Function, Command };

    Kind kind = Kind::Node;
    bool qualified = false;
    QList<quint32> path; // qualified: the whole path; plain: one number
    bool hasContents = false;

    // Contents (those of the kind; left out when not set).
    std::optional<QString> identifier;
    std::optional<QString> description;
    std::optional<bool> isRoot;   // node
    std::optional<bool> isOnline; // node and parameter
    std::optional<GlowValue> value;
    std::optional<Glow::Access> access;
    std::optional<Glow::ParameterType> type;
    std::optional<QString> enumeration; // entries separated by '\n'
    QList<GlowTupleItem> arguments; // function
    QList<GlowTupleItem> result;    // function

    // Command.
    Glow::Command command = Glow::Command::GetDirectory;
    std::optional<int> fieldMask;
    std::optional<GlowInvocation> invocation;

    QList<GlowElement> children;

    quint32 number() const { return path.isEmpty() ? 0 : path.back(); }
    // Field by field, the children too (written out: a defaulted one
    // cannot see through the list of its own kind).
    bool operator==(const GlowElement &other) const;
};

struct GlowRoot
{
    QList<GlowElement> elements;
    std::optional<GlowInvocationResult> invocationResult;

    bool operator==(const GlowRoot &) const = default;
};

namespace Glow {

inline constexpr int MaxDepth = 24;
inline constexpr int MaxValues = 16384;

QByteArray encode(const GlowRoot &root);
// The root of one message; nothing with *error in words for bytes that are
// no Glow root. Parts it does not keep (matrices, streams, templates,
// unknown contents) are skipped.
std::optional<GlowRoot> decode(const QByteArray &bytes, QString *error);

} // namespace Glow
