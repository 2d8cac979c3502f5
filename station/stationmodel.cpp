/*
 * Keeps a sorted vector of StationRecord rows in step with a StationFeed. updatesWaiting() only
 * arms a single-shot timer; refresh() then takes the whole inbox at once, builds each touched
 * console's record once, and removes, updates or inserts rows with the matching model signals, or
 * with one reset when many consoles appear together. A feed that goes Idle empties the table.
 */
#include "stationmodel.h"

#include <QHash>

#include <algorithm>

namespace {

// A batch bringing more new consoles than this (the broker's retained
// topics on connecting) resets the view once instead of row by row.
constexpr int ResetBeyond = 32;

} // namespace

StationModel::StationModel(StationFeed *feed, QObject *parent)
    : QAbstractTableModel(parent)
    , m_feed(feed)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &StationModel::refresh);
    connect(m_feed, &StationFeed::updatesWaiting, this, &StationModel::waiting);
    // Another broker: nothing of the old one holds.
    connect(m_feed, &StationFeed::stateChanged, this, [this](StationFeed::State state) {
        // Only the state is used; Idle is what stop() sets, and start() stops before connecting
        // anew.
        if (state == StationFeed::State::Idle && !m_rows.empty()) {
            beginResetModel();
            m_rows.clear();
            endResetModel();
        }
    });
}

void StationModel::waiting()
{
    // Arrivals while the timer runs are picked up by that refresh.
    if (m_timer.isActive())
        return;
    // Refreshes at most every RefreshMs: with the last refresh 20 ms ago the timer fires in 30 ms;
    // with 80 ms ago, or none yet, at once.
    const qint64 since = m_sinceRefresh.isValid() ? m_sinceRefresh.elapsed() : RefreshMs;
    m_timer.start(int(std::max<qint64>(0, RefreshMs - since)));
}

size_t StationModel::insertionPoint(const QString &name) const
{
    // Binary search over rows sorted by QString's operator<, which compares UTF-16 code units; the
    // result is where name is or would go.
    return size_t(std::lower_bound(m_rows.begin(), m_rows.end(), name,
                                   [](const StationRecord &r, const QString &n) { return r.name < n; })
                  - m_rows.begin());
}

int StationModel::rowOf(const QString &name) const
{
    const size_t at = insertionPoint(name);
    return at < m_rows.size() && m_rows[at].name == name ? int(at) : -1;
}

void StationModel::refresh()
{
    // Timed from every refresh, even one that finds nothing.
    m_sinceRefresh.start();
    const QList<StationFeed::Update> updates = m_feed->take();
    if (updates.isEmpty())
        return;
    // Grouped by console, each console's record built once.
    QHash<QString, StationRecord> touched;
    for (const StationFeed::Update &u : updates) {
        auto it = touched.find(u.console);
        if (it == touched.end()) {
            const int row = rowOf(u.console);
            // Starting from a copy of the current row keeps the fields this batch does not touch.
            StationRecord r = row >= 0 ? m_rows[size_t(row)] : StationRecord{};
            r.name = u.console;
            it = touched.insert(u.console, r);
        }
        it->apply(u.field, u.payload);
    }
    int added = 0;
    for (auto it = touched.cbegin(); it != touched.cend(); ++it)
        added += rowOf(it.key()) < 0 && !it->isEmpty();
    const bool reset = added > ResetBeyond;
    if (reset)
        beginResetModel();
    bool changed = reset;
    for (auto it = touched.cbegin(); it != touched.cend(); ++it) {
        const StationRecord &r = it.value();
        // Looked up afresh each time, since earlier removals and insertions in this loop move
        // rows.
        const int row = rowOf(r.name);
        // A console whose every field was cleared, as by empty retained payloads, loses its row.
        if (row >= 0 && r.isEmpty()) {
            if (!reset)
                beginRemoveRows(QModelIndex(), row, row);
            m_rows.erase(m_rows.begin() + row);
            if (!reset)
                endRemoveRows();
            changed = true;
        } else if (row >= 0) {
            // An unchanged record emits nothing.
            if (m_rows[size_t(row)] == r)
                continue;
            m_rows[size_t(row)] = r;
            if (!reset)
                emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
            changed = true;
        } else if (!r.isEmpty()) {
            const size_t at = insertionPoint(r.name);
            if (!reset)
                beginInsertRows(QModelIndex(), int(at), int(at));
            m_rows.insert(m_rows.begin() + qsizetype(at), r);
            if (!reset)
                endInsertRows();
            changed = true;
        }
    }
    if (reset)
        endResetModel();
    if (changed)
        emit refreshed();
}

int StationModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int StationModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

// A link state as the topic says it ("linked"), in the window's language;
// a state this program does not know is shown as it came.
QString StationModel::linkWord(const QString &state)
{
    // QT_TR_NOOP only marks the words for extraction; tr() translates them at run time, so the
    // comparison with the topic uses the English text.
    static const char *const words[] = {
        QT_TR_NOOP("opening"), QT_TR_NOOP("linked"), QT_TR_NOOP("reconnecting"),
        QT_TR_NOOP("stopped"), QT_TR_NOOP("failed"),  QT_TR_NOOP("offline"),
    };
    for (const char *word : words)
        if (state == QLatin1String(word))
            return tr(word);
    return state;
}

int StationModel::lampOf(int column)
{
    // Columns OnAir1 to StudioMute map to lamps 0 to 3: CrmMute gives 2.
    return column >= OnAir1 && column <= StudioMute ? column - OnAir1 : -1;
}

QString StationModel::lampPicture(int lamp)
{
    return QLatin1String(Lamps::Table[size_t(lamp)].picture);
}

QVariant StationModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_rows.size()))
        return QVariant();
    const StationRecord &r = m_rows[size_t(index.row())];
    // ServerRole answers for every column, before the column is looked at.
    if (role == ServerRole)
        return r.server;
    const int lamp = lampOf(index.column());
    if (lamp >= 0) {
        const std::optional<bool> state = r.shownLamp(lamp);
        if (role == LampRole)
            return !state ? -1 : int(*state);
        if (role == LampKnownRole)
            return QString::fromLatin1(Lamps::knownName(r.knownLamp(lamp)));
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole || role == Qt::ToolTipRole)
            return !state ? tr("unknown") : (*state ? tr("on") : tr("off"));
        return QVariant();
    }
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return QVariant();
    switch (Column(index.column())) {
    // shown() escapes invisible characters before any text reaches the view.
    case Name: return StationRecord::shown(r.name);
    case Link: return r.link.isEmpty() ? tr("unknown") : StationRecord::shown(linkWord(r.link));
    // An id reported as "unknown" shows as empty.
    case Id: return r.id == QLatin1String("unknown") ? QString() : StationRecord::shown(r.id);
    case Server: return r.server.isEmpty() ? tr("not served") : StationRecord::shown(r.server);
    default: return QVariant();
    }
}

QVariant StationModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    switch (Column(section)) {
    case Name: return tr("Console");
    case Link: return tr("Link");
    case Id: return tr("Id");
    case OnAir1:
    case OnAir2:
    case CrmMute:
    // Each lamp column's title comes from its entry in Lamps::Table.
    case StudioMute: return Lamps::title(Lamps::Table[size_t(lampOf(section))]);
    case Server: return tr("Server");
    case ColumnCount: break;
    }
    return QVariant();
}
