// The Ember+ S101 deframer under libFuzzer: any bytes a consumer sends, cut
// into two reads at a place the input chooses. Nothing may crash or leak,
// no message may pass the limit, and every message read must come out the
// same when framed again and read by a fresh deframer.

#include "s101.h"

#include <QByteArray>

#include <cstdint>
#include <cstdlib>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
    const qsizetype cut = bytes.isEmpty() ? 0 : qsizetype(data[0]) % (bytes.size() + 1);
    S101::Deframer deframer;
    QList<S101::Event> events = deframer.feed(bytes.first(cut));
    events += deframer.feed(bytes.sliced(cut));
    for (const S101::Event &e : events) {
        check(e.kind == S101::Event::Kind::Error ? !e.error.isEmpty() : e.error.isEmpty());
        if (e.kind != S101::Event::Kind::Message)
            continue;
        check(e.payload.size() <= S101::MaxMessageBytes);
        S101::Deframer again;
        QList<S101::Event> back;
        for (const QByteArray &frame : S101::encodeMessage(e.payload))
            back += again.feed(frame);
        check(back.size() == 1 && back.front().kind == S101::Event::Kind::Message && back.front().payload == e.payload);
    }
    return 0;
}
