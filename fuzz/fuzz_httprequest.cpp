// The HTTP request parser under libFuzzer: any bytes a client sends. The
// first byte chooses where the rest is cut into pieces, as the network
// cuts it; the pieces fed one after the other must give what the whole fed
// at once gives (same step, same request, same bytes left for the next),
// and every request taken stays within the head and body bounds.

#include "httprequestparser.h"

#include <QByteArray>

#include <cstdint>
#include <cstdlib>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

struct Outcome
{
    HttpRequestParser::Step step;
    qsizetype used;
    QByteArray method, path, query, body;
    QHash<QByteArray, QByteArray> headers;
    bool keepAlive;
    int failStatus;
};

Outcome run(HttpRequestParser &parser, const QByteArray &bytes, int piece)
{
    parser.reset();
    qsizetype used = 0;
    while (used < bytes.size() && parser.step() == HttpRequestParser::Step::More) {
        const qsizetype size = qMin<qsizetype>(piece, bytes.size() - used);
        const qsizetype took = parser.feed(bytes.constData() + used, size);
        check(took >= 0 && took <= size);
        used += took;
        if (took < size)
            break;
    }
    HttpRequest &r = parser.request();
    return {parser.step(), used, r.method, r.path, r.query, r.body, r.headers, parser.keepAlive(), parser.failStatus()};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const int piece = 1 + data[0] % 64;
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    HttpRequestParser whole;
    const Outcome a = run(whole, bytes, int(bytes.size()) + 1);
    HttpRequestParser pieces;
    const Outcome b = run(pieces, bytes, piece);

    if (a.step == HttpRequestParser::Step::Failed) {
        check(b.step == HttpRequestParser::Step::Failed);
        check(a.failStatus >= 400 && a.failStatus <= 505);
        return 0;
    }
    check(a.step == b.step);
    if (a.step != HttpRequestParser::Step::Complete)
        return 0;
    check(a.used == b.used);
    check(a.method == b.method && a.path == b.path && a.query == b.query);
    check(a.body == b.body && a.headers == b.headers && a.keepAlive == b.keepAlive);
    check(a.path.startsWith('/'));
    check(a.body.size() <= HttpRequestParser::MaxBodyBytes);
    qsizetype headBytes = a.path.size() + a.query.size();
    for (auto it = a.headers.cbegin(); it != a.headers.cend(); ++it) {
        check(it.key() == it.key().toLower());
        headBytes += it.key().size();
    }
    check(headBytes <= HttpRequestParser::MaxHeadBytes + 1);
    return 0;
}
