#pragma once

#include <QString>
#include <QtGlobal>

// The link's messages, each named once. The link builds its texts from
// them in English: the event log, the outputs and kavrelctl keep them so.
// shown() gives the window a finished text in the program's language, its
// arguments translated as well where they are messages of this table.
namespace LinkText {

// Messages with a place and a reason.
inline constexpr char CannotOpen[] = QT_TRANSLATE_NOOP("LinkText", "cannot open %1: %2");
inline constexpr char CannotConnect[] = QT_TRANSLATE_NOOP("LinkText", "cannot connect to %1: %2");
inline constexpr char WriteError[] = QT_TRANSLATE_NOOP("LinkText", "write error on %1: %2");
inline constexpr char Lost[] = QT_TRANSLATE_NOOP("LinkText", "lost %1: %2");
inline constexpr char Reconnecting[] = QT_TRANSLATE_NOOP("LinkText", "%1; reconnecting (attempt %2)");
inline constexpr char BusyWith[] = QT_TRANSLATE_NOOP("LinkText", "busy: %1");
inline constexpr char ClosedByServer[] = QT_TRANSLATE_NOOP("LinkText", "closed by the server: %1");
inline constexpr char NoAnswerWithin[] = QT_TRANSLATE_NOOP("LinkText", "no answer within %1 s");
inline constexpr char OtherProtocol[] = QT_TRANSLATE_NOOP("LinkText", "the server speaks protocol %1, this program %2");
// Reasons and whole messages.
inline constexpr char NotFound[] = QT_TRANSLATE_NOOP("LinkText", "not found");
inline constexpr char PermissionDenied[] = QT_TRANSLATE_NOOP("LinkText", "permission denied (join the dialout group)");
inline constexpr char ServerIsNoPort[] = QT_TRANSLATE_NOOP("LinkText", "a console server is no serial port");
inline constexpr char Busy[] = QT_TRANSLATE_NOOP("LinkText", "busy (in use by another program)");
inline constexpr char TimedOut[] = QT_TRANSLATE_NOOP("LinkText", "timed out");
inline constexpr char Refused[] = QT_TRANSLATE_NOOP("LinkText", "connection refused");
inline constexpr char HostNotFound[] = QT_TRANSLATE_NOOP("LinkText", "host not found");
inline constexpr char Unreachable[] = QT_TRANSLATE_NOOP("LinkText", "network unreachable");
inline constexpr char PortSilent[] = QT_TRANSLATE_NOOP("LinkText", "the port does not send");
inline constexpr char ServerNotReading[] = QT_TRANSLATE_NOOP("LinkText", "the serial server does not read");
inline constexpr char Unplugged[] = QT_TRANSLATE_NOOP("LinkText", "device unplugged or hung up");
inline constexpr char ClosedBySerialServer[] = QT_TRANSLATE_NOOP("LinkText", "connection closed by the serial server");
inline constexpr char Ended[] = QT_TRANSLATE_NOOP("LinkText", "link ended");
inline constexpr char ServerSilent[] = QT_TRANSLATE_NOOP("LinkText", "the server stopped answering");
inline constexpr char ServerSentBinary[] = QT_TRANSLATE_NOOP("LinkText", "the server sent a binary message");
inline constexpr char ServerSentNoObject[] =
    QT_TRANSLATE_NOOP("LinkText", "the server sent something that is not a JSON object");
inline constexpr char ServerClosed[] = QT_TRANSLATE_NOOP("LinkText", "the server closed the connection");
inline constexpr char TokenRequired[] = QT_TRANSLATE_NOOP("LinkText", "token required");
// A target's mistakes, after the target as given.
inline constexpr char UnclosedBracket[] = QT_TRANSLATE_NOOP("LinkText", "%1: unclosed [ in the address");
inline constexpr char NoPortNumber[] = QT_TRANSLATE_NOOP("LinkText", "%1: no port number");
inline constexpr char NoPortWriteHostPort[] = QT_TRANSLATE_NOOP("LinkText", "%1: no port number (write HOST:PORT)");
inline constexpr char Ipv6InBrackets[] =
    QT_TRANSLATE_NOOP("LinkText", "%1: an IPv6 address goes in brackets, [::1]:PORT");
inline constexpr char NoHost[] = QT_TRANSLATE_NOOP("LinkText", "%1: no host");
inline constexpr char NoUserInAddress[] =
    QT_TRANSLATE_NOOP("LinkText", "%1: no user or token in the address; a token goes in a file or the environment");
inline constexpr char NotAHostName[] = QT_TRANSLATE_NOOP("LinkText", "%1: not a host name");
inline constexpr char PortOutOfRange[] = QT_TRANSLATE_NOOP("LinkText", "%1: port number out of range (1 to 65535)");
inline constexpr char UnknownKind[] =
    QT_TRANSLATE_NOOP("LinkText", "%1: unknown kind of port (use a device path, tcp://HOST:PORT, "
                                  "rfc2217://HOST:PORT or kavrel://HOST[:PORT])");
inline constexpr char NoPortGiven[] = QT_TRANSLATE_NOOP("LinkText", "no port given");

// The English text as the link keeps it.
inline QString english(const char *text) { return QString::fromLatin1(text); }

// A finished English text of this table in the program's language; any
// other text as it is.
QString shown(const QString &englishText);

} // namespace LinkText
