// The OSC input's request parser under libFuzzer: any datagram a sender
// may send, read by liblo as the input reads it, with the time tag of the
// bundle it came in. Nothing may crash or leak; a time tag other than
// "immediately" is never run; whatever is run is a command of the table
// for this console's addresses, with at most one value.

#include "oscrequest.h"

#include <lo/lo_lowlevel.h>

#include <QByteArray>
#include <QList>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

template <typename T>
T valueAt(const char *raw)
{
    T value;
    std::memcpy(&value, raw, sizeof value);
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Byte 0: whether the message came in a timed bundle (tag from bytes 1-8).
    if (size < 9)
        return 0;
    quint64 timeTag = OscRequest::Immediately;
    if (data[0] & 1) {
        std::memcpy(&timeTag, data + 1, sizeof timeTag);
    }
    QByteArray datagram(reinterpret_cast<const char *>(data + 9), qsizetype(size - 9));
    int result = 0;
    lo_message message = lo_message_deserialise(datagram.data(), size_t(datagram.size()), &result);
    if (!message)
        return 0;
    const QByteArray path(reinterpret_cast<const char *>(datagram.constData()));
    const char *types = lo_message_get_types(message);
    lo_arg **argv = lo_message_get_argv(message);
    const int argc = lo_message_get_argc(message);
    QList<OscArgument> arguments;
    for (int i = 0; i < argc; ++i) {
        OscArgument a;
        a.type = types[i];
        const char *raw = reinterpret_cast<const char *>(argv[i]);
        switch (a.type) {
        case 'i': a.whole = valueAt<qint32>(raw); break;
        case 'h': a.whole = valueAt<qint64>(raw); break;
        case 'f': a.real = valueAt<float>(raw); break;
        case 'd': a.real = valueAt<double>(raw); break;
        case 's':
        case 'S': a.text = QString::fromUtf8(raw); break;
        default: break;
        }
        arguments.append(a);
    }
    const OscRequest request = OscRequest::parse(path, arguments, QStringLiteral("studio"), timeTag);
    lo_message_free(message);

    if (request.kind == OscRequest::Kind::Refused) {
        check(!request.error.isEmpty());
        return 0;
    }
    check(timeTag == OscRequest::Immediately);
    check(path.startsWith("/kavrel/studio/"));
    check(arguments.size() <= 1);
    if (request.kind == OscRequest::Kind::Command) {
        check(request.command.info != nullptr);
        check(!request.command.describe().isEmpty());
    }
    return 0;
}
