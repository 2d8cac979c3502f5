// The built application as a process: --port and --connect reach the
// console, signals end it cleanly, its command line refuses mistakes, and
// its standard streams can neither hang it nor be stolen.

#include "consolesim.h"
#include "frames.h"
#include "ser2net.h"
#include "windowfixture.h"

#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSerialPort>
#include <QTemporaryDir>

#include <csignal>

namespace {

QProcessEnvironment offscreen()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

// Starts the application on a pair and waits until the link stands.
bool startLinked(QProcess &app, PtyPair &pty, const QString &program = QStringLiteral(KAVREL_CONTROL),
                 QStringList arguments = {})
{
    app.setProcessEnvironment(offscreen());
    arguments << QStringLiteral("--port") << pty.slavePath() << QStringLiteral("--connect");
    app.start(program, arguments);
    if (!app.waitForStarted(5000))
        return false;
    return readWritten(pty, 9, 10000) == initialRequests();
}

} // namespace

class TestProcess final : public QObject
{
    Q_OBJECT

private slots:
    void consoleBehindASerialServer_data();
    void consoleBehindASerialServer();
    void signalWhileLinkedExitsCleanly_data();
    void signalWhileLinkedExitsCleanly();
    void helpAndVersionNeedNoDisplay_data();
    void helpAndVersionNeedNoDisplay();
    void commandLineMistakesAreRefused_data();
    void commandLineMistakesAreRefused();
    void closedStandardErrorGetsDevNull();
    void unreadStandardErrorNeverStopsTheWindow();
};

void TestProcess::consoleBehindASerialServer_data()
{
    QTest::addColumn<int>("mode");
    QTest::newRow("--port tcp://") << int(Ser2Net::Mode::Raw);
    QTest::newRow("--port rfc2217://") << int(Ser2Net::Mode::Rfc2217);
}

// kavrel-control --port tcp://127.0.0.1:PORT --connect, and rfc2217://,
// against the simulator behind ser2net: the whole start exchange and the
// first module's request after the configuration.
void TestProcess::consoleBehindASerialServer()
{
    QFETCH(int, mode);
    ConsoleSim sim;
    QVERIFY2(sim.start(), qPrintable(sim.errorText()));
    Ser2Net server(Ser2Net::Mode(mode), sim.devicePath());
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));

    QProcess app;
    app.setProcessEnvironment(offscreen());
    app.start(QStringLiteral(KAVREL_CONTROL), {QStringLiteral("--port"), server.target(), QStringLiteral("--connect")});
    QVERIFY2(app.waitForStarted(5000), qPrintable(app.errorString()));
    for (const char *line : {"<- B5 00 00", "<- B4 00 00", "<- BA 00 00", "-> 95 ", "<- B3 00 00", "-> 93 00 "})
        QVERIFY2(sim.waitForLog(QLatin1String(line), 10000), line);
    ::kill(pid_t(app.processId()), SIGTERM);
    QVERIFY(app.waitForFinished(5000));
    QCOMPARE(app.exitCode(), 0);
}

void TestProcess::signalWhileLinkedExitsCleanly_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
    QTest::newRow("SIGQUIT") << int(SIGQUIT);
}

void TestProcess::signalWhileLinkedExitsCleanly()
{
    QFETCH(int, signal);

    PtyPair pty;
    QVERIFY(pty.isValid());
    QProcess app;
    // The device given was added and chosen, and the link started by itself.
    QVERIFY(startLinked(app, pty));
    QVERIFY(pty.write(configFrame(QByteArray(16, '\x01'))));
    QCOMPARE(hex(readWritten(pty, 3, 5000)), QByteArray("B3 00 00"));
    pty.closeSlave();

    QVERIFY(::kill(pid_t(app.processId()), signal) == 0);
    QVERIFY2(app.waitForFinished(5000), "still running 5 s after the signal");
    QVERIFY2(app.exitStatus() == QProcess::NormalExit, app.readAllStandardError().right(2000).constData());
    QCOMPARE(app.exitCode(), 0);

    // The port is free again: closed, its lock gone.
    QSerialPort port(pty.slavePath());
    QVERIFY2(port.open(QIODevice::ReadWrite), qPrintable(port.errorString()));
}

void TestProcess::helpAndVersionNeedNoDisplay_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("expected");
    QTest::newRow("--help names the program") << "--help" << "kavrel-control [options]";
    QTest::newRow("-h") << "-h" << "--port <TARGET>";
    QTest::newRow("--version") << "--version" << "kavrel-control 3.1";
}

// As over a plain SSH session: no display, no platform chosen.
void TestProcess::helpAndVersionNeedNoDisplay()
{
    QFETCH(QString, option);
    QFETCH(QString, expected);
    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(QLatin1String(name));
    app.setProcessEnvironment(env);
    app.start(QStringLiteral(KAVREL_CONTROL), {option});
    QVERIFY(app.waitForFinished(5000));
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);
    QVERIFY2(QString::fromLocal8Bit(app.readAllStandardOutput()).contains(expected),
             app.readAllStandardError().constData());
}

void TestProcess::commandLineMistakesAreRefused_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::newRow("empty --port") << QStringList{"--port", ""} << "--port: no port given";
    QTest::newRow("unknown scheme") << QStringList{"--port", "udp://h:1"} << "unknown kind of port";
    QTest::newRow("stray argument") << QStringList{"--connect", "ttyUSB0"} << "unexpected argument \"ttyUSB0\"";
    QTest::newRow("unknown option") << QStringList{"--colour"} << "Unknown option 'colour'";
    // Help comes before the GUI application, which alone knows Qt's options.
    QTest::newRow("--help-all") << QStringList{"--help-all"} << "Unknown option 'help-all'";
}

void TestProcess::commandLineMistakesAreRefused()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    QProcess app;
    app.setProcessEnvironment(offscreen());
    app.start(QStringLiteral(KAVREL_CONTROL), arguments);
    QVERIFY(app.waitForFinished(5000));
    QCOMPARE(app.exitCode(), 2);
    const QString error = QString::fromLocal8Bit(app.readAllStandardError());
    QVERIFY2(error.contains(message), qPrintable(error));
}

// Started with descriptor 2 closed, the next file opened would take its
// number and receive the debug lines; /dev/null takes it first.
void TestProcess::closedStandardErrorGetsDevNull()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    QProcess app;
    QVERIFY(startLinked(app, pty, QStringLiteral("/bin/sh"),
                        {QStringLiteral("-c"), QStringLiteral("exec 2>&-; exec \"$0\" \"$@\""),
                         QStringLiteral(KAVREL_CONTROL)}));
    const QString fd2 = QFileInfo(QStringLiteral("/proc/%1/fd/2").arg(app.processId())).symLinkTarget();
    QCOMPARE(fd2, QStringLiteral("/dev/null"));
    // Telco frames write debug lines; they must go nowhere harmful.
    QVERIFY(pty.write(fromHex("C2 03 01 C2 04 00") + configFrame(QByteArray(16, '\x01'))));
    QCOMPARE(hex(readWritten(pty, 3, 5000)), QByteArray("B3 00 00"));
    ::kill(pid_t(app.processId()), SIGTERM);
    QVERIFY(app.waitForFinished(5000));
    QCOMPARE(app.exitCode(), 0);
}

// Standard error into a pipe nobody reads: once the pipe is full, debug
// lines are dropped instead of stopping the window, and a signal still ends
// the application at once.
void TestProcess::unreadStandardErrorNeverStopsTheWindow()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    QProcess app;
    // sleep keeps the pipe open and never reads it.
    QVERIFY(startLinked(app, pty, QStringLiteral("/bin/sh"),
                        {QStringLiteral("-c"), QStringLiteral("\"$0\" \"$@\" 2>&1 | sleep 600"),
                         QStringLiteral(KAVREL_CONTROL)}));
    // Far more than a pipe holds: 20,000 telco frames, a debug line each.
    QVERIFY(pty.write(fromHex("C2 03 01").repeated(20000)));
    QVERIFY(pty.write(configFrame(QByteArray(16, '\x01'))));
    QCOMPARE(hex(readWritten(pty, 3, 10000)), QByteArray("B3 00 00"));
    // The shell's pipeline: end the application, then the reader.
    QProcess pgrep;
    pgrep.start(QStringLiteral("pgrep"), {QStringLiteral("-P"), QString::number(app.processId()),
                                          QStringLiteral("-f"), QStringLiteral("kavrel-control")});
    QVERIFY(pgrep.waitForFinished(5000));
    const qint64 pid = pgrep.readAllStandardOutput().trimmed().toLongLong();
    QVERIFY(pid > 0);
    QElapsedTimer ending;
    ending.start();
    ::kill(pid_t(pid), SIGTERM);
    QVERIFY(QTest::qWaitFor([&] { return !QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)); }, 5000));
    qInfo("ended %lld ms after SIGTERM", ending.elapsed());
    // Then the reader, then the shell.
    QProcess::execute(QStringLiteral("pkill"), {QStringLiteral("-P"), QString::number(app.processId())});
    QVERIFY(app.waitForFinished(5000));
}

QTEST_MAIN(TestProcess)
#include "tst_process.moc"
