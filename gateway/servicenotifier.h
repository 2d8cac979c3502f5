#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

// Tells systemd how the gateway is doing (sd_notify): READY=1 once it has
// read its files and started its link, STATUS= with the link's state on
// each change, WATCHDOG=1 from the event loop while that loop runs, and
// STOPPING=1 when it is asked to end. Without NOTIFY_SOCKET (not started
// by systemd as Type=notify) every call does nothing.
class ServiceNotifier final : public QObject
{
    Q_OBJECT

public:
    explicit ServiceNotifier(QObject *parent = nullptr);

    void ready(const QString &status);
    void status(const QString &status);
    void stopping(const QString &status);

    // The watchdog's period as systemd asked for it (WATCHDOG_USEC), 0: none.
    qint64 watchdogUsec() const { return m_watchdogUsec; }

private:
    void send(const QByteArray &state);
    void ping();

    qint64 m_watchdogUsec = 0;
    QTimer m_watchdog;
};
