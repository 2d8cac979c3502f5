#pragma once

// Drives a main window the way the operator does, through its widgets, and
// reads the process figures the reliability tests judge it by.

#include "mainwindow.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <ctime>

// Like QTest::qWaitFor, but waits inside the event loop instead of sleeping
// in 10 ms steps, so a condition met by an event is seen at once.
template <typename Predicate>
bool waitUntil(Predicate done, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    QTimer tick; // wakes the loop for conditions that no event announces
    tick.start(2);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

class WindowDriver final
{
public:
    WindowDriver() { window.show(); }

    QPushButton *button(const char *name) const
    {
        return window.findChild<QPushButton *>(QLatin1String(name));
    }
    QTabWidget *tabs() const { return window.findChild<QTabWidget *>(QStringLiteral("tabWidget")); }
    QComboBox *portChoice() const { return window.findChild<QComboBox *>(QStringLiteral("comboBox_serial")); }
    QLabel *label(const char *name) const { return window.findChild<QLabel *>(QLatin1String(name)); }

    QString statusText() const
    {
        const auto *bar = window.findChild<QStatusBar *>(QStringLiteral("statusBar"));
        const auto *text = bar ? bar->findChild<QLabel *>() : nullptr;
        return text ? text->text() : QString();
    }

    void click(const char *name) { QTest::mouseClick(button(name), Qt::LeftButton); }

    // Start does nothing until the previous link has ended; press it until
    // it takes.
    bool startWhenIdle(int timeoutMs = 5000)
    {
        return waitUntil([this] {
            click("pushButton_start");
            return statusText() == QLatin1String("Communication: started");
        }, timeoutMs);
    }

    MainWindow window;
};

namespace ProcessFigures {

inline double cpuSeconds()
{
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

inline qint64 rssKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

inline int threadCount()
{
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

} // namespace ProcessFigures
