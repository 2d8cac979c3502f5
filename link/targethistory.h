#pragma once

#include <QString>
#include <QStringList>

// The targets an operator has used, remembered between runs in the user's
// settings (organisation "Kavrel", application "Kavrel Control Center"), so
// the window, the command-line tool and the search offer the same ones.
namespace TargetHistory {

QStringList targets();
// Adds a target to the remembered ones (once; the newest last).
void remember(const QString &target);
QString lastTarget();
void setLastTarget(const QString &target);

bool reconnect();
void setReconnect(bool on);

} // namespace TargetHistory
