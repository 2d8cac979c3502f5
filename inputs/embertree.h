#pragma once

#include "glow.h"
#include "notification.h"

#include <QHash>
#include <QList>
#include <QString>

#include <array>
#include <optional>

struct CommandInfo;
struct ConsoleSnapshot;

// The tree the Ember+ provider shows, built from the existing tables:
//   1 kavrel / 1 <name> /
//     1 identity: 1 id, 2 link, 3 product
//     2 lamps: one enum parameter per on/off kind of the notification table,
//       in the outputs' order
//     3 master: one boolean per master setting, in the table's order
//     4 modules / 1..16: 1 type, then option n as number n + 1
//     5 commands: one function per command of the command table that
//       changes the console and takes no arguments
// The numbers follow the tables' order and stay the same across restarts.
// A plain value: which item a path names, and the Glow elements that
// describe an item with the values the caller gives.
class EmberTree final
{
public:
    enum class Kind : quint8 { Node, Id, Link, Product, Lamp, Master, ModuleType, ModuleOption, Function };

    struct Item
    {
        Kind kind = Kind::Node;
        QList<quint32> path;
        QString identifier;
        QString description;
        int index = 0;  // Lamp: notification kind; Master: table row; ModuleOption: option 1..29;
                        // Function: command table row
        int module = 0; // ModuleType, ModuleOption: 1..16
        int parent = -1;
        QList<int> children;
    };

    // What the parameters hold now.
    struct State
    {
        bool linked = false;
        QString link;     // the link event's state ("linked", "reconnecting", ...)
        QString product;  // "kavrel-gateway 1.2.0"
        const ConsoleSnapshot *snapshot = nullptr;
        // The on/off kinds the snapshot knows, by notification kind.
        std::array<std::optional<bool>, NotificationKindCount> lamps{};

        // Fills lamps from the snapshot.
        void readLamps();
    };

    EmberTree(const QString &name, bool operate);

    const QList<Item> &items() const { return m_items; }
    // The item at a path, or -1.
    int find(const QList<quint32> &path) const;
    int parentOf(int index) const { return m_items.at(index).parent; }
    // "1.1.2.1".
    static QString pathText(const QList<quint32> &path);
    // The parameters, in tree order.
    const QList<int> &parameters() const { return m_parameters; }

    // A parameter's value now; nothing when the console has not told it
    // during this link (a lamp is "unknown" instead).
    static std::optional<GlowValue> value(const Item &item, const State &state);
    // Whether a consumer may set it on this port.
    bool writable(const Item &item) const;

    // The root's answer to a GetDirectory.
    GlowRoot rootDirectory(const State &state) const;
    // The answer to a GetDirectory on an item: a node's children, a
    // parameter or function itself, each qualified with its whole path.
    GlowRoot directory(int index, const State &state) const;
    // One parameter's changed value as a message, qualified.
    GlowElement update(int index, const State &state) const;

    static const char *const LampStates; // "off\non\nunknown"

private:
    int add(Kind kind, int parent, const QString &identifier, const QString &description = QString());
    GlowElement contents(const Item &item, const State &state, bool qualified) const;

    QList<Item> m_items;
    QHash<QString, int> m_byPath;
    QList<int> m_parameters;
    bool m_operate = false;
};
