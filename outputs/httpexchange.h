#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

class QSocketNotifier;
using CURLM = void;
using CURL = void;

// One HTTP request at a time through libcurl's multi interface, driven by
// the thread's own event loop (socket notifiers and a timer), so nothing
// waits. libcurl rather than Qt's network layer because its reading can be
// bounded: the answer's body goes to a callback that drops it and stops
// the exchange at MaxBodyBytes, and the whole exchange has its time limit;
// Qt's HTTP thread reads ahead without bound whatever the target streams.
// Redirects are not followed; http and https only.
class HttpExchange final : public QObject
{
    Q_OBJECT

public:
    struct Request
    {
        QByteArray method;      // "GET" or "POST"
        QByteArray url;
        QByteArray body;        // POST
        QByteArray contentType; // POST
        QByteArray userAgent;
        QByteArray caBundle;    // PEM authorities trusted besides the system's; empty: the system's
    };
    struct Result
    {
        int status = 0;           // 0: no answer
        QByteArray reason;        // the status line's reason phrase
        QString error;            // why there is no (whole) answer; empty when it came whole
        bool timedOut = false;
        bool cut = false;         // the body went past MaxBodyBytes and was not read further
    };

    static constexpr qint64 MaxBodyBytes = 64 * 1024;
    static constexpr qsizetype MaxHeadLineBytes = 1024;

    explicit HttpExchange(QObject *parent = nullptr);
    ~HttpExchange() override;

    // False, with *error, when the request cannot be made.
    bool start(const Request &request, int timeoutMs, QString *error);
    bool isRunning() const { return m_easy != nullptr; }
    // Ends the exchange at once; finished() does not follow.
    void abort();

    // The system's authorities as PEM, to be extended with a ca_file.
    static QByteArray systemAuthorities();

signals:
    void finished(const HttpExchange::Result &result);

private:
    static int socketCallback(CURL *easy, int socket, int what, void *self, void *socketData);
    static int timerCallback(CURLM *multi, long timeoutMs, void *self);
    static size_t bodyCallback(char *data, size_t size, size_t count, void *self);
    static size_t headerCallback(char *data, size_t size, size_t count, void *self);

    void act(int socket, int mask);
    void checkDone();
    void watch(int socket, int what);
    void cleanUp();

    CURLM *m_multi = nullptr;
    CURL *m_easy = nullptr;
    void *m_headers = nullptr; // curl_slist
    QByteArray m_body;
    QByteArray m_ca;
    QTimer m_timer;
    QHash<int, QSocketNotifier *> m_readers;
    QHash<int, QSocketNotifier *> m_writers;
    qint64 m_bodyBytes = 0;
    Result m_result;
};
