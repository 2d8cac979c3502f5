/*
 * Maps a console's state topics onto the fields of a StationRecord. A table built once pairs each
 * field name after "state/" with what it sets; split() takes a topic apart, isField() and
 * subscriptions() read that table, and apply() writes a payload into the record, cut to
 * MaxFieldBytes. shown() makes stored text visible in full by escaping invisible characters.
 */
#include "stationrecord.h"

#include "outputevent.h"
#include "servicestate.h"

#include <algorithm>

namespace {

enum class Field { Link, Id, Lamp, Server };

struct FieldRow
{
    QByteArray topic; // after "state/"
    Field field;
    int lamp;         // for Field::Lamp
};

const QList<FieldRow> &fields()
{
    // Built on first use; the feed thread and the GUI thread both read it, which a function-local
    // static allows.
    static const QList<FieldRow> rows = [] {
        QList<FieldRow> out;
        auto topicOf = [](NotificationKind kind) { return QByteArray(OutputEvents::forKind(kind)->stateTopic); };
        out << FieldRow{QByteArrayLiteral("link"), Field::Link, -1}
            << FieldRow{topicOf(NotificationKind::IdString), Field::Id, -1}
            << FieldRow{ServiceFacts::topic(ServiceFacts::Table[size_t(ServiceFact::Server)]).mid(6), Field::Server, -1};
        for (int i = 0; i < StationRecord::LampCount; ++i)
            out << FieldRow{topicOf(Lamps::Table[size_t(i)].kind), Field::Lamp, i};
        return out;
    }();
    return rows;
}

const FieldRow *find(const QByteArray &field)
{
    for (const FieldRow &row : fields())
        if (row.topic == field)
            return &row;
    return nullptr;
}

std::optional<bool> onOff(const QByteArray &payload)
{
    // Only the exact words count: "ON" or "on\n" is unknown.
    if (payload == "on")
        return true;
    if (payload == "off")
        return false;
    return std::nullopt; // "unknown", empty, or anything else
}

} // namespace

std::optional<bool> StationRecord::shownLamp(int lamp) const
{
    // An offline console shows every lamp as unknown, whatever was stored.
    if (isOffline() || lamp < 0 || lamp >= LampCount)
        return std::nullopt;
    return lamps[size_t(lamp)];
}

Lamps::Known StationRecord::knownLamp(int lamp) const
{
    return Lamps::known(shownLamp(lamp), link == QLatin1String("linked"));
}

bool StationRecord::isEmpty() const
{
    for (const std::optional<bool> &lamp : lamps)
        if (lamp)
            return false;
    // True when nothing is known of a console: empty payloads on every topic bring a record back
    // here.
    return link.isEmpty() && id.isEmpty() && server.isEmpty();
}

bool StationRecord::apply(const QByteArray &field, const QByteArray &payload)
{
    const FieldRow *row = find(field);
    if (!row)
        return false;
    const StationRecord before = *this;
    // Cut at a character's start, never inside one.
    qsizetype length = std::min(payload.size(), MaxFieldBytes);
    // Steps back over UTF-8 continuation bytes (10xxxxxx) at the cut, so a character straddling
    // MaxFieldBytes is dropped whole rather than split.
    while (length < payload.size() && length > 0 && (quint8(payload.at(length)) & 0xC0) == 0x80)
        --length;
    const QString text = QString::fromUtf8(payload.left(length));
    switch (row->field) {
    case Field::Link: link = text; break;
    case Field::Id: id = text; break;
    case Field::Server: server = text; break;
    // Lamps read the whole payload, not the cut text.
    case Field::Lamp: lamps[size_t(row->lamp)] = onOff(payload); break;
    }
    return !(before == *this);
}

QString StationRecord::shown(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const QChar::Category category = c.category();
        const bool hidden = category == QChar::Other_Control || category == QChar::Other_Format
            || category == QChar::Separator_Line || category == QChar::Separator_Paragraph;
        if (hidden)
            out += QStringLiteral("\\u") + QString::number(c.unicode(), 16).toUpper().rightJustified(4, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

namespace StationTopics {

QList<QByteArray> subscriptions()
{
    QList<QByteArray> out;
    // One exact subscription per known field, with + standing for any console.
    for (const FieldRow &row : fields())
        out << QByteArrayLiteral("kavrel/+/state/") + row.topic;
    return out;
}

bool isField(const QByteArray &field)
{
    return find(field) != nullptr;
}

bool split(const QByteArray &topic, QString *name, QByteArray *field)
{
    static const QByteArray head = QByteArrayLiteral("kavrel/");
    static const QByteArray state = QByteArrayLiteral("/state/");
    if (!topic.startsWith(head))
        return false;
    const qsizetype at = topic.indexOf(state, head.size());
    // Needs a non-empty console name with no '/' and at most MaxNameBytes bytes:
    // "kavrel/desk1/state/link" gives "desk1" and "link", while "kavrel/a/b/state/link" fails
    // because its first '/' comes before "/state/".
    if (at <= head.size() || topic.indexOf('/', head.size()) != at || at - head.size() > StationRecord::MaxNameBytes)
        return false;
    *name = QString::fromUtf8(topic.mid(head.size(), at - head.size()));
    *field = topic.mid(at + state.size());
    return true;
}

} // namespace StationTopics
