#include "cserialcommunication.h"
#include "processfigures.h"
#include "ptypair.h"
#include "signalrecorder.h"

#include <QFile>
#include <QFileInfo>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>
#include <thread>

#include <ctime>
#include <unistd.h>

namespace {

QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

// One worker in its own thread, wired as the main window wires it. The
// thread's started() first passes a gate, so a test can act while the
// thread runs but before the worker has opened its port.
class Link final
{
public:
    explicit Link(const QString &portName)
        : worker(new CSerialCommunication(portName))
    {
        recorder.attach(worker);
        QObject::connect(worker, &CSerialCommunication::portError, &recorder,
                         [this](const QString &m) { recorder.lines.append("portError " + m); });
        QObject::connect(worker, &CSerialCommunication::finished, &recorder,
                         [this] { recorder.lines.append("finished"); });
        worker->moveToThread(&thread);
        QObject::connect(&thread, &QThread::started, worker, [this] {
            entered.release();
            gate.acquire();
        }, Qt::DirectConnection);
        QObject::connect(&thread, &QThread::started, worker, &CSerialCommunication::readerThread);
    }
    ~Link()
    {
        gate.release(1000);
        worker->stopReader();
        thread.quit();
        thread.wait();
        delete worker;
    }

    // Thread running, port not yet opened.
    void startHeld()
    {
        thread.start();
        entered.acquire();
    }
    void release() { gate.release(); }
    void start()
    {
        startHeld();
        release();
    }

    bool waitFinished() { return QTest::qWaitFor([this] { return recorder.lines.contains("finished"); }, 5000); }

    CSerialCommunication *worker;
    QThread thread;
    SignalRecorder recorder;
    QSemaphore entered;
    QSemaphore gate;
};

} // namespace

class TestSerialCommunication final : public QObject
{
    Q_OBJECT

private slots:
    void framesArriveInOrder_data();
    void framesArriveInOrder();
    void commandsInCallOrderWhileFramesArrive();
    void moduleSetupIsCopiedAtTheCall();
    void commandBeforeOpenIsWrittenOnOpen();
    void missingPort();
    void portWithoutPermission();
    void hangUpEndsTheLinkWithoutSpinning();
    void stopBeforeOpen();
    void stopWhileLinked();

private:
    // Starts the link on the pair and returns once the worker has opened
    // the port (its first command has reached the master side).
    bool open(Link &link, PtyPair &pty)
    {
        link.start();
        link.worker->requestIdString();
        if (pty.read(3, 5000) != bytes({0xBA, 0x00, 0x00}))
            return false;
        pty.closeSlave(); // the worker's descriptor is now the only one
        return true;
    }
};

void TestSerialCommunication::framesArriveInOrder_data()
{
    QTest::addColumn<bool>("byteAtATime");
    QTest::newRow("one write") << false;
    QTest::newRow("byte at a time") << true;
}

void TestSerialCommunication::framesArriveInOrder()
{
    QFETCH(bool, byteAtATime);
    PtyPair pty;
    QVERIFY(pty.isValid());
    Link link(pty.slavePath());
    QVERIFY(open(link, pty));

    QByteArray options1(29, 0), options2(29, 0);
    for (int i = 0; i < 29; ++i) {
        options1[i] = char(i & 1);
        options2[i] = char(0x7F - i);
    }
    const QByteArray types = bytes({2, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3});
    QByteArray id = QByteArray("Console 7").leftJustified(30, '\0');

    QByteArray stream;
    QStringList expected;
    stream += bytes({0x77, 0x01}); // noise before the first frame
    stream += bytes({0x84, 0x00, 0x01});
    expected << "onAir1 true";
    stream += bytes({0x95, 0x00}) + types;
    expected << "config " + SignalRecorder::hex(types);
    stream += bytes({0x93, 0x00}) + options1;
    expected << "moduleSetup 01 " + SignalRecorder::hex(options1);
    stream += bytes({0x93, 0x01}) + options2;
    expected << "moduleSetup 02 " + SignalRecorder::hex(options2);
    stream += bytes({0x94, 0x00, 0x01, 0x01, 0x00, 0x01, 0x01});
    expected << "masterSetup 01 01 00 01 01";
    stream += bytes({0x9A, 0x00}) + id;
    expected << "idString Console 7";
    stream += bytes({0x82, 0xFF, 0x00, 0x83, 0x00, 0x00});
    expected << "start 0" << "stop 1";
    stream += bytes({0x95, 0x00, 0x01, 0x02}); // cut by the next start byte
    stream += bytes({0xC2, 0x03, 0x01, 0xD0, 0x01, 0x01, 0x98, 0x00, 0x01, 0x85, 0x00, 0x00});
    expected << "telcoCUE 3 true" << "studioMute true" << "cardInserted true" << "onAir2 false";

    if (byteAtATime) {
        for (const char c : stream) {
            QVERIFY(pty.write(QByteArray(1, c)));
            QThread::usleep(200);
        }
    } else {
        QVERIFY(pty.write(stream));
    }
    QTRY_COMPARE_WITH_TIMEOUT(link.recorder.lines, expected, 5000);
}

void TestSerialCommunication::commandsInCallOrderWhileFramesArrive()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    Link link(pty.slavePath());
    QVERIFY(open(link, pty));

    constexpr int lampFrames = 300;
    std::thread console([&pty] {
        for (int i = 0; i < lampFrames; ++i) {
            pty.write(bytes({0x84, 0x00, i & 1}));
            if (i % 10 == 0)
                QThread::usleep(500);
        }
    });

    CSerialCommunication *w = link.worker;
    QByteArray expected;
    const auto call = [&](auto method, std::initializer_list<int> frame) {
        method();
        expected += bytes(frame);
        QThread::usleep(300);
    };
    for (int round = 0; round < 3; ++round) {
        call([&] { w->timerStart(); }, {0x90, 0x00, 0x00});
        call([&] { w->timerStop(); }, {0x91, 0x00, 0x00});
        call([&] { w->timerReset(); }, {0x92, 0x00, 0x00});
        call([&] { w->saveInternal(); }, {0x96, 0x00, 0x00});
        call([&] { w->saveToChipCard(); }, {0x97, 0x00, 0x00});
        call([&] { w->requestConfig(); }, {0xB5, 0x00, 0x00});
        call([&] { w->requestMasterSetup(); }, {0xB4, 0x00, 0x00});
        call([&] { w->requestIdString(); }, {0xBA, 0x00, 0x00});
        call([&] { w->requestModuleSetup(1); }, {0xB3, 0x00, 0x00});
        call([&] { w->requestModuleSetup(16); }, {0xB3, 0x0F, 0x00});
        call([&] { w->setMasterSetup(false, true, false, true); }, {0x94, 0x00, 0x00, 0x01, 0x00, 0x01, 0x01});
        call([&] { w->setMasterSetup(true, false, true, false); }, {0x94, 0x00, 0x01, 0x00, 0x01, 0x01, 0x00});
    }
    QByteArray record(31, 0);
    record[0] = char(0x93);
    record[1] = 0x04;
    for (int i = 2; i < 31; ++i)
        record[i] = char(i % 3 == 0);
    w->setModuleSetup(reinterpret_cast<uchar *>(record.data()));
    expected += record;

    console.join();
    const QByteArray written = pty.read(int(expected.size()), 5000);
    QCOMPARE(written.toHex(' '), expected.toHex(' '));
    QCOMPARE(pty.read(1, 200), QByteArray()); // nothing extra
    QTRY_COMPARE_WITH_TIMEOUT(link.recorder.lines.size(), lampFrames, 5000);
    QCOMPARE(link.recorder.lines.first(), "onAir1 false");
    QCOMPARE(link.recorder.lines.last(), "onAir1 true");
}

void TestSerialCommunication::moduleSetupIsCopiedAtTheCall()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    Link link(pty.slavePath());
    link.startHeld(); // the worker cannot write yet, so only a copy can survive

    uchar record[31];
    QByteArray expected;
    for (int module = 0; module < 3; ++module) {
        record[0] = 0x93;
        record[1] = uchar(module);
        for (int i = 2; i < 31; ++i)
            record[i] = uchar((i + module) & 1);
        link.worker->setModuleSetup(record);
        expected += QByteArray(reinterpret_cast<const char *>(record), 31);
    }
    std::fill(std::begin(record), std::end(record), uchar(0x55));

    link.release();
    QCOMPARE(pty.read(int(expected.size()), 5000).toHex(' '), expected.toHex(' '));
}

void TestSerialCommunication::commandBeforeOpenIsWrittenOnOpen()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    Link link(pty.slavePath());
    link.startHeld();
    link.worker->requestConfig();
    link.worker->requestMasterSetup();
    link.worker->requestIdString();
    link.release();
    link.worker->requestModuleSetup(1);
    QCOMPARE(pty.read(12, 5000).toHex(' '), QByteArray("b5 00 00 b4 00 00 ba 00 00 b3 00 00"));
    QCOMPARE(pty.read(1, 200), QByteArray()); // each once
}

void TestSerialCommunication::missingPort()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("ttyNone0");
    Link link(path);
    link.start();
    QVERIFY(link.waitFinished());
    const QStringList &lines = link.recorder.lines;
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines[0].startsWith("portError ") && lines[0].contains(path) && lines[0].contains("not found"),
             qPrintable(lines[0]));
    QCOMPARE(lines[1], "finished");
}

void TestSerialCommunication::portWithoutPermission()
{
    if (::geteuid() == 0)
        QSKIP("permission checks do not apply to root");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("ttyLocked0");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QVERIFY(file.setPermissions(QFileDevice::Permissions()));

    Link link(path);
    link.start();
    QVERIFY(link.waitFinished());
    const QStringList &lines = link.recorder.lines;
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines[0].startsWith("portError ") && lines[0].contains(path)
                 && lines[0].contains("permission denied"),
             qPrintable(lines[0]));
    QCOMPARE(lines[1], "finished");
}

void TestSerialCommunication::hangUpEndsTheLinkWithoutSpinning()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    Link link(pty.slavePath());
    QVERIFY(open(link, pty));
    QVERIFY(pty.write(bytes({0x84, 0x00, 0x01})));
    QTRY_COMPARE_WITH_TIMEOUT(link.recorder.lines, QStringList{"onAir1 true"}, 5000);

    pty.closeMaster();
    QVERIFY(link.waitFinished());
    const QStringList &lines = link.recorder.lines;
    QCOMPARE(lines.size(), 3);
    const QString port = QFileInfo(pty.slavePath()).fileName();
    QVERIFY2(lines[1].startsWith("portError ") && lines[1].contains(port), qPrintable(lines[1]));
    QCOMPARE(lines[2], "finished");

    // The worker thread is still alive; a port left readable would spin it.
    const double cpu0 = ProcessFigures::cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QTest::qWait(300);
    const double cpu = ProcessFigures::cpuSeconds() - cpu0;
    const double elapsed = double(wall.nsecsElapsed()) / 1e9;
    QVERIFY2(cpu < 0.5 * elapsed, qPrintable(QStringLiteral("%1 s CPU in %2 s").arg(cpu).arg(elapsed)));
    QCOMPARE(lines.size(), 3);
}

void TestSerialCommunication::stopBeforeOpen()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    Link link(pty.slavePath());
    link.startHeld();
    link.worker->timerStart();
    link.worker->stopReader();
    link.release();
    QVERIFY(link.waitFinished());
    QCOMPARE(link.recorder.lines, QStringList{"finished"});
    QCOMPARE(pty.read(1, 200), QByteArray());
}

void TestSerialCommunication::stopWhileLinked()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    Link link(pty.slavePath());
    QVERIFY(open(link, pty));
    // Half a CONFIG frame waits for its rest when the link ends.
    QVERIFY(pty.write(bytes({0x84, 0x00, 0x01, 0x95, 0x00, 0x01, 0x02})));
    QTRY_COMPARE_WITH_TIMEOUT(link.recorder.lines, QStringList{"onAir1 true"}, 5000);

    link.worker->stopReader();
    QVERIFY(link.waitFinished());
    QCOMPARE(link.recorder.lines, (QStringList{"onAir1 true", "finished"}));
    QVERIFY(pty.write(QByteArray(14, 0x01))); // the rest of the frame
    QTest::qWait(100);
    QCOMPARE(link.recorder.lines.size(), 2);
}

QTEST_GUILESS_MAIN(TestSerialCommunication)
#include "tst_serialcommunication.moc"
