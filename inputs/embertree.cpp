/*
 * Builds and serves the Ember+ tree of one console. The constructor lays out fixed nodes and one
 * item per lamp, master setting, module option and function. add() numbers each child by its place
 * under its parent and indexes it by its dotted path. value() reads a parameter from a State.
 * contents, directory and update turn items into Glow elements for directory replies and pushed
 * changes. When the State is not linked, console values become nullopt and lamps read unknown.
 */
#include "embertree.h"

#include "consolecommand.h"
#include "consolesnapshot.h"
#include "mastersettings.h"
#include "modulesetuprecord.h"
#include "notification.h"
#include "outputevent.h"
#include "setupfile.h"

namespace {

// Each number ends with a dot, so [1,12] gives "1.12." and [11,2] gives "11.2.", and the two keys
// stay distinct.
QString pathKey(const QList<quint32> &path)
{
    QString key;
    for (quint32 n : path)
        key += QString::number(n) + QLatin1Char('.');
    return key;
}

// The lamps: the notification table's on/off kinds of the whole console.
bool isLamp(const NotificationInfo &row)
{
    return row.shape == NotificationShape::State && row.event;
}

// The commands shown as functions: they change the console and take nothing.
bool isFunction(const CommandInfo &row)
{
    return row.role == CommandRole::Operate && row.action == CommandAction::Frame && !*row.arguments;
}

// The lamp enumeration's numbers, in the same order as the lines of LampStates.
constexpr int LampOff = 0;
constexpr int LampOn = 1;
constexpr int LampUnknown = 2;

} // namespace

void EmberTree::State::readLamps()
{
    // Lamps the snapshot never reported stay nullopt, which value() shows as unknown. A
    // notification kind indexes lamps directly.
    lamps.fill(std::nullopt);
    // The snapshot's notifications say each lamp it knows.
    if (snapshot)
        for (const Notification &n : snapshot->replay())
            if (isLamp(Notifications::info(n.kind)))
                lamps[size_t(n.kind)] = n.state;
}

const char *const EmberTree::LampStates = "off\non\nunknown";

EmberTree::EmberTree(const QString &name, bool operate)
    : m_operate(operate)
{
    // The top node is the only item without a parent and gets path 1; the console under it is 1.1,
    // identity 1.1.1, lamps 1.1.2, master 1.1.3, modules 1.1.4 and commands 1.1.5.
    const int top = add(Kind::Node, -1, QStringLiteral("kavrel"));
    const int console = add(Kind::Node, top, name);

    const int identity = add(Kind::Node, console, QStringLiteral("identity"));
    add(Kind::Id, identity, QStringLiteral("id"));
    add(Kind::Link, identity, QStringLiteral("link"));
    add(Kind::Product, identity, QStringLiteral("product"));

    const int lamps = add(Kind::Node, console, QStringLiteral("lamps"));
    // In the order the outputs list the events.
    for (const EventInfo &event : OutputEvents::table()) {
        // Only events with a lamp row become items. Each lamp keeps its notification kind as
        // index, to look itself up in State::lamps.
        const NotificationInfo *row = Notifications::forEvent(event.name ? QLatin1StringView(event.name)
                                                                        : QLatin1StringView());
        if (row && isLamp(*row))
            m_items[add(Kind::Lamp, lamps, QLatin1String(row->event))].index = int(row->kind);
    }

    const int master = add(Kind::Node, console, QStringLiteral("master"));
    for (int i = 0; i < MasterSettings::Count; ++i)
        m_items[add(Kind::Master, master, QLatin1String(MasterSettings::Table[i].key),
                    QLatin1String(MasterSettings::Table[i].label))].index = i;

    const int modules = add(Kind::Node, console, QStringLiteral("modules"));
    for (int m = 1; m <= Protocol::ModuleCount; ++m) {
        const int module = add(Kind::Node, modules, QString::number(m));
        // Under module m at 1.1.4.m, type is child 1 and option o is child o+1. Options keep a
        // 1-based index o, which value() turns back into offset o-1.
        m_items[add(Kind::ModuleType, module, QStringLiteral("type"))].module = m;
        for (int o = 1; o <= ModuleSetupRecord::OptionCount; ++o) {
            Item &option = m_items[add(Kind::ModuleOption, module, SetupFile::optionKey(o),
                                       QLatin1String(ModuleSetupRecord::label(o)))];
            option.module = m;
            option.index = o;
        }
    }

    const int commands = add(Kind::Node, console, QStringLiteral("commands"));
    const auto table = CommandTable::table();
    for (size_t i = 0; i < table.size(); ++i)
        if (isFunction(table[i]))
            m_items[add(Kind::Function, commands, QLatin1String(table[i].name))].index = int(i);
}

// A child's last path number is its 1-based place among its parent's children, read after the
// append, so the third child of 1.1 becomes 1.1.3. Items other than nodes and functions also go
// into m_parameters in creation order, which m_told follows.
int EmberTree::add(Kind kind, int parent, const QString &identifier, const QString &description)
{
    Item item;
    item.kind = kind;
    item.identifier = identifier;
    item.description = description;
    item.parent = parent;
    if (parent >= 0) {
        item.path = m_items[parent].path;
        m_items[parent].children.append(int(m_items.size()));
    }
    item.path.append(quint32(parent >= 0 ? m_items[parent].children.size() : 1));
    const int index = int(m_items.size());
    m_byPath.insert(pathKey(item.path), index);
    if (kind != Kind::Node && kind != Kind::Function)
        m_parameters.append(index);
    m_items.append(item);
    return index;
}

QString EmberTree::pathText(const QList<quint32> &path)
{
    QStringList parts;
    for (quint32 n : path)
        parts << QString::number(n);
    return parts.join(QLatin1Char('.'));
}

int EmberTree::find(const QList<quint32> &path) const
{
    return m_byPath.value(pathKey(path), -1);
}

std::optional<GlowValue> EmberTree::value(const Item &item, const State &state)
{
    // Needs a snapshot in the State, as EmberProvider::state() sets.
    const ConsoleSnapshot &s = *state.snapshot;
    switch (item.kind) {
    case Kind::Id:
        if (state.linked && s.idText)
            return GlowValue::ofString(QString::fromLatin1(*s.idText));
        return std::nullopt;
    case Kind::Link:
        return GlowValue::ofString(state.link);
    case Kind::Product:
        return GlowValue::ofString(state.product);
    case Kind::Lamp: {
        // While unlinked, every lamp reads LampUnknown, whatever the snapshot last held.
        const std::optional<bool> on = state.linked ? state.lamps[size_t(item.index)] : std::nullopt;
        return GlowValue::ofInteger(on ? (*on ? LampOn : LampOff) : LampUnknown);
    }
    case Kind::Master:
        if (state.linked && s.master)
            return GlowValue::ofBoolean(s.master->at(size_t(MasterSettings::Table[size_t(item.index)].byte)) != 0);
        return std::nullopt;
    case Kind::ModuleType:
        if (state.linked && s.moduleTypes)
            return GlowValue::ofInteger(s.moduleType(item.module));
        return std::nullopt;
    case Kind::ModuleOption:
        if (state.linked && s.options(item.module))
            return GlowValue::ofBoolean(s.options(item.module)->at(size_t(item.index - 1)) != 0);
        return std::nullopt;
    case Kind::Node:
    case Kind::Function:
        break;
    }
    return std::nullopt;
}

bool EmberTree::writable(const Item &item) const
{
    // Writable only on an operate input, and only for master settings and module options, the same
    // kinds the provider's set() turns into commands.
    return m_operate && (item.kind == Kind::Master || item.kind == Kind::ModuleOption);
}

GlowElement EmberTree::contents(const Item &item, const State &state, bool qualified) const
{
    GlowElement e;
    e.qualified = qualified;
    // An unqualified element carries only its last number, which a consumer resolves under the
    // parent it already knows; rootDirectory uses this for the top node.
    e.path = qualified ? item.path : QList<quint32>{item.path.back()};
    e.hasContents = true;
    e.identifier = item.identifier;
    if (!item.description.isEmpty())
        e.description = item.description;
    switch (item.kind) {
    case Kind::Node:
        e.kind = GlowElement::Kind::Node;
        e.isOnline = true;
        return e;
    case Kind::Function:
        e.kind = GlowElement::Kind::Function;
        e.result = {{Glow::ParameterType::Boolean, QStringLiteral("done")}};
        return e;
    default:
        break;
    }
    e.kind = GlowElement::Kind::Parameter;
    e.value = value(item, state);
    // A parameter without a value is marked offline, as every console value is while unlinked.
    e.isOnline = e.value.has_value();
    e.access = writable(item) ? Glow::Access::ReadWrite : Glow::Access::Read;
    switch (item.kind) {
    case Kind::Lamp:
        e.type = Glow::ParameterType::Enum;
        e.enumeration = QLatin1String(LampStates);
        break;
    case Kind::Master:
    case Kind::ModuleOption:
        e.type = Glow::ParameterType::Boolean;
        break;
    case Kind::ModuleType:
        e.type = Glow::ParameterType::Integer;
        break;
    default:
        e.type = Glow::ParameterType::String;
        break;
    }
    return e;
}

GlowRoot EmberTree::rootDirectory(const State &state) const
{
    GlowRoot root;
    root.elements.append(contents(m_items.front(), state, false));
    return root;
}

GlowRoot EmberTree::directory(int index, const State &state) const
{
    // A node answers with its children, qualified, not with itself; any other item answers with
    // itself.
    const Item &item = m_items.at(index);
    GlowRoot root;
    if (item.kind != Kind::Node) {
        root.elements.append(contents(item, state, true));
        return root;
    }
    for (int child : item.children)
        root.elements.append(contents(m_items.at(child), state, true));
    return root;
}

GlowElement EmberTree::update(int index, const State &state) const
{
    // Sends only path, value and online state, without identifier or type, for a parameter the
    // consumer learned about from an earlier directory.
    const Item &item = m_items.at(index);
    GlowElement e;
    e.kind = GlowElement::Kind::Parameter;
    e.qualified = true;
    e.path = item.path;
    e.hasContents = true;
    e.value = value(item, state);
    e.isOnline = e.value.has_value();
    return e;
}
