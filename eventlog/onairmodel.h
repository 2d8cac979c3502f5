#pragma once

#include "onairsummary.h"

#include <QAbstractTableModel>

// The on-air summary as two tables: the totals (On Air 1, On Air 2, each
// channel) and the periods with their start and end. A day of channel
// starts can make thousands of periods, so the periods are a model too.
class OnAirTotalsModel final : public QAbstractTableModel
{
    Q_OBJECT

public:
    using QAbstractTableModel::QAbstractTableModel;

    void setSummary(const OnAirSummary &summary);
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QList<OnAirTotal> m_totals;
};

class OnAirPeriodModel final : public QAbstractTableModel
{
    Q_OBJECT

public:
    using QAbstractTableModel::QAbstractTableModel;

    void setSummary(const OnAirSummary &summary);
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // "1:02:13"
    static QString duration(qint64 ms);

private:
    QList<OnAirPeriod> m_periods;
};
