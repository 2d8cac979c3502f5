#pragma once

#include "stationfeed.h"
#include "stationmodel.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QStatusBar;
class QTableView;
class StationBrokerDialog;

// View > Station: every console of the building at a glance, from the
// station's MQTT broker. One row per console (name, link, id text, the
// four lamps as the window draws them, the server address); double-click
// or Enter on a row asks to attach the window to that console's server.
// The broker is the setting (Broker...) or else the window's outputs
// file's MQTT output. Problems show in the status line, never in a box.
class StationWindow final : public QWidget
{
    Q_OBJECT

public:
    // fromOutputs: the outputs file's MQTT broker, or an empty host.
    explicit StationWindow(const StationFeed::Broker &fromOutputs, QWidget *parent = nullptr);
    ~StationWindow() override;

    StationModel &model() { return m_model; }
    StationFeed &feed() { return m_feed; }
    QTableView *table() const { return m_table; }
    // A line in the status line (the window's answer to an attach).
    void showNote(const QString &text);
    QString statusText() const;
    // Uses broker from now on (the setting's, or the outputs file's when
    // its host is empty).
    void useBroker(const StationFeed::Broker &broker);
    void chooseBroker();

    // "3 updates from the broker left out: ..." or empty.
    QString leftOutText() const;

signals:
    // The operator chose a console with a kavrel:// or kavrels:// server
    // address; console as the view shows it (see StationRecord::shown()).
    void attachRequested(const QString &console, const QString &address);

private:
    void connectTo(const StationFeed::Broker &broker, const QString &source);
    void activate(const QModelIndex &index);
    void showLeftOut();

    StationFeed::Broker m_fromOutputs;
    StationFeed m_feed;
    StationModel m_model;
    QTableView *m_table;
    QLabel *m_source;
    QStatusBar *m_status;
    QLabel *m_leftOut;
    QPointer<StationBrokerDialog> m_dialog;
    int m_generation = 0; // a keyring answer for an older choice is ignored
};
