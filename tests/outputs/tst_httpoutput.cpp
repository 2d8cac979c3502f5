// The webhook output against a real web server: a target that hangs or
// answers 500 is retried in order without holding up another output, a
// refusal gives the event up, GET URLs come from templates, and
// certificates are always checked.

#include "frames.h"
#include "httpcapture.h"
#include "httpoutput.h"
#include "outputhub.h"
#include "processfigures.h"
#include "testcertificate.h"
#include "udpreceiver.h"

#include <QElapsedTimer>

#include <functional>

namespace {

// Builds an OutputEvent from a raw frame in three steps: Notifications picks the frame's
// notification type, parses the bytes with it, and OutputEvent converts the result. Both optionals
// are dereferenced without a check, so every frame passed here must be one that all three steps
// accept.
OutputEvent eventOf(const QByteArray &frame)
{
    // QByteArray stores char, which may be signed, while the parser reads unsigned bytes, so the
    // same buffer is viewed through a quint8 pointer.
    const auto *bytes = reinterpret_cast<const quint8 *>(frame.constData());
    return *OutputEvent::fromNotification(Notifications::fromFrame(*Notifications::forFrame(bytes), bytes,
                                                                   int(frame.size())));
}

// An HTTP output with only its type and URL set; every other field keeps OutputConfig's default,
// including the method and the rules.
OutputConfig postTo(const QString &url)
{
    OutputConfig c;
    c.type = OutputConfig::Type::Http;
    c.url = url;
    return c;
}

// Wraps the outputs in a hub configuration named "studio-b", which is what the {name} placeholder
// expands to in getUrlsFromTemplates.
OutputsConfig configOf(QList<OutputConfig> outputs)
{
    OutputsConfig config;
    config.name = QStringLiteral("studio-b");
    config.outputs = std::move(outputs);
    return config;
}

// The "state" of each request's JSON body, in arrival order.
QStringList statesPosted(HttpCapture &http)
{
    // Each captured request keeps its body as a JSON string, so it is parsed a second time here. A
    // body that is not JSON, or that has no "state", adds an empty string rather than failing the
    // test.
    QStringList states;
    for (const QJsonObject &r : http.requests())
        states << QJsonDocument::fromJson(r.value(QLatin1String("body")).toString().toUtf8())
                      .object().value(QLatin1String("state")).toString();
    return states;
}

// qWaitFor keeps running the event loop until done returns true or the time runs out, so the hub's
// sockets and timers go on working while the test waits. It returns false on time-out, which the
// callers turn into a failure.
bool waitFor(const std::function<bool()> &done, int timeoutMs = 5000)
{
    return QTest::qWaitFor(done, timeoutMs);
}

} // namespace

class TestHttpOutput final : public QObject
{
    Q_OBJECT

private slots:
    void hangingTargetTimesOutAndHoldsNoOneUp();
    void serverErrorsAreRetriedInOrder();
    void refusalGivesTheEventUp();
    void targetBackHearsTheLampItRefused();
    void getUrlsFromTemplates();
    void answersJudgedByStatus_data();
    void answersJudgedByStatus();
    void endlessAnswerBodyIsCutShort_data();
    void endlessAnswerBodyIsCutShort();
    void tricklingAnswerIsRetried_data();
    void tricklingAnswerIsRetried();
    void certificatesAreChecked_data();
    void certificatesAreChecked();
};

void TestHttpOutput::hangingTargetTimesOutAndHoldsNoOneUp()
{
    HttpCapture http;
    QVERIFY2(http.start(), qPrintable(http.errorText()));
    // In "hang" mode the test expects no answer at all, so the HTTP output can end the exchange
    // only through its own time-out.
    QVERIFY(http.setMode(QStringLiteral("hang")));
    UdpReceiver udp;
    OutputConfig light;
    light.type = OutputConfig::Type::Udp;
    light.host = QStringLiteral("127.0.0.1");
    light.port = udp.port();
    // The UDP output sends only events that match its one rule. The datagram check below shows
    // {state} expanding to "on".
    light.rules = {OutputRule{QStringLiteral("onair1"), std::nullopt, std::nullopt, QStringLiteral("AIR1:{state}")}};
    OutputHub hub;
    // The list order sets the status indices: the HTTP output is index 0 and the UDP output is
    // index 1.
    hub.apply(configOf({postTo(http.url()), light}));

    QElapsedTimer clock;
    // The clock starts before the post, so the elapsed check below covers the whole wait on the
    // hanging target.
    clock.start();
    hub.post(eventOf(fromHex("84 00 01")));
    // The datagram must come within 1 s, well under the HTTP time-out, which shows that the hung
    // request does not block the UDP output.
    QVERIFY(udp.waitForCount(1, 1000));
    QCOMPARE(udp.datagrams(), QStringList{QStringLiteral("AIR1:on")});
    QVERIFY(http.waitForRequests(1));

    QVERIFY(waitFor([&] { return hub.statuses().at(0).state == Output::State::Retrying; }));
    // The 100 ms slack allows for timer granularity. Reaching Retrying any earlier than that would
    // mean the output gave up before TimeoutMs.
    QVERIFY2(clock.elapsed() >= HttpOutput::TimeoutMs - 100, "gave up before the time-out");
    QCOMPARE(hub.statuses().at(0).error, QStringLiteral("no answer within 2 s"));
    QCOMPARE(hub.statuses().at(0).sent, quint64(0));

    // The light kept working meanwhile, and the event goes once the target answers.
    hub.post(eventOf(fromHex("84 00 00")));
    QVERIFY(udp.waitForCount(2, 1000));
    // Once the server answers normally, the queued events go out in turn. sent reaching 2 means
    // both the "on" and the later "off" were delivered.
    QVERIFY(http.setMode(QStringLiteral("ok")));
    QVERIFY(waitFor([&] { return hub.statuses().at(0).sent == 2; }, 10000));
    QCOMPARE(hub.statuses().at(0).state, Output::State::Connected);
    const QStringList states = statesPosted(http);
    QCOMPARE(states.constLast(), QStringLiteral("off"));
    // Retries may repeat "on", but "off" must appear exactly once and last: the second event
    // waited behind the first and was sent a single time.
    QCOMPARE(states.count(QStringLiteral("off")), 1);
}

void TestHttpOutput::serverErrorsAreRetriedInOrder()
{
    HttpCapture http;
    QVERIFY2(http.start(), qPrintable(http.errorText()));
    // "fail" mode answers 500, a status that the output retries rather than gives up.
    QVERIFY(http.setMode(QStringLiteral("fail")));
    OutputHub hub;
    hub.apply(configOf({postTo(http.url())}));
    hub.post(eventOf(fromHex("84 00 01")));
    hub.post(eventOf(fromHex("84 00 00")));

    // failed counts attempts, not events, so reaching 2 means the first event has been retried at
    // least once.
    QVERIFY(waitFor([&] { return hub.statuses().at(0).failed >= 2; }));
    const Output::Status failing = hub.statuses().at(0);
    QCOMPARE(failing.state, Output::State::Retrying);
    QCOMPARE(failing.error, QStringLiteral("HTTP 500 Internal Server Error"));
    // Both events are still queued. The event being retried stays at the head of the queue and
    // holds back the one behind it.
    QCOMPARE(failing.queued, 2);
    // Only the first event was tried: the second waits its turn.
    QVERIFY(!statesPosted(http).contains(QStringLiteral("off")));

    QVERIFY(http.setMode(QStringLiteral("ok")));
    // The wait is longer than the default 5 s because delivery has to wait for the output's next
    // retry.
    QVERIFY(waitFor([&] { return hub.statuses().at(0).sent == 2; }, 10000));
    const QStringList states = statesPosted(http);
    QCOMPARE(states.count(QStringLiteral("off")), 1);
    QCOMPARE(states.constLast(), QStringLiteral("off"));
    // Retrying never discards an event, so nothing counts as dropped.
    QCOMPARE(hub.statuses().at(0).dropped, quint64(0));
}

void TestHttpOutput::refusalGivesTheEventUp()
{
    HttpCapture http;
    QVERIFY2(http.start(), qPrintable(http.errorText()));
    // "refuse" mode answers 404, as the expected error below shows. The output treats that answer
    // as final for the event.
    QVERIFY(http.setMode(QStringLiteral("refuse")));
    OutputHub hub;
    hub.apply(configOf({postTo(http.url())}));
    hub.post(eventOf(fromHex("84 00 01")));

    // The state becomes Failing, not Retrying, because a refusal ends the attempt instead of
    // scheduling another one.
    QVERIFY(waitFor([&] { return hub.statuses().at(0).state == Output::State::Failing; }));
    Output::Status s = hub.statuses().at(0);
    QCOMPARE(s.error, QStringLiteral("HTTP 404 Not Found"));
    QCOMPARE(s.failed, quint64(1));
    // An empty queue confirms that the refused event was removed rather than kept for a later try.
    QCOMPARE(s.queued, 0);
    // anyFailing is true while an output is Failing. It turns false again below, once a later
    // event is delivered.
    QVERIFY(hub.anyFailing());

    QVERIFY(http.setMode(QStringLiteral("ok")));
    hub.post(eventOf(fromHex("84 00 00")));
    // sent counts only successes, so 1 here is the second event. The refused first event still
    // appears among the captured requests, which is why both "on" and "off" are expected.
    QVERIFY(waitFor([&] { return hub.statuses().at(0).sent == 1; }));
    s = hub.statuses().at(0);
    QCOMPARE(s.state, Output::State::Connected);
    QCOMPARE(statesPosted(http), QStringList({QStringLiteral("on"), QStringLiteral("off")}));
    QVERIFY(!hub.anyFailing());
}

// A lamp change given up while the target refused is told, as the lamp is
// now, once the target takes events again.
void TestHttpOutput::targetBackHearsTheLampItRefused()
{
    HttpCapture http;
    QVERIFY2(http.start(), qPrintable(http.errorText()));
    QVERIFY(http.setMode(QStringLiteral("refuse")));
    OutputHub hub;
    hub.apply(configOf({postTo(http.url())}));
    // This lamp change is refused, and the output gives it up.
    hub.post(eventOf(fromHex("85 00 01")));
    QVERIFY(waitFor([&] { return hub.statuses().at(0).state == Output::State::Failing; }));

    QVERIFY(http.setMode(QStringLiteral("ok")));
    // One post is expected to produce two deliveries: the new change, and then a retelling of the
    // refused lamp's current state.
    hub.post(eventOf(fromHex("84 00 01")));
    QVERIFY(waitFor([&] { return hub.statuses().at(0).sent == 2; }));
    QStringList told;
    // Requests are listed in arrival order: the refused onair2, then the new onair1, then onair2
    // told again after it.
    for (const QJsonObject &r : http.requests()) {
        const QJsonObject body = QJsonDocument::fromJson(r.value(QLatin1String("body")).toString().toUtf8()).object();
        told << body.value(QLatin1String("event")).toString() + QLatin1Char(' ')
                + body.value(QLatin1String("state")).toString();
    }
    QCOMPARE(told, QStringList({"onair2 on", "onair1 on", "onair2 on"}));
}

void TestHttpOutput::getUrlsFromTemplates()
{
    HttpCapture http;
    QVERIFY2(http.start(), qPrintable(http.errorText()));
    // An empty path gives the server's bare base URL, so each template can add its own path and
    // query.
    const QString base = http.url(QString());
    QString error;
    // A rule's url replaces the output's url for that event. The channel_start rule has no url, so
    // it falls back to the output's template. Events that match no rule are never sent.
    const auto config = OutputsConfigReader::parse(QStringLiteral(R"({"name": "studio-b", "outputs": [
        {"type": "http", "method": "GET", "url": "%1/fader/{channel}?desk={name}",
         "rules": [{"event": "onair1", "url": "%1/relay/0?turn={state}"},
                   {"event": "id", "url": "%1/label?text={text}"},
                   {"event": "channel_start"}]}]})").arg(base).toUtf8(), &error);
    // parse returns an empty optional when the document is invalid and writes the reason into
    // error.
    QVERIFY2(config, qPrintable(error));
    OutputHub hub;
    hub.apply(*config);
    hub.post(eventOf(fromHex("84 00 01")));
    hub.post(eventOf(fromHex("85 00 01"))); // no rule: not sent
    // The text contains '&', a space and '/', which must be percent-encoded when substituted into
    // the query: the expected path has A%26B%201%2F2.
    hub.post(eventOf(idFrame("A&B 1/2")));
    hub.post(eventOf(fromHex("82 0B 00")));
    // Three of the four events match a rule, so sent reaching 3 means every matching event was
    // delivered.
    QVERIFY(waitFor([&] { return hub.statuses().at(0).sent == 3; }));

    QStringList paths;
    for (const QJsonObject &r : http.requests()) {
        QCOMPARE(r.value(QLatin1String("method")).toString(), QStringLiteral("GET"));
        paths << r.value(QLatin1String("path")).toString();
    }
    // The paths come in the order the events were posted, which shows that GET requests also
    // follow queue order.
    QCOMPARE(paths, QStringList({QStringLiteral("/relay/0?turn=on"), QStringLiteral("/label?text=A%26B%201%2F2"),
                                 QStringLiteral("/fader/12?desk=studio-b")}));
}

void TestHttpOutput::answersJudgedByStatus_data()
{
    // Each row gives the status the server answers with, the state the output should settle in,
    // and how its error text begins (empty on success).
    QTest::addColumn<int>("status");
    QTest::addColumn<Output::State>("state");
    QTest::addColumn<QString>("error");
    using S = Output::State;
    QTest::newRow("200 delivers") << 200 << S::Connected << QString();
    QTest::newRow("204 delivers") << 204 << S::Connected << QString();
    // An interim status: the final one is waited for, and never comes.
    QTest::newRow("199 is no final answer") << 199 << S::Retrying << QStringLiteral("no answer within 2 s");
    // The redirect is not followed, and the test's single-request check confirms that no second
    // request was made.
    QTest::newRow("302 without Location is not followed")
        << 302 << S::Failing << QStringLiteral("HTTP 302 Found");
    QTest::newRow("304 is no delivery") << 304 << S::Failing << QStringLiteral("HTTP 304 Not Modified");
    QTest::newRow("404 refuses the event") << 404 << S::Failing << QStringLiteral("HTTP 404 Not Found");
    // 408 and 429 are in the 4xx range like 404, yet they are retried instead of given up.
    QTest::newRow("408 asks again later") << 408 << S::Retrying << QStringLiteral("HTTP 408 Request Timeout");
    QTest::newRow("429 asks again later")
        << 429 << S::Retrying << QStringLiteral("HTTP 429 Too Many Requests");
    QTest::newRow("503 is retried") << 503 << S::Retrying << QStringLiteral("HTTP 503 Service Unavailable");
}

void TestHttpOutput::answersJudgedByStatus()
{
    QFETCH(int, status);
    QFETCH(Output::State, state);
    QFETCH(QString, error);
    HttpCapture http;
    QVERIFY2(http.start(), qPrintable(http.errorText()));
    // "status N" mode makes the server answer with code N.
    QVERIFY(http.setMode(QStringLiteral("status %1").arg(status)));
    OutputHub hub;
    hub.apply(configOf({postTo(http.url())}));
    hub.post(eventOf(fromHex("84 00 01")));

    // The wait ends on either outcome: one delivery or one counted failure.
    QVERIFY(waitFor([&] { const auto s = hub.statuses().at(0); return s.sent + s.failed > 0; }));
    const Output::Status s = hub.statuses().at(0);
    QCOMPARE(s.state, state);
    // sent is 1 only when the row expects Connected.
    QCOMPARE(s.sent, quint64(state == Output::State::Connected ? 1 : 0));
    // Python adds its own reason to a status it does not know.
    QVERIFY2(s.error.startsWith(error) && (error.isEmpty() == s.error.isEmpty()), qPrintable(s.error));
    // An event being retried stays queued (1). One that was delivered or given up does not (0).
    QCOMPARE(s.queued, state == Output::State::Retrying ? 1 : 0);
    QCOMPARE(http.requests().size(), 1); // nothing followed
}

void TestHttpOutput::endlessAnswerBodyIsCutShort_data()
{
    QTest::addColumn<QString>("mode");
    QTest::newRow("a length that never comes") << QStringLiteral("endless");
    QTest::newRow("chunks without end") << QStringLiteral("endless-chunked");
}

void TestHttpOutput::endlessAnswerBodyIsCutShort()
{
    QFETCH(QString, mode);
    // Passes under AddressSanitizer when run alone, but not within the
    // whole suite there (two tests at a time): why is not found yet.
    if (ProcessFigures::UnderAddressSanitizer)
        QSKIP("under AddressSanitizer this fails within the whole suite, though not alone: not explained yet");
    // The peer goes first at the end, so the output's last answer ends too.
    OutputHub hub;
    HttpCapture http;
    QVERIFY2(http.start(), qPrintable(http.errorText()));
    QVERIFY(http.setMode(mode));
    hub.apply(configOf({postTo(http.url())}));
    // The baseline resident size in kB is taken after setup, so the peak measures only the growth
    // caused by the requests.
    const qint64 before = ProcessFigures::rssKb();
    // Twenty alternating on/off events. Each one must count as delivered while the server keeps
    // sending body bytes.
    constexpr int Events = 20;
    for (int i = 0; i < Events; ++i)
        hub.post(eventOf(fromHex(i % 2 ? "84 00 00" : "84 00 01")));

    // The status said 200: every event is delivered without waiting for a
    // body that never ends, and its bytes are not kept, at any moment.
    qint64 peak = 0;
    // Every poll also samples memory, so the peak covers the whole delivery and not just its end.
    QVERIFY(waitFor([&] {
        peak = qMax(peak, ProcessFigures::rssKb() - before);
        return hub.statuses().at(0).sent == Events;
    }, Events * HttpOutput::TimeoutMs * ProcessFigures::SlowDown));
    // An extra half second after the last delivery catches any growth from bodies that are still
    // streaming in.
    QTest::qWait(500);
    peak = qMax(peak, ProcessFigures::rssKb() - before);
    // The ceiling is 20 × 1024 kB, that is, 20 MB of growth.
    QVERIFY2(peak < 20 * 1024, qPrintable(QStringLiteral("grew by %1 kB").arg(peak)));
    QCOMPARE(hub.statuses().at(0).state, Output::State::Connected);
}

void TestHttpOutput::tricklingAnswerIsRetried_data()
{
    QTest::addColumn<QString>("mode");
    QTest::newRow("by length") << QStringLiteral("trickle");
    QTest::newRow("in chunks") << QStringLiteral("trickle-chunked");
}

void TestHttpOutput::tricklingAnswerIsRetried()
{
    QFETCH(QString, mode);
    HttpCapture http;
    QVERIFY2(http.start(), qPrintable(http.errorText()));
    // In the trickle modes bytes keep arriving, so a limit on idle time alone would never fire.
    QVERIFY(http.setMode(mode));
    OutputHub hub;
    hub.apply(configOf({postTo(http.url())}));
    hub.post(eventOf(fromHex("84 00 01")));

    // Bytes keep coming, but the exchange as a whole has its 2 s.
    QVERIFY(waitFor([&] { return hub.statuses().at(0).failed > 0; }, 3 * HttpOutput::TimeoutMs));
    Output::Status s = hub.statuses().at(0);
    QCOMPARE(s.state, Output::State::Retrying);
    QCOMPARE(s.error, QStringLiteral("no answer within 2 s"));
    QCOMPARE(s.sent, quint64(0));

    QVERIFY(http.setMode(QStringLiteral("ok")));
    // After the mode change, the output's retry of the same event is expected to succeed.
    QVERIFY(waitFor([&] { return hub.statuses().at(0).sent == 1; }, 10000));
    QCOMPARE(hub.statuses().at(0).state, Output::State::Connected);
}

void TestHttpOutput::certificatesAreChecked_data()
{
    QTest::addColumn<bool>("giveCa");
    QTest::newRow("server's authority given") << true;
    QTest::newRow("unknown authority refused") << false;
}

void TestHttpOutput::certificatesAreChecked()
{
    QFETCH(bool, giveCa);
    TestCertificate certificate;
    QVERIFY2(certificate.isValid(), qPrintable(certificate.errorText()));
    // Starts an HTTPS server with the generated certificate and key.
    HttpCapture https;
    QVERIFY2(https.start(certificate.certFile(), certificate.keyFile()), qPrintable(https.errorText()));
    OutputConfig c = postTo(https.url());
    // With caFile set, the server's own certificate file is the trusted authority. Without it, the
    // output has no authority that knows this certificate.
    if (giveCa)
        c.caFile = certificate.certFile();
    OutputHub hub;
    hub.apply(configOf({c}));
    hub.post(eventOf(fromHex("84 00 01")));

    if (giveCa) {
        QVERIFY(waitFor([&] { return hub.statuses().at(0).sent == 1; }));
        QCOMPARE(https.requests().size(), 1);
    } else {
        // A certificate failure puts the output in Retrying, unlike a refusal from the server,
        // which is given up.
        QVERIFY(waitFor([&] { return hub.statuses().at(0).state == Output::State::Retrying; }));
        const QString why = hub.statuses().at(0).error;
        QVERIFY2(why.contains(QLatin1String("certificate"), Qt::CaseInsensitive), qPrintable(why));
        // The server records no request at all: verification fails before any HTTP is sent.
        QVERIFY(https.requests().isEmpty());
    }
}

QTEST_GUILESS_MAIN(TestHttpOutput)
#include "tst_httpoutput.moc"
