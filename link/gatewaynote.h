#pragma once

#include <QString>

#include <optional>

// The note a running kavrel-gateway leaves about the console it holds, so
// another program refused a device can say who holds it and how to attach:
// "held by kavrel-gateway studio-b, attach with kavrel://127.0.0.1:7411".
// One small file per device in the first of the note folders that can be
// written; a note whose gateway is gone counts as none.
namespace GatewayNote {

struct Content
{
    QString device;   // the target as the gateway holds it: a device path or tcp://...
    QString console;  // the console's name
    QString address;  // "kavrel://127.0.0.1:7411", or empty without a server
    qint64 pid = 0;
};

// $XDG_RUNTIME_DIR/kavrel (when set), then /run/kavrel-gateway.
QStringList folders();
// Writes the note into the first folder that takes it; its path, or empty
// (also when another running gateway's note about the device is there).
QString write(const Content &content);
// Removes the note at notePath if it is still the one process pid wrote.
void remove(const QString &notePath, qint64 pid);

// The note about device, if a running gateway left one.
std::optional<Content> read(const QString &device);

// "held by kavrel-gateway studio-b, attach with kavrel://127.0.0.1:7411"
// for the device's note, or nothing when no running gateway holds it.
std::optional<QString> heldBy(const QString &device);

} // namespace GatewayNote
