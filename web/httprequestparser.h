#pragma once

#include "httpmessage.h"

#include <http_parser.h>

// Cuts one HTTP/1.x request out of the bytes a client sends, through
// Debian's http-parser: request line, headers, a body by Content-Length
// or chunked. No I/O: the front feeds it what it read. The head is at most
// MaxHeadBytes, the body (chunks together) at most MaxBodyBytes; a request
// over either, or one the parser cannot read, fails with the status to
// answer. Not copyable or movable: the parser points back at it.
class HttpRequestParser final
{
public:
    static constexpr qsizetype MaxHeadBytes = 8 * 1024;
    static constexpr qsizetype MaxBodyBytes = 64 * 1024;

    enum class Step { More, Complete, Failed };

    HttpRequestParser();
    HttpRequestParser(const HttpRequestParser &) = delete;
    HttpRequestParser &operator=(const HttpRequestParser &) = delete;

    // Ready for the next request on the same connection.
    void reset();
    // Takes bytes; returns how many it used. After Complete the rest
    // belongs to the next request; after Failed nothing more is taken.
    qsizetype feed(const char *data, qsizetype size);

    Step step() const { return m_step; }
    // The request line and the headers are in request().
    bool headComplete() const { return m_headComplete; }
    HttpRequest &request() { return m_request; }
    const HttpRequest &request() const { return m_request; }
    // Valid once the head is complete.
    bool keepAlive() const { return m_keepAlive; }
    bool upgrade() const { return m_parser.upgrade != 0; }
    bool http10() const { return m_parser.http_major == 1 && m_parser.http_minor == 0; }
    int failStatus() const { return m_failStatus; }
    QByteArray failReason() const { return m_failReason; }

private:
    static int onUrl(http_parser *parser, const char *at, size_t length);
    static int onHeaderField(http_parser *parser, const char *at, size_t length);
    static int onHeaderValue(http_parser *parser, const char *at, size_t length);
    static int onHeadersComplete(http_parser *parser);
    static int onBody(http_parser *parser, const char *at, size_t length);
    static int onMessageComplete(http_parser *parser);

    int fail(int status, const QByteArray &reason);
    bool countHead(size_t length);
    void endHeader();

    http_parser m_parser;
    http_parser_settings m_settings;
    HttpRequest m_request;
    QByteArray m_target;
    QByteArray m_field;
    QByteArray m_value;
    bool m_inValue = false;
    qsizetype m_headBytes = 0;
    bool m_headComplete = false;
    bool m_keepAlive = false;
    Step m_step = Step::More;
    int m_failStatus = 0;
    QByteArray m_failReason;
};
