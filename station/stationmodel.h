#pragma once

#include "stationfeed.h"
#include "stationrecord.h"

#include <QAbstractTableModel>
#include <QElapsedTimer>
#include <QTimer>

#include <vector>

// The station's consoles as a table, one row per console sorted by name,
// fed by a StationFeed. Arrivals are taken in at most every RefreshMs, so
// a busy broker costs one pass over a handful of rows per interval however
// many messages it sends.
class StationModel final : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column { Name, Link, Id, OnAir1, OnAir2, CrmMute, StudioMute, Server, ColumnCount };
    static_assert(StudioMute - OnAir1 + 1 == StationRecord::LampCount, "a column per lamp of the record");
    // Lamp columns: -1 unknown, 0 off, 1 on; LampKnownRole: Lamps::knownName()
    // ("not_reported" while the link runs, "no_link"). Every column: the
    // row's server address.
    enum Role { LampRole = Qt::UserRole + 1, ServerRole, LampKnownRole };

    static constexpr int RefreshMs = 50;

    explicit StationModel(StationFeed *feed, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    const StationRecord &record(int row) const { return m_rows[size_t(row)]; }
    // The row of a console, or -1.
    int rowOf(const QString &name) const;
    // The lamp a column shows, or -1 for other columns.
    static int lampOf(int column);
    static QString linkWord(const QString &state);
    // The picture a lamp column is drawn from, as the window names it ("onair1").
    static QString lampPicture(int lamp);

    // Takes in what waits now (the interval's timer calls it).
    void refresh();

signals:
    // After each refresh that changed rows.
    void refreshed();

private:
    void waiting();
    size_t insertionPoint(const QString &name) const;

    StationFeed *m_feed;
    std::vector<StationRecord> m_rows; // sorted by name
    QTimer m_timer;
    QElapsedTimer m_sinceRefresh;
};
