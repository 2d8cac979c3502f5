#include "servicenotifier.h"

#include <QLoggingCategory>

#include <systemd/sd-daemon.h>

Q_DECLARE_LOGGING_CATEGORY(lcGateway)

namespace {

// STATUS= is one line.
QByteArray oneLine(const QString &text)
{
    QByteArray line = text.toUtf8();
    line.replace('\n', ' ');
    return line;
}

} // namespace

ServiceNotifier::ServiceNotifier(QObject *parent)
    : QObject(parent)
{
    uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) > 0 && usec > 0) {
        m_watchdogUsec = qint64(usec);
        // Twice per period, as systemd recommends: a ping late by one
        // event-loop hiccup still arrives in time. A timer of the event loop,
        // so a loop that hangs stops pinging and systemd restarts us.
        m_watchdog.setInterval(int(qMax<qint64>(1, m_watchdogUsec / 2000)));
        m_watchdog.setTimerType(Qt::CoarseTimer);
        connect(&m_watchdog, &QTimer::timeout, this, &ServiceNotifier::ping);
    }
}

void ServiceNotifier::ready(const QString &status)
{
    send("READY=1\nSTATUS=" + oneLine(status));
    if (m_watchdogUsec > 0) {
        ping();
        m_watchdog.start();
    }
}

void ServiceNotifier::status(const QString &status)
{
    send("STATUS=" + oneLine(status));
}

void ServiceNotifier::stopping(const QString &status)
{
    m_watchdog.stop();
    send("STOPPING=1\nSTATUS=" + oneLine(status));
}

void ServiceNotifier::ping()
{
    send(QByteArrayLiteral("WATCHDOG=1"));
}

void ServiceNotifier::send(const QByteArray &state)
{
    // 0: no NOTIFY_SOCKET, nothing to tell; below 0: the socket is there
    // and refused it, which a service can only note.
    const int r = sd_notify(0, state.constData());
    if (r < 0)
        qCWarning(lcGateway).noquote() << QStringLiteral("systemd notify: %1").arg(QString::fromLocal8Bit(strerror(-r)));
}
