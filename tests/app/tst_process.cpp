// The built application as a process: --port and --connect reach the
// console, and a signal while linked ends it cleanly and frees the port.

#include "windowfixture.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QSerialPort>

#include <csignal>

class TestProcess final : public QObject
{
    Q_OBJECT

private slots:
    void signalWhileLinkedExitsCleanly_data();
    void signalWhileLinkedExitsCleanly();
};

void TestProcess::signalWhileLinkedExitsCleanly_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void TestProcess::signalWhileLinkedExitsCleanly()
{
    QFETCH(int, signal);

    PtyPair pty;
    QVERIFY(pty.isValid());
    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    app.setProcessEnvironment(env);
    app.start(QStringLiteral(KAVREL_CONTROL), {QStringLiteral("--port"), pty.slavePath(), QStringLiteral("--connect")});
    QVERIFY2(app.waitForStarted(5000), qPrintable(app.errorString()));

    // The device given was added and chosen, and the link started by itself.
    QCOMPARE(hex(readWritten(pty, 9, 10000)), hex(initialRequests()));
    QVERIFY(pty.write(configFrame(QByteArray(16, '\x01'))));
    QCOMPARE(hex(readWritten(pty, 3, 5000)), QByteArray("B3 00 00"));
    pty.closeSlave();

    QVERIFY(::kill(pid_t(app.processId()), signal) == 0);
    QVERIFY2(app.waitForFinished(5000), "still running 5 s after the signal");
    QVERIFY2(app.exitStatus() == QProcess::NormalExit, app.readAllStandardError().right(2000).constData());
    QCOMPARE(app.exitCode(), 0);

    QSerialPort port(pty.slavePath());
    QVERIFY2(port.open(QIODevice::ReadWrite), qPrintable(port.errorString()));
}

QTEST_MAIN(TestProcess)
#include "tst_process.moc"
