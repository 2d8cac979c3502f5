#pragma once

#include <QLabel>
#include <QMap>
#include <QString>
#include <QTimer>

// Tells a screen reader that a lamp changed, wherever the keyboard focus
// is: a small notification in the status bar ("On Air 1: on") that is
// shown afresh for every announcement, which is what a screen reader
// speaks a notification on. Changes within a quarter second are told
// together, the latest state of each lamp once, so a console flooding its
// lamps cannot flood the listener.
class LampAnnouncer final : public QLabel
{
    Q_OBJECT

public:
    explicit LampAnnouncer(QWidget *parent = nullptr);

    // lamp orders the announcement; text is what is said for it.
    void announce(int lamp, const QString &text);

    // The accessibility factory that gives this widget its notification role.
    static void installAccessibility();

private:
    void speak();

    QMap<int, QString> m_pending;
    QTimer m_timer;
};
