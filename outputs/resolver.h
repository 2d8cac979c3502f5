#pragma once

#include <QHostAddress>
#include <QString>

#include <functional>

class QObject;

// A target's host as an address, without blocking the calling thread: an
// address literal at once, a name through Qt's look-up threads. done runs
// in context's thread with the address, or a null address and the reason.
namespace Resolver {

void lookUp(const QString &host, QObject *context,
            std::function<void(const QHostAddress &address, const QString &error)> done);

} // namespace Resolver
