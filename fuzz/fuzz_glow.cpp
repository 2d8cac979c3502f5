// The Glow decoder (and the BER reader under it) under libFuzzer: any bytes
// a consumer's message may hold. Nothing may crash, leak or recurse past the
// depth limit; a root that decodes must encode to bytes that decode to a
// root encoding to the very same bytes.

#include "glow.h"

#include <QByteArray>
#include <QString>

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
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QString error;
    const std::optional<GlowRoot> root = Glow::decode(bytes, &error);
    if (!root) {
        check(!error.isEmpty());
        return 0;
    }
    const QByteArray once = Glow::encode(*root);
    const std::optional<GlowRoot> again = Glow::decode(once, &error);
    check(again.has_value());
    check(Glow::encode(*again) == once);
    return 0;
}
