#include "resolver.h"

#include <QHostInfo>

namespace Resolver {

void lookUp(const QString &host, QObject *context,
            std::function<void(const QHostAddress &address, const QString &error)> done)
{
    QHostAddress literal;
    if (literal.setAddress(host)) {
        done(literal, QString());
        return;
    }
    QHostInfo::lookupHost(host, context, [host, done](const QHostInfo &info) {
        if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
            done(QHostAddress(), QStringLiteral("cannot look up %1: %2").arg(host, info.errorString()));
            return;
        }
        done(info.addresses().constFirst(), QString());
    });
}

} // namespace Resolver
