#pragma once

// Writes every notification down as one text line ("onAir1 true",
// "moduleSetup 01 00 01 ...", "telcoCUE 3 true") so a test compares whole
// sequences, order included. Serves as a decoder's sink, or listens to
// anything with a notification(Notification) signal: a worker, a session.

#include "notification.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <vector>

class NotificationRecorder final : public QObject, public NotificationSink
{
public:
    QStringList lines;
    std::vector<Notification> notifications;

    static QString hex(const QByteArray &bytes) { return QString::fromLatin1(bytes.toHex(' ').toUpper()); }

    void notify(const Notification &n) override
    {
        notifications.push_back(n);
        lines.append(Notifications::describe(n));
    }

    // Direct when the sender lives in this thread, queued (in emission
    // order) when it lives in another.
    template <typename Sender>
    void attach(Sender *sender)
    {
        connect(sender, &Sender::notification, this, [this](const Notification &n) { notify(n); });
    }

    void clear()
    {
        lines.clear();
        notifications.clear();
    }
};
