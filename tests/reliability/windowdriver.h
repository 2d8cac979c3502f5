#pragma once

// Drives a main window the way the operator does, through its widgets, and
// reads the process figures the reliability tests judge it by.

#include "mainwindow.h"
#include "processfigures.h"
#include "ptypair.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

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

// What Start writes on a new link, in this order.
inline const QByteArray InitialRequests = QByteArray::fromHex("B50000B40000BA0000");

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

    // Starts a link on console's device and returns what arrived there: the
    // three initial requests when all went well.
    QByteArray startOn(PtyPair &console)
    {
        window.addPort(console.slavePath());
        if (!startWhenIdle())
            return QByteArray();
        return console.read(int(InitialRequests.size()), 5000);
    }

    MainWindow window;
};

