#pragma once

// Waiting inside the event loop, for tests whose conditions are met by
// queued signals from other threads: the session's notifications, a
// window's answers to them.

#include "ptypair.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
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

// What the application writes to the pair within timeoutMs, returning once
// minBytes are there. The event loop keeps turning meanwhile: many writes
// are the application's answer to a frame it has yet to be handed.
inline QByteArray readWritten(PtyPair &pty, int minBytes, int timeoutMs)
{
    QByteArray out;
    const QDeadlineTimer deadline(timeoutMs);
    while (out.size() < minBytes && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        out += pty.read(minBytes - int(out.size()), 5);
    }
    return out;
}
