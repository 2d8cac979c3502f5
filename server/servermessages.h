#pragma once

#include "consolesession.h"
#include "setupfile.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

struct OutputEvent;

// The server's messages as JSON text, one compact object each. Plain
// functions: what the message says is decided here, who gets it elsewhere.
namespace ServerMessages {

inline constexpr int ProtocolVersion = 1;

QByteArray hello(const QString &console, const QString &role, const QString &client);
// What the session knows now: the link's state, silence, and every field
// of the snapshot (null for what the console has not reported).
QByteArray snapshot(const ConsoleSession &session);
QByteArray event(const OutputEvent &event, const QString &console);
// config, module or master for a notification of those kinds; empty for others.
QByteArray answer(const Notification &n);
QByteArray silence(bool silent);
QByteArray result(const QJsonValue &id, const QString &error = QString(), const QJsonObject &read = {});
QByteArray refused(const QString &reason);
// Sent at once to a client that came without a token to a server that
// wants one: it signs in with an auth command, or knows what is missing.
QByteArray signInNeeded();

// The read_setup result's "setup": id, types, master, modules (null for a
// place without a module).
QJsonObject setupFields(const SetupFile &setup);

} // namespace ServerMessages
