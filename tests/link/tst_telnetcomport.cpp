#include "ptypair.h"
#include "ser2net.h"
#include "telnetcomport.h"

#include <QDir>
#include <QHostAddress>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <algorithm>

#include <termios.h>
#include <unistd.h>

namespace {

QByteArray allValues()
{
    QByteArray out;
    for (int v = 0; v < 256; ++v)
        out.append(char(v));
    return out;
}

QString show(const TelnetCodec::SerialSettings &s)
{
    const auto num = [](const auto &v) { return v ? QString::number(*v) : QStringLiteral("-"); };
    return QStringLiteral("%1 %2 %3 %4 %5")
        .arg(num(s.baudRate), num(s.dataSize), num(s.parity), num(s.stopSize), num(s.flowControl));
}

// How ser2net sets the line up before we say anything: every setting we
// send differs from it (and XON/XOFF would eat bytes), so each check of the
// device fails if our request does not arrive.
const QString untouchedLine = QStringLiteral("9600e72,local,rtscts,xonxoff");

// Whatever reaches the console's end of the cable, until `size` bytes are
// there; the event loop turns meanwhile so the socket keeps sending.
QByteArray readConsole(PtyPair &pty, qsizetype size)
{
    QByteArray got;
    (void)QTest::qWaitFor([&] {
        got += pty.read(int(size - got.size()), 5);
        return got.size() >= size;
    }, 5000);
    return got;
}

// The console, a serial server in RFC 2217 mode in front of it, and our
// device on a socket to the server.
class TelnetLink final
{
public:
    TelnetLink()
    {
        QObject::connect(&port, &QIODevice::readyRead, &port, [this] { received += port.readAll(); });
        QObject::connect(&port, &TelnetComPort::settingsAnswered, &port, [this] { ++answers; });
    }

    enum class Open { BeforeConnecting, OnConnectedSocket };

    // Starts the server, connects and waits until the server has answered
    // all line settings.
    bool up(QString *error, Open when = Open::BeforeConnecting)
    {
        if (!pty.isValid()) {
            *error = QStringLiteral("no pseudo-terminal");
            return false;
        }
        if (!server.start(error))
            return false;
        if (when == Open::BeforeConnecting)
            port.open(QIODevice::ReadWrite);
        return connectAgain(error, when);
    }

    bool connectAgain(QString *error, Open when = Open::BeforeConnecting)
    {
        const int before = answers;
        socket.connectToHost(QHostAddress::LocalHost, server.port());
        if (when == Open::OnConnectedSocket) {
            // The server's requests wait unread until the device opens.
            if (!QTest::qWaitFor([this] { return socket.bytesAvailable() > 0; }, 5000)) {
                *error = QStringLiteral("the server said nothing: ") + socket.errorString();
                return false;
            }
            port.open(QIODevice::ReadWrite);
        }
        if (!QTest::qWaitFor([&] { return answers > before; }, 5000)) {
            *error = QStringLiteral("settings not answered: %1; socket: %2; ser2net: %3")
                         .arg(show(port.confirmedSettings()), socket.errorString(), server.output());
            return false;
        }
        return true;
    }

    QByteArray waitReceived(qsizetype size)
    {
        (void)QTest::qWaitFor([&] { return received.size() >= size; }, 5000);
        return std::exchange(received, QByteArray());
    }

    PtyPair pty;
    Ser2Net server{Ser2Net::Mode::Rfc2217, pty.slavePath(), untouchedLine};
    QTcpSocket socket;
    TelnetComPort port{&socket};
    QByteArray received;
    int answers = 0;
};

// Our ser2net children still around (QProcess reaps the ones that ended).
int ser2netChildren()
{
    int count = 0;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (comm) state ppid ..."
        const QByteArray line = stat.readAll();
        const qsizetype close = line.lastIndexOf(')');
        const QByteArrayList rest = line.mid(close + 2).split(' ');
        if (line.contains("(ser2net)") && rest.size() > 1 && rest[1].toLongLong() == ::getpid())
            ++count;
    }
    return count;
}

} // namespace

class TstTelnetComPort final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void lineSettingsReachTheDevice_data();
    void lineSettingsReachTheDevice();
    void bytesBothWays_data();
    void bytesBothWays();
    void reconnectNegotiatesAgain();
    void rawModePassesEveryValue();
    void fixtureReportsWhyItFailed();
    void fixtureRestartOnATakenPort();
};

void TstTelnetComPort::initTestCase()
{
    QVERIFY2(!Ser2Net::program().isEmpty(), "ser2net is not installed (scripts/setup-deps installs it)");
}

void TstTelnetComPort::cleanup()
{
    // Every fixture of the test just run is gone: so must its ser2net be.
    QCOMPARE(ser2netChildren(), 0);
}

void TstTelnetComPort::lineSettingsReachTheDevice_data()
{
    QTest::addColumn<TelnetLink::Open>("when");

    QTest::newRow("opened before connecting") << TelnetLink::Open::BeforeConnecting;
    QTest::newRow("opened on a connected socket") << TelnetLink::Open::OnConnectedSocket;
}

void TstTelnetComPort::lineSettingsReachTheDevice()
{
    QFETCH(TelnetLink::Open, when);

    TelnetLink link;
    QSignalSpy answered(&link.port, &TelnetComPort::settingsAnswered);
    QString error;
    QVERIFY2(link.up(&error, when), qPrintable(error));

    QCOMPARE(show(link.port.confirmedSettings()), QStringLiteral("57600 8 1 1 1"));
    QVERIFY(link.port.settingsConfirmed());
    QCOMPARE(answered.count(), 1);

    // The master shares the slave's termios, which ser2net set.
    termios tio{};
    QCOMPARE(::tcgetattr(link.pty.masterFd(), &tio), 0);
    QCOMPARE(::cfgetospeed(&tio), speed_t(B57600));
    QCOMPARE(::cfgetispeed(&tio), speed_t(B57600));
    QVERIFY2(!(tio.c_cflag & CSTOPB), "two stop bits");
    QVERIFY2(!(tio.c_cflag & CRTSCTS), "RTS/CTS flow control");
    QVERIFY2(!(tio.c_iflag & (IXON | IXOFF)), "XON/XOFF flow control");
    // Data size and parity cannot be read here: Linux keeps a pty at 8 bits
    // without parity whatever is set. ser2net answers them with the values
    // it applied (it answers 7 and EVEN when asked for them), so the
    // confirmation above is the evidence for those two.
}

void TstTelnetComPort::bytesBothWays_data()
{
    QTest::addColumn<QByteArray>("data");

    QByteArray lone;
    for (int v = 0; v < 256; v += 17)
        lone += char(v) + QByteArray(1, char(0xFF));
    QByteArray interleaved;
    for (int v = 0; v < 256; ++v)
        interleaved += char(v) + QByteArray(v % 3 + 1, char(0xFF));

    QTest::newRow("every value once") << allValues();
    QTest::newRow("every value backwards") << [] { QByteArray b = allValues(); std::reverse(b.begin(), b.end()); return b; }();
    QTest::newRow("run of 0xFF") << QByteArray(300, char(0xFF));
    QTest::newRow("lone 0xFF between data") << lone;
    QTest::newRow("0xFF alone") << QByteArray(1, char(0xFF));
    QTest::newRow("runs of one to three 0xFF after every value") << interleaved;
    QTest::newRow("Telnet commands as data")
        << QByteArray::fromHex("fffb00fffd2cfffa2c0100ffff00fff0fff1fff0ff");
}

// Byte-exact both ways. The negotiation is over before the first data byte
// moves, so a Telnet byte taken for data would shift the comparison.
void TstTelnetComPort::bytesBothWays()
{
    QFETCH(QByteArray, data);

    TelnetLink link;
    QString error;
    QVERIFY2(link.up(&error), qPrintable(error));
    QSignalSpy written(&link.port, &QIODevice::bytesWritten);

    QCOMPARE(link.port.write(data), qint64(data.size()));
    QCOMPARE(readConsole(link.pty, data.size()).toHex(' '), data.toHex(' '));
    QTRY_COMPARE(link.port.bytesToWrite(), qint64(0));
    qint64 reported = 0;
    for (const QList<QVariant> &args : written)
        reported += args.at(0).toLongLong();
    QCOMPARE(reported, qint64(data.size()));

    QVERIFY(link.received.isEmpty());
    QVERIFY(link.pty.write(data));
    QCOMPARE(link.waitReceived(data.size()).toHex(' '), data.toHex(' '));
}

// A new connection is a new Telnet session: the same device negotiates
// and configures again (ser2net opened the device afresh at 9600 7E2).
void TstTelnetComPort::reconnectNegotiatesAgain()
{
    TelnetLink link;
    QSignalSpy answered(&link.port, &TelnetComPort::settingsAnswered);
    QString error;
    QVERIFY2(link.up(&error), qPrintable(error));
    const quint16 port = link.server.port();

    link.server.stop();
    QTRY_COMPARE(link.socket.state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(link.port.write("x"), qint64(-1));
    QVERIFY(!link.port.confirmedSettings().baudRate);

    QVERIFY2(link.server.start(&error), qPrintable(error));
    QCOMPARE(link.server.port(), port);
    QVERIFY2(link.connectAgain(&error), qPrintable(error));
    QCOMPARE(answered.count(), 2);
    QVERIFY(link.port.settingsConfirmed());
    termios tio{};
    QCOMPARE(::tcgetattr(link.pty.masterFd(), &tio), 0);
    QCOMPARE(::cfgetospeed(&tio), speed_t(B57600));

    const QByteArray data = QByteArray::fromHex("ff00ffff7f");
    QCOMPARE(link.port.write(data), qint64(data.size()));
    QCOMPARE(readConsole(link.pty, data.size()).toHex(' '), data.toHex(' '));
    QVERIFY(link.pty.write(data));
    QCOMPARE(link.waitReceived(data.size()).toHex(' '), data.toHex(' '));
}

// The fixture's raw mode, through a plain socket: nothing added or taken.
void TstTelnetComPort::rawModePassesEveryValue()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    Ser2Net server(Ser2Net::Mode::Raw, pty.slavePath());
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    QCOMPARE(server.target(), QStringLiteral("tcp://127.0.0.1:%1").arg(server.port()));

    QTcpSocket socket;
    QByteArray received;
    connect(&socket, &QTcpSocket::readyRead, &socket, [&] { received += socket.readAll(); });
    socket.connectToHost(QHostAddress::LocalHost, server.port());
    QTRY_COMPARE(socket.state(), QAbstractSocket::ConnectedState);

    // Network side first: ser2net opens the device on connection and drops
    // what the console sent before, so the console waits for this to arrive.
    const QByteArray data = allValues() + QByteArray(16, char(0xFF));
    QCOMPARE(socket.write(data), qint64(data.size()));
    QCOMPARE(readConsole(pty, data.size()).toHex(' '), data.toHex(' '));

    QVERIFY(pty.write(data));
    QTRY_COMPARE(received.size(), data.size());
    QCOMPARE(received.toHex(' '), data.toHex(' '));
}

void TstTelnetComPort::fixtureReportsWhyItFailed()
{
    PtyPair pty;
    Ser2Net server(Ser2Net::Mode::Rfc2217, pty.slavePath(), QStringLiteral("57600n81,nosuchoption"));
    QString error;
    QVERIFY(!server.start(&error));
    QVERIFY2(error.contains(QLatin1String("nosuchoption")), qPrintable(error));
    QVERIFY(!server.isRunning());
    QCOMPARE(server.target(), QStringLiteral("rfc2217://127.0.0.1:0"));
}

// Restarting must keep the port (clients reconnect to it), so a port taken
// meanwhile is an error, reported at once rather than after the timeout.
void TstTelnetComPort::fixtureRestartOnATakenPort()
{
    PtyPair pty;
    Ser2Net server(Ser2Net::Mode::Raw, pty.slavePath());
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    const quint16 port = server.port();
    server.stop();

    QTcpServer squatter;
    QVERIFY2(squatter.listen(QHostAddress::LocalHost, port), qPrintable(squatter.errorString()));
    QDeadlineTimer quick(4000);
    QVERIFY(!server.start(&error));
    QVERIFY2(!quick.hasExpired(), "took the whole timeout");
    QVERIFY2(error.contains(QLatin1String("port taken")) && error.contains(QLatin1String("Address already in use")),
             qPrintable(error));
    QVERIFY(!server.isRunning());
    QCOMPARE(server.port(), port);

    squatter.close();
    QVERIFY2(server.start(&error), qPrintable(error));
    QCOMPARE(server.port(), port);
}

QTEST_GUILESS_MAIN(TstTelnetComPort)
#include "tst_telnetcomport.moc"
