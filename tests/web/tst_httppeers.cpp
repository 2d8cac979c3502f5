// The gateway's HTTP front as peers nobody here wrote speak to it: curl
// (keep-alive, Expect: 100-continue, chunked bodies, HEAD, HTTP/1.0),
// Python's http.client, Node's fetch with a streamed body and openssl
// s_client for the TLS suites; raw sockets for pipelining, the Host check,
// a burst of handshakes and a client that keeps sending while its answer
// waits. A real gateway on the console simulator, on 127.0.0.1.

#include "processfigures.h"
#include "testcertificate.h"
#include "webrig.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QWebSocket>

#include <memory>
#include <vector>

namespace {

struct Run
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Starts the program, feeds input on its stdin and waits up to timeoutMs for it to finish. If the
// program won't start or runs too long, the child is killed and a default Run comes back. Its exit
// code of -1 then fails every caller's comparison against 0, so a hung peer fails the test instead
// of blocking it.
Run run(const QString &program, const QStringList &arguments, const QByteArray &input = {}, int timeoutMs = 20000)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(5000))
        return {};
    process.write(input);
    // Closing stdin ends the input even when it is empty. curl with --data-binary @- reads its
    // body until then, and openssl s_client with -ign_eof needs stdin to end after the request.
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMs)) {
        // The short wait after kill reaps the child, so no process outlives the QProcess.
        process.kill();
        process.waitForFinished(1000);
        return {};
    }
    return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
}

// Everything the server sends on one connection for these bytes, until it
// closes.
QByteArray exchange(quint16 port, const QByteArray &bytes, int timeoutMs = 10000)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    // The text "no connection" is returned in place of bytes, so a comparison against a status
    // line fails with a readable value.
    if (!socket.waitForConnected(5000))
        return "no connection";
    socket.write(bytes);
    QByteArray heard;
    const QDeadlineTimer deadline(timeoutMs);
    // Reads in 50 ms slices until the server closes or the deadline passes. The socket is never
    // closed from this side, so a request without "Connection: close" costs the whole timeout.
    while (socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        socket.waitForReadyRead(50);
        heard += socket.readAll();
    }
    // The last readAll picks up bytes that arrived together with the disconnect.
    return heard + socket.readAll();
}

QByteArray host(quint16 port)
{
    return "Host: 127.0.0.1:" + QByteArray::number(port) + "\r\n";
}

} // namespace

// Every slot runs against one gateway started in initTestCase. Connections, commands and simulator
// log lines from one test are therefore still there in the next. The TLS gateway is separate and
// is built only when the TLS rows run.
class TestHttpPeers final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void curlKeepsOneConnection_data();
    void curlKeepsOneConnection();
    void curlExpectContinueGetsContinue();
    void chunkedBodies_data();
    void chunkedBodies();
    void headSaysWhatGetSends_data();
    void headSaysWhatGetSends();
    void pipelinedRequestsAnsweredInOrder();
    void bearerSchemeInAnyCase_data();
    void bearerSchemeInAnyCase();
    void pythonHttpClientOnOneConnection();
    void nodeFetchWithAStreamedBody();
    void hostHeaderIsChecked_data();
    void hostHeaderIsChecked();
    void bytesAfterTheBodyWaitInTheKernel();
    void idleConnectionsGiveWayToAnOperator();
    void partialHeadIsClosedAfterFiveSeconds();
    void tlsOffersForwardSecretSuitesOnly_data();
    void tlsOffersForwardSecretSuitesOnly();

    void cleanupTestCase();

private:
    // The plain-HTTP gateway, used by every slot except the TLS one.
    Rig m_rig;
    // Created, together with m_tlsRig, by the first row of tlsOffersForwardSecretSuitesOnly and
    // reused by the rows after it.
    std::unique_ptr<TestCertificate> m_certificate;
    std::unique_ptr<Rig> m_tlsRig;
    QString url(const QString &path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(m_rig.port).arg(path); }
};

void TestHttpPeers::initTestCase()
{
    // The extra advertised name is a second host that hostHeaderIsChecked expects to be accepted,
    // and there it is written in different letter case.
    QVERIFY2(m_rig.start({QStringLiteral("--advertise"), QStringLiteral("studio-b.example:7411")}),
             qPrintable(m_rig.errorText()));
}

void TestHttpPeers::cleanupTestCase()
{
    // Stops the TLS gateway if it was ever started; m_rig and the certificate go with the test
    // object.
    m_tlsRig.reset();
}

void TestHttpPeers::curlKeepsOneConnection_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("written");
    // One line per URL, "status connects". A count of 1 then 0, 0 means all three requests shared
    // the first connection; 1, 1, 1 means curl connected anew each time.
    const QByteArray reused = "200 1\n200 0\n200 0\n";
    QTest::newRow("HTTP/1.1") << QStringList() << reused;
    QTest::newRow("HTTP/1.0 asking for keep-alive") << QStringList{QStringLiteral("--http1.0"), QStringLiteral("-H"),
                                                                  QStringLiteral("Connection: keep-alive")}
                                                    << reused;
    // HTTP/1.0 without it closes after each answer, as it expects.
    QTest::newRow("HTTP/1.0") << QStringList{QStringLiteral("--http1.0")} << QByteArray("200 1\n200 1\n200 1\n");
}

void TestHttpPeers::curlKeepsOneConnection()
{
    QFETCH(QStringList, options);
    QFETCH(QByteArray, written);
    // Three requests in one curl: %{num_connects} is 0 for a reused connection.
    QStringList arguments = options + QStringList{QStringLiteral("-sS"), QStringLiteral("-w"),
                                                  QStringLiteral("%{http_code} %{num_connects}\\n")};
    // A JSON resource, a page and a stylesheet. Each gets its own -o so every body is discarded,
    // and -w prints once per URL.
    for (const QString &path : {QStringLiteral("/api/v1/vocabulary"), QStringLiteral("/tally"), QStringLiteral("/kavrel.css")})
        arguments << QStringLiteral("-o") << QStringLiteral("/dev/null") << url(path);
    const Run r = run(QStringLiteral("curl"), arguments);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, written);
}

void TestHttpPeers::curlExpectContinueGetsContinue()
{
    // curl waits for the interim answer before it sends the body; the
    // verbose trace shows it came.
    const Run r = run(QStringLiteral("curl"),
                      {QStringLiteral("-sS"), QStringLiteral("-v"), QStringLiteral("--expect100-timeout"),
                       QStringLiteral("30"), QStringLiteral("-H"), QStringLiteral("Expect: 100-continue"),
                       QStringLiteral("-H"), QStringLiteral("Content-Type: application/json"), QStringLiteral("-H"),
                       QStringLiteral("Authorization: Bearer ") + QString::fromLatin1(OperateToken),
                       QStringLiteral("--data-binary"), QStringLiteral(R"({"command": "timer_start"})"),
                       url(QStringLiteral("/api/v1/command"))});
    QCOMPARE(r.exitCode, 0);
    // With --expect100-timeout at 30 s, curl won't give up waiting and send the body unasked
    // within the test's time. So the "< HTTP/1.1 100 Continue" line in the stderr trace is the
    // gateway's own interim answer.
    QVERIFY2(r.err.contains("< HTTP/1.1 100 Continue"), r.err.constData());
    QCOMPARE(QJsonDocument::fromJson(r.out).object().value(QLatin1String("ok")).toBool(), true);
    // The accepted command must also reach the console, shown by the frame the simulator logs.
    QVERIFY(m_rig.sim().waitForLog(QStringLiteral("<- 90 00 00")));
}

void TestHttpPeers::chunkedBodies_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("frame");
    QTest::newRow("a command in chunks") << QByteArray(R"({"command": "timer_reset"})") << 200 << "<- 92 00 00";
    // 70000 padding bytes push the body past 65536 bytes, so the expected answer is 413. The empty
    // frame means no command is expected at the console.
    QTest::newRow("chunks over 64 KiB")
        << QByteArray(R"({"command": "timer_stop", "pad": ")" + QByteArray(70000, 'x') + "\"}") << 413 << "";
}

void TestHttpPeers::chunkedBodies()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, frame);
    // "@-" makes curl read the body from stdin, which run supplies. The Transfer-Encoding header
    // makes curl send that body in chunks instead of with a Content-Length.
    const Run r = run(QStringLiteral("curl"),
                      {QStringLiteral("-sS"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-w"),
                       QStringLiteral("%{http_code}"), QStringLiteral("-H"), QStringLiteral("Transfer-Encoding: chunked"),
                       QStringLiteral("-H"), QStringLiteral("Content-Type: application/json"), QStringLiteral("-H"),
                       QStringLiteral("Authorization: Bearer ") + QString::fromLatin1(OperateToken),
                       QStringLiteral("--data-binary"), QStringLiteral("@-"), url(QStringLiteral("/api/v1/command"))},
                      body);
    // If curl printed nothing, toInt gives 0 and the comparison fails.
    QCOMPARE(r.out.toInt(), status);
    // The 413 row only checks the status; no simulator log line is awaited.
    if (!frame.isEmpty())
        QVERIFY(m_rig.sim().waitForLog(frame));
}

void TestHttpPeers::headSaysWhatGetSends_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("the panel") << QStringLiteral("/");
    QTest::newRow("the tally page") << QStringLiteral("/tally");
    QTest::newRow("the vocabulary") << QStringLiteral("/api/v1/vocabulary");
    QTest::newRow("not found") << QStringLiteral("/nothing");
}

// GET reports the body size it downloaded, and HEAD returns only headers. Their Content-Length
// must equal that size: a 1234-byte page needs "content-length: 1234\r\n". The /nothing row checks
// the same for a 404 body.
void TestHttpPeers::headSaysWhatGetSends()
{
    QFETCH(QString, path);
    const Run get = run(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                                                 QStringLiteral("-w"), QStringLiteral("%{size_download}"), url(path)});
    const Run head = run(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("-I"), url(path)});
    QCOMPARE(head.exitCode, 0);
    // A size above zero also shows that the 404 answer carries a body.
    QVERIFY(get.out.toLongLong() > 0);
    // Lowercasing ignores the case of the header name. The trailing \r\n stops a longer number
    // that begins with the same digits from matching.
    QVERIFY2(head.out.toLower().contains("content-length: " + get.out + "\r\n"), head.out.constData());
}

void TestHttpPeers::pipelinedRequestsAnsweredInOrder()
{
    // A HEAD's answer has no body: the next answer follows its head at once.
    const QByteArray heard = exchange(m_rig.port, "HEAD / HTTP/1.1\r\n" + host(m_rig.port) + "\r\n"
                                                  "GET /nothing HTTP/1.1\r\n" + host(m_rig.port) + "\r\n"
                                                  "GET /api/v1/vocabulary HTTP/1.1\r\n" + host(m_rig.port)
                                                  + "Connection: close\r\n\r\n");
    const QList<QByteArray> parts = heard.split('\n');
    QList<QByteArray> statusLines;
    for (const QByteArray &line : parts)
        if (line.startsWith("HTTP/1.1 "))
            statusLines.append(line.trimmed());
    // The statuses must come in request order: HEAD /, the missing path, then the vocabulary.
    QCOMPARE(statusLines, (QList<QByteArray>{"HTTP/1.1 200 OK", "HTTP/1.1 404 Not Found", "HTTP/1.1 200 OK"}));
    const qsizetype secondHead = heard.indexOf("HTTP/1.1 404");
    // The 404 status line must start right after the blank line that ends the HEAD answer's head,
    // with no body bytes between. That blank line is found at secondHead - 4.
    QVERIFY(heard.lastIndexOf("\r\n\r\n", secondHead) == secondHead - 4);
    // The last request asked to close, and the gateway's close is also what lets exchange return
    // early.
    QVERIFY(heard.toLower().contains("connection: close"));
}

void TestHttpPeers::bearerSchemeInAnyCase_data()
{
    QTest::addColumn<QByteArray>("authorization");
    QTest::addColumn<int>("status");
    // The scheme name is matched in any case and extra spaces before the token are tolerated.
    // Another scheme, or the scheme with no token, gets 401.
    QTest::newRow("Bearer") << "Bearer " + WatchToken << 200;
    QTest::newRow("bearer") << "bearer " + WatchToken << 200;
    QTest::newRow("BEARER, two spaces") << "BEARER  " + WatchToken << 200;
    QTest::newRow("Basic is no bearer") << "Basic " + WatchToken << 401;
    QTest::newRow("bearer without a token") << QByteArray("bearer") << 401;
}

void TestHttpPeers::bearerSchemeInAnyCase()
{
    QFETCH(QByteArray, authorization);
    QFETCH(int, status);
    const Run r = run(QStringLiteral("curl"),
                      {QStringLiteral("-sS"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-w"),
                       QStringLiteral("%{http_code}"), QStringLiteral("-H"),
                       QStringLiteral("Authorization: ") + QString::fromLatin1(authorization),
                       url(QStringLiteral("/api/v1/state"))});
    // /api/v1/state needs a token, so the status shows whether the header was accepted.
    QCOMPARE(r.out.toInt(), status);
}

void TestHttpPeers::pythonHttpClientOnOneConnection()
{
    // Three requests go over one HTTPConnection, with the socket remembered after the first. A
    // reply read on a different socket is tagged " new-connection", so "200 200 200" means one
    // connection throughout. A HEAD answer that carried a body would spoil the parse of the POST's
    // reply.
    const QByteArray script = R"(
import http.client, json, sys
port, token = int(sys.argv[1]), sys.argv[2]
c = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
auth = {"Authorization": "Bearer " + token}
seen = []
for method, path, body in (("GET", "/api/v1/state", None), ("HEAD", "/tally", None),
                           ("POST", "/api/v1/command", json.dumps({"command": "timer_stop"}))):
    headers = dict(auth)
    if body:
        headers["Content-Type"] = "application/json"
    c.request(method, path, body=body, headers=headers)
    if len(seen) == 0:
        sock = c.sock
    r = c.getresponse()
    r.read()
    seen.append("%d%s" % (r.status, "" if c.sock is sock else " new-connection"))
print(" ".join(seen))
)";
    // Arguments after the -c script become sys.argv[1] and sys.argv[2], the port and the token.
    const Run r = run(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromUtf8(script),
                                                  QString::number(m_rig.port), QString::fromLatin1(OperateToken)});
    // Empty stderr means no traceback and no warning from the script.
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(r.out.trimmed(), QByteArray("200 200 200"));
    // The POST's command must reach the console as its logged frame.
    QVERIFY(m_rig.sim().waitForLog(QStringLiteral("<- 91 00 00")));
}

void TestHttpPeers::nodeFetchWithAStreamedBody()
{
    // A ReadableStream body goes chunked; both requests share Node's agent.
    const QByteArray script = R"(
const [port, token] = process.argv.slice(-2);
const body = new ReadableStream({ start(c) { c.enqueue(new TextEncoder().encode('{"command": ')); c.enqueue(new TextEncoder().encode('"timer_start"}')); c.close(); } });
(async () => {
  const base = `http://127.0.0.1:${port}`;
  const a = await fetch(`${base}/api/v1/command`, { method: 'POST', body, duplex: 'half',
      headers: { 'Content-Type': 'application/json', 'Authorization': `Bearer ${token}` } });
  const result = await a.json();
  const b = await fetch(`${base}/api/v1/vocabulary`);
  await b.text();
  console.log(a.status, result.ok, b.status);
})().catch(e => { console.error(String(e)); process.exit(1); });
)";
    // The script takes the last two arguments as port and token, so how node places -e in
    // process.argv doesn't matter.
    const Run r = run(QStringLiteral("/usr/bin/node"), {QStringLiteral("-e"), QString::fromUtf8(script),
                                                        QString::number(m_rig.port), QString::fromLatin1(OperateToken)});
    // Any rejected fetch prints to stderr and exits 1, so empty stderr means both requests
    // completed.
    QCOMPARE(r.err, QByteArray());
    // The printed fields are the POST's status, its "ok" field and the GET's status.
    QCOMPARE(r.out.trimmed(), QByteArray("200 true 200"));
    QVERIFY(m_rig.sim().waitForLog(QStringLiteral("<- 90 00 00")));
}

void TestHttpPeers::hostHeaderIsChecked_data()
{
    QTest::addColumn<QByteArray>("hostLine");
    QTest::addColumn<QByteArray>("statusLine");
    const QByteArray port = QByteArray::number(freeLocalPort()); // any port: the name counts
    QTest::newRow("the listen address") << QByteArray("Host: 127.0.0.1:" + port + "\r\n") << QByteArray("HTTP/1.1 200 OK");
    QTest::newRow("localhost on loopback") << QByteArray("Host: localhost\r\n") << QByteArray("HTTP/1.1 200 OK");
    QTest::newRow("the advertised host") << QByteArray("Host: Studio-B.example:7411\r\n") << QByteArray("HTTP/1.1 200 OK");
    // A name that is neither the listen address, localhost nor the advertised name gets 421, even
    // when the listen address forms its first labels.
    QTest::newRow("a name of the attacker's") << QByteArray("Host: rebind.attacker.example\r\n")
                                              << QByteArray("HTTP/1.1 421 Misdirected Request");
    QTest::newRow("the address as a prefix") << QByteArray("Host: 127.0.0.1.attacker.example\r\n")
                                             << QByteArray("HTTP/1.1 421 Misdirected Request");
    QTest::newRow("another address") << QByteArray("Host: 10.1.2.3\r\n") << QByteArray("HTTP/1.1 421 Misdirected Request");
    // An empty hostLine sends an HTTP/1.1 request with no Host at all, which is answered 400.
    QTest::newRow("HTTP/1.1 without Host") << QByteArray() << QByteArray("HTTP/1.1 400 Bad Request");
}

void TestHttpPeers::hostHeaderIsChecked()
{
    QFETCH(QByteArray, hostLine);
    QFETCH(QByteArray, statusLine);
    // The state needs a token: a rebinding page must not read it.
    const QByteArray heard = exchange(m_rig.port, "GET /api/v1/state HTTP/1.1\r\n" + hostLine + "Authorization: Bearer "
                                                      + WatchToken + "\r\nConnection: close\r\n\r\n");
    // Only the status line is compared; the state body is not checked.
    QCOMPARE(heard.left(heard.indexOf("\r\n")), statusLine);
    // The WebSocket handshake is held to the same rule.
    if (statusLine.contains("421")) {
        // This handshake carries no token, yet the row still expects 421. The Host rejection must
        // therefore come instead of a 101 or any answer about credentials.
        const QByteArray handshake = exchange(m_rig.port, "GET /v1/console HTTP/1.1\r\n" + hostLine
                                                              + "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                                                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                                                "Sec-WebSocket-Version: 13\r\n\r\n");
        QCOMPARE(handshake.left(handshake.indexOf("\r\n")), statusLine);
    }
}

void TestHttpPeers::bytesAfterTheBodyWaitInTheKernel()
{
    if (ProcessFigures::UnderAddressSanitizer)
        QSKIP("memory bounds are not checked under AddressSanitizer");
    // Whole-console reads keep the command queue busy, so the HTTP command
    // waits; meanwhile its client sends on and on.
    QWebSocket busy;
    QNetworkRequest console(QUrl(QStringLiteral("ws://127.0.0.1:%1/v1/console").arg(m_rig.port)));
    console.setRawHeader("Authorization", "Bearer " + OperateToken);
    QSignalSpy messages(&busy, &QWebSocket::textMessageReceived);
    busy.open(console);
    // Waiting for the first text message ensures the console connection is up before the 16 reads
    // are queued on it.
    QVERIFY(messages.wait(5000));
    for (int i = 0; i < 16; ++i)
        busy.sendTextMessage(QStringLiteral(R"({"command": "read_setup", "id": %1})").arg(i));

    // A baseline in kB for the gateway process, so only the growth during the flood is judged.
    const qint64 before = ProcessFigures::rssKbOf(m_rig.gateway.pid());
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, m_rig.port);
    QVERIFY(client.waitForConnected(5000));
    const QByteArray command = R"({"command": "read_setup"})";
    // A complete request with an exact Content-Length, so every byte written after it lies beyond
    // the body.
    client.write("POST /api/v1/command HTTP/1.1\r\n" + host(m_rig.port) + "Authorization: Bearer " + OperateToken
                 + "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(command.size())
                 + "\r\n\r\n" + command);
    const QByteArray junk(64 * 1024, 'j');
    qint64 sent = 0;
    qint64 peak = 0;
    QDeadlineTimer flood(3000);
    // Writes 64 KiB blocks while the client's own unsent buffer holds under 1 MiB. This goes on
    // for 3 s or until the gateway drops the connection, and the largest memory growth seen is
    // tracked.
    while (!flood.hasExpired() && client.state() == QAbstractSocket::ConnectedState) {
        if (client.bytesToWrite() < 1024 * 1024) {
            client.write(junk);
            sent += junk.size();
        }
        client.waitForBytesWritten(10);
        peak = qMax(peak, ProcessFigures::rssKbOf(m_rig.gateway.pid()) - before);
    }
    // The peak must stay below 20 MiB (20 * 1024 kB), whatever amount was sent, which is reported
    // in kB.
    QVERIFY2(peak < 20 * 1024, qPrintable(QStringLiteral("the gateway grew by %1 kB while %2 kB were sent")
                                              .arg(peak)
                                              .arg(sent / 1024)));
}

void TestHttpPeers::idleConnectionsGiveWayToAnOperator()
{
    // 64 connections that never send a request hold every place of the
    // front; a request with a token still gets its answer, not a 503.
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    // Each socket connects and then says nothing; all 64 stay open until the vectors go out of
    // scope at the end of the test.
    for (int i = 0; i < 64; ++i) {
        idle.push_back(std::make_unique<QTcpSocket>());
        idle.back()->connectToHost(QHostAddress::LocalHost, m_rig.port);
        QVERIFY(idle.back()->waitForConnected(5000));
    }
    const QByteArray heard = exchange(m_rig.port, "GET /api/v1/state HTTP/1.1\r\n" + host(m_rig.port)
                                                      + "Authorization: Bearer " + WatchToken
                                                      + "\r\nConnection: close\r\n\r\n");
    // The state needs a token, so a 200 here means the token-bearing request was served despite
    // the idle ones.
    QCOMPARE(heard.left(heard.indexOf("\r\n")), QByteArray("HTTP/1.1 200 OK"));
    // And WebSocket clients that never sign in keep no operator out either.
    std::vector<std::unique_ptr<QWebSocket>> silent;
    for (int i = 0; i < 64; ++i) {
        silent.push_back(std::make_unique<QWebSocket>());
        // Opening is asynchronous; the test doesn't wait for these handshakes to finish.
        silent.back()->open(QUrl(QStringLiteral("ws://127.0.0.1:%1/v1/console").arg(m_rig.port)));
    }
    QWebSocket operatorClient;
    QSignalSpy said(&operatorClient, &QWebSocket::textMessageReceived);
    QNetworkRequest console(QUrl(QStringLiteral("ws://127.0.0.1:%1/v1/console").arg(m_rig.port)));
    console.setRawHeader("Authorization", "Bearer " + OperateToken);
    operatorClient.open(console);
    QVERIFY(QTest::qWaitFor([&] { return !said.isEmpty(); }, 10000));
    // The operator's first message must be of type "hello".
    QCOMPARE(QJsonDocument::fromJson(said.first().first().toString().toUtf8()).object().value(QLatin1String("type")).toString(),
             QStringLiteral("hello"));
    // Of the silent ones, no more than the bound from one address wait.
    const auto open = std::count_if(silent.cbegin(), silent.cend(), [](const auto &s) {
        return s->state() == QAbstractSocket::ConnectedState;
    });
    QVERIFY2(open <= 8, qPrintable(QString::number(open)));
}

void TestHttpPeers::partialHeadIsClosedAfterFiveSeconds()
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, m_rig.port);
    QVERIFY(socket.waitForConnected(5000));
    // A head with no closing blank line, so the gateway can never finish parsing it.
    socket.write("GET /v1/console HTTP/1.1\r\nUpgrade: websocket\r\n");
    // 7 s leaves two seconds of margin over the five-second limit in the test's name.
    QVERIFY(QTest::qWaitFor([&] { return socket.state() != QAbstractSocket::ConnectedState; }, 7000));
    // Whatever was sent before the close is still buffered, and it must begin with the 408 status
    // line.
    QVERIFY(socket.readAll().startsWith("HTTP/1.1 408 Request Timeout"));
}

void TestHttpPeers::tlsOffersForwardSecretSuitesOnly_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("accepted");
    const QString tls12 = QStringLiteral("-tls1_2");
    const QString cipher = QStringLiteral("-cipher");
    // TLS 1.3, and the two ECDHE suites with AEAD ciphers on TLS 1.2, are expected to complete the
    // request.
    QTest::newRow("TLS 1.3") << QStringList{QStringLiteral("-tls1_3")} << true;
    QTest::newRow("ECDHE-RSA-AES128-GCM-SHA256") << QStringList{tls12, cipher, QStringLiteral("ECDHE-RSA-AES128-GCM-SHA256")} << true;
    QTest::newRow("ECDHE-RSA-CHACHA20-POLY1305") << QStringList{tls12, cipher, QStringLiteral("ECDHE-RSA-CHACHA20-POLY1305")} << true;
    // Static RSA key exchange, and ECDHE with CBC ciphers under SHA-1 or SHA-256, must be refused
    // on TLS 1.2.
    QTest::newRow("static RSA AES256-GCM-SHA384") << QStringList{tls12, cipher, QStringLiteral("AES256-GCM-SHA384")} << false;
    QTest::newRow("static RSA AES128-SHA") << QStringList{tls12, cipher, QStringLiteral("AES128-SHA")} << false;
    QTest::newRow("CBC with SHA-1 ECDHE-RSA-AES128-SHA") << QStringList{tls12, cipher, QStringLiteral("ECDHE-RSA-AES128-SHA")} << false;
    QTest::newRow("CBC with SHA-256 ECDHE-RSA-AES128-SHA256") << QStringList{tls12, cipher, QStringLiteral("ECDHE-RSA-AES128-SHA256")} << false;
    // SECLEVEL=0 lets the client itself offer TLS 1.1 with any cipher, so a failure comes from the
    // gateway's side.
    QTest::newRow("TLS 1.1") << QStringList{QStringLiteral("-tls1_1"), cipher, QStringLiteral("ALL:@SECLEVEL=0")} << false;
}

void TestHttpPeers::tlsOffersForwardSecretSuitesOnly()
{
    QFETCH(QStringList, options);
    QFETCH(bool, accepted);
    // The first row builds the certificate and the TLS gateway. A certificate that fails its check
    // returns before m_tlsRig is set, so the next row tries again.
    if (!m_tlsRig) {
        m_certificate = std::make_unique<TestCertificate>();
        QVERIFY2(m_certificate->isValid(), qPrintable(m_certificate->errorText()));
        m_tlsRig = std::make_unique<Rig>();
        QVERIFY2(m_tlsRig->start({QStringLiteral("--tls-cert"), m_certificate->certFile(), QStringLiteral("--tls-key"),
                                  m_certificate->keyFile()}),
                 qPrintable(m_tlsRig->errorText()));
    }
    Rig &rig = *m_tlsRig;
    // The request goes in on stdin. -ign_eof keeps the connection open after stdin ends, so the
    // reply can arrive before s_client quits.
    const Run r = run(QStringLiteral("openssl"),
                      QStringList{QStringLiteral("s_client"), QStringLiteral("-connect"),
                                  QStringLiteral("127.0.0.1:%1").arg(rig.port), QStringLiteral("-brief"),
                                  QStringLiteral("-ign_eof")}
                          + options,
                      "GET /api/v1/vocabulary HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    // Both output streams are searched for the status line.
    const QByteArray said = r.out + r.err;
    // An accepted row must show a 200 and a zero exit code; a refused one must show neither.
    QCOMPARE(said.contains("HTTP/1.1 200 OK"), accepted);
    QCOMPARE(r.exitCode == 0, accepted);
}

QTEST_GUILESS_MAIN(TestHttpPeers)
#include "tst_httppeers.moc"
