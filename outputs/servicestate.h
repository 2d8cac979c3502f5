#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <optional>

// What the program running the outputs says about itself beside the
// console's state, one row each: an output that keeps state (MQTT)
// publishes each as a retained <prefix>/state/<topic>. A program that has
// nothing to say about one (the window serves nobody) leaves it unset, and
// the topic is left alone; an empty value clears it.
enum class ServiceFact : quint8 {
    Server, // "kavrel://host:7411": where clients attach to this console
};

struct ServiceFactInfo
{
    ServiceFact fact;
    const char *stateTopic; // after <prefix>/state/
};

namespace ServiceFacts {

inline constexpr std::array Table{
    ServiceFactInfo{ServiceFact::Server, "server"},
};
inline constexpr int Count = int(Table.size());

constexpr bool inEnumOrder()
{
    for (int i = 0; i < Count; ++i)
        if (int(Table[size_t(i)].fact) != i)
            return false;
    return true;
}
static_assert(inEnumOrder(), "one row per ServiceFact, in the enum's order");

// The values, in table order; unset: not this program's to say.
using Values = std::array<std::optional<QString>, Count>;

// "state/server"
inline QByteArray topic(const ServiceFactInfo &row) { return QByteArrayLiteral("state/") + row.stateTopic; }

inline bool isTopic(const QByteArray &topic)
{
    for (const ServiceFactInfo &row : Table)
        if (topic == ServiceFacts::topic(row))
            return true;
    return false;
}

} // namespace ServiceFacts
