#include "consolesim.h"

#include "cserialcommunication.h"
#include "frameassembler.h"
#include "modulesetuprecord.h"
#include "protocol.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

const QString Types = QStringLiteral("1,1,2,0,1,3,1,1,2,2,0,1,1,1,0,127");
const QString TypesHex = QStringLiteral("01 01 02 00 01 03 01 01 02 02 00 01 01 01 00 7F");
// Exactly as long as the field: nothing of it may be lost or padded.
const QString Id = QStringLiteral("Studio 3 test desk, 30 chars!!");

QString hex(const QByteArray &bytes) { return QString::fromLatin1(bytes.toHex(' ').toUpper()); }
QString onOff(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }

// The worker in a thread of its own, as the application runs it. Every signal
// it emits arrives here queued and is written down as one line of text.
class WorkerLink final : public QObject
{
public:
    explicit WorkerLink(const QString &device)
        : worker(new CSerialCommunication(device))
    {
        using W = CSerialCommunication;
        const auto add = [this](const QString &event) { events << event; };
        connect(worker, &W::start, this, [=](uchar c) { add(QStringLiteral("start %1").arg(c)); });
        connect(worker, &W::stop, this, [=](uchar c) { add(QStringLiteral("stop %1").arg(c)); });
        connect(worker, &W::cardInserted, this, [=](bool s) { add(QStringLiteral("cardInserted ") + onOff(s)); });
        connect(worker, &W::config, this, [=](const QByteArray &d) { add(QStringLiteral("config ") + hex(d)); });
        connect(worker, &W::moduleSetup, this, [=](const QByteArray &d) { add(QStringLiteral("moduleSetup ") + hex(d)); });
        connect(worker, &W::masterSetup, this, [=](const QByteArray &d) { add(QStringLiteral("masterSetup ") + hex(d)); });
        connect(worker, &W::idString, this,
                [=](const QByteArray &s) { add(QStringLiteral("idString ") + QString::fromLatin1(s)); });
        connect(worker, &W::onAir1, this, [=](bool s) { add(QStringLiteral("onAir1 ") + onOff(s)); });
        connect(worker, &W::onAir2, this, [=](bool s) { add(QStringLiteral("onAir2 ") + onOff(s)); });
        connect(worker, &W::telcoConnect, this,
                [=](uchar c, bool s) { add(QStringLiteral("telcoConnect %1 ").arg(c) + onOff(s)); });
        connect(worker, &W::telcoRing, this,
                [=](uchar c, bool s) { add(QStringLiteral("telcoRing %1 ").arg(c) + onOff(s)); });
        connect(worker, &W::telcoCUE, this,
                [=](uchar c, bool s) { add(QStringLiteral("telcoCUE %1 ").arg(c) + onOff(s)); });
        connect(worker, &W::telcoMute, this,
                [=](uchar c, bool s) { add(QStringLiteral("telcoMute %1 ").arg(c) + onOff(s)); });
        connect(worker, &W::crmMute, this, [=](bool s) { add(QStringLiteral("crmMute ") + onOff(s)); });
        connect(worker, &W::studioMute, this, [=](bool s) { add(QStringLiteral("studioMute ") + onOff(s)); });
        connect(worker, &W::cueByMicRemote, this, [=](bool s) { add(QStringLiteral("cueByMicRemote ") + onOff(s)); });
        connect(worker, &W::portError, this, [=](const QString &m) { add(QStringLiteral("portError ") + m); });

        worker->moveToThread(&m_thread);
        connect(&m_thread, &QThread::started, worker, &W::readerThread);
        // quit() is thread-safe; the test thread may be blocked in wait().
        connect(worker, &W::finished, &m_thread, &QThread::quit, Qt::DirectConnection);
        m_thread.start();
    }
    ~WorkerLink() override
    {
        worker->stopReader();
        m_thread.wait(5000);
        delete worker;
    }

    // Waits for the next event and takes it.
    QString take(int timeoutMs = 5000)
    {
        const QDeadlineTimer deadline(timeoutMs);
        while (events.isEmpty() && !deadline.hasExpired())
            QTest::qWait(5);
        return events.isEmpty() ? QStringLiteral("(nothing within %1 ms)").arg(timeoutMs) : events.takeFirst();
    }

    CSerialCommunication *const worker;
    QStringList events;

private:
    QThread m_thread;
};

} // namespace

class TestConsoleSim final : public QObject
{
    Q_OBJECT

private slots:
    void requestIsAnswered_data();
    void requestIsAnswered();
    void requestForModule17IsNotAnswered();
    void moduleSetupWrittenComesBack_data();
    void moduleSetupWrittenComesBack();
    void masterSetupWrittenComesBack();
    void setupsSurviveReconnect();
    void commandReachesWorker_data();
    void commandReachesWorker();
    void badCommandIsRejected_data();
    void badCommandIsRejected();
    void resynchronisesOnBadInput_data();
    void resynchronisesOnBadInput();
    void eventsArrive();
    void endOfInputKeepsRunning();
    void badOptionExits2_data();
    void badOptionExits2();
    void linkIsMadeAndRemoved_data();
    void linkIsMadeAndRemoved();
    void linkRefusesRegularFile();

private:
    // A simulator with known types and id, and a worker linked to it.
    bool startLinked(ConsoleSim &sim, std::unique_ptr<WorkerLink> &link);
};

// A worker method per request frame, so the rows name the bytes on the wire.
static void sendRequest(CSerialCommunication *worker, const QByteArray &frame)
{
    switch (quint8(frame[0])) {
    case Protocol::REQUEST_CONFIG: worker->requestConfig(); break;
    case Protocol::REQUEST_MASTER_SETUP: worker->requestMasterSetup(); break;
    case Protocol::REQUEST_ID_STRING: worker->requestIdString(); break;
    case Protocol::REQUEST_MODULE_SETUP: worker->requestModuleSetup(uchar(frame[1] + 1)); break;
    default: QFAIL("not a request");
    }
}

bool TestConsoleSim::startLinked(ConsoleSim &sim, std::unique_ptr<WorkerLink> &link)
{
    if (!sim.start()) {
        qWarning("%s", qPrintable(sim.errorText()));
        return false;
    }
    link = std::make_unique<WorkerLink>(sim.devicePath());
    // The first answer shows the port is open at both ends.
    link->worker->requestConfig();
    const QString first = link->take();
    if (first != QStringLiteral("config ") + TypesHex) {
        qWarning("first event: %s", qPrintable(first));
        return false;
    }
    return true;
}

void TestConsoleSim::requestIsAnswered_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QString>("answer"); // a pattern for the one event expected

    const auto row = [](const char *frameHex, const QString &answer) {
        QTest::newRow(frameHex) << QByteArray::fromHex(frameHex) << answer;
    };
    row("B5 00 00", QStringLiteral("^config ") + TypesHex + QLatin1Char('$'));
    row("BA 00 00", QStringLiteral("^idString ") + QRegularExpression::escape(Id) + QLatin1Char('$'));
    row("B4 00 00", QStringLiteral("^masterSetup( [0-9A-F]{2}){5}$"));
    row("B3 00 00", QStringLiteral("^moduleSetup 01( 0[01]){29}$"));
    row("B3 04 00", QStringLiteral("^moduleSetup 05( 0[01]){29}$"));
    row("B3 0F 00", QStringLiteral("^moduleSetup 10( 0[01]){29}$"));
}

void TestConsoleSim::requestIsAnswered()
{
    QFETCH(QByteArray, request);
    QFETCH(QString, answer);

    ConsoleSim sim({QStringLiteral("--types"), Types, QStringLiteral("--id"), Id});
    std::unique_ptr<WorkerLink> link;
    QVERIFY(startLinked(sim, link));

    sendRequest(link->worker, request);
    const QString event = link->take();
    QVERIFY2(QRegularExpression(answer).match(event).hasMatch(), qPrintable(event));
    QVERIFY(sim.waitForLog(QStringLiteral("<- ") + QString::fromLatin1(QTest::currentDataTag())));
    QTest::qWait(50);
    QCOMPARE(link->events, QStringList());
}

void TestConsoleSim::requestForModule17IsNotAnswered()
{
    ConsoleSim sim({QStringLiteral("--types"), Types});
    std::unique_ptr<WorkerLink> link;
    QVERIFY(startLinked(sim, link));

    link->worker->requestModuleSetup(17);
    link->worker->requestConfig();
    // Answers keep the order of requests: had module 17 been answered, that
    // answer would come first.
    QCOMPARE(link->take(), QStringLiteral("config ") + TypesHex);
    QVERIFY(sim.waitForLog(QStringLiteral("<- B3 10 00  REQUEST_MODULE_SETUP module 17: no such module")));
    QCOMPARE(link->events, QStringList());
}

void TestConsoleSim::moduleSetupWrittenComesBack_data()
{
    QTest::addColumn<QByteArray>("record");

    CModuleSetupRecord firstAndLast(3);
    firstAndLast.setOption(1, true);
    firstAndLast.setOption(29, true);
    CModuleSetupRecord allOn(16);
    for (int n = 1; n <= CModuleSetupRecord::OptionCount; ++n)
        allOn.setOption(n, true);
    const CModuleSetupRecord allOff(1);
    for (const CModuleSetupRecord &r : {firstAndLast, allOn, allOff})
        QTest::newRow(qPrintable(hex(r.toByteArray()))) << r.toByteArray();
}

void TestConsoleSim::moduleSetupWrittenComesBack()
{
    QFETCH(QByteArray, record);
    const int module = quint8(record[1]) + 1;
    const int neighbour = module % 16 + 1;

    ConsoleSim sim({QStringLiteral("--types"), Types});
    std::unique_ptr<WorkerLink> link;
    QVERIFY(startLinked(sim, link));

    link->worker->requestModuleSetup(uchar(neighbour));
    const QString neighbourBefore = link->take();

    link->worker->setModuleSetup(reinterpret_cast<uchar *>(record.data()));
    link->worker->requestModuleSetup(uchar(module));
    link->worker->requestModuleSetup(uchar(neighbour));

    QByteArray payload = record.mid(1);
    payload[0] = char(module);
    QCOMPARE(link->take(), QStringLiteral("moduleSetup ") + hex(payload));
    QCOMPARE(link->take(), neighbourBefore);
    QVERIFY(sim.waitForLog(QStringLiteral("<- %1  MODULE_SETUP").arg(hex(record))));
}

void TestConsoleSim::masterSetupWrittenComesBack()
{
    ConsoleSim sim({QStringLiteral("--types"), Types});
    std::unique_ptr<WorkerLink> link;
    QVERIFY(startLinked(sim, link));

    link->worker->setMasterSetup(false, true, false, true);
    link->worker->requestMasterSetup();
    QCOMPARE(link->take(), QStringLiteral("masterSetup 00 01 00 01 01"));

    link->worker->setMasterSetup(true, false, true, false);
    link->worker->requestMasterSetup();
    QCOMPARE(link->take(), QStringLiteral("masterSetup 01 00 01 01 00"));
}

void TestConsoleSim::setupsSurviveReconnect()
{
    ConsoleSim sim({QStringLiteral("--types"), Types});
    std::unique_ptr<WorkerLink> link;
    QVERIFY(startLinked(sim, link));

    CModuleSetupRecord record(7);
    record.setOption(2, true);
    record.setOption(13, true);
    link->worker->setModuleSetup(record.data());
    link->worker->setMasterSetup(false, false, true, false);
    QVERIFY(sim.waitForLog(QStringLiteral("<- 94 00 00 00 01 01 00  MASTER_SETUP")));

    link.reset();
    QVERIFY(sim.waitForLog(QStringLiteral("-- application closed")));
    // Events typed while nobody listens are not kept for the next link.
    sim.send(QStringLiteral("onair1 on"));
    QVERIFY(sim.waitForLog(QStringLiteral("not sent")));

    link = std::make_unique<WorkerLink>(sim.devicePath());
    link->worker->requestModuleSetup(7);
    link->worker->requestMasterSetup();
    QByteArray payload = record.toByteArray().mid(1);
    payload[0] = 7;
    QCOMPARE(link->take(), QStringLiteral("moduleSetup ") + hex(payload));
    QCOMPARE(link->take(), QStringLiteral("masterSetup 00 00 01 01 00"));
    QCOMPARE(link->events, QStringList());
}

void TestConsoleSim::commandReachesWorker_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("event");

    QTest::newRow("84 00 01") << "onair1 on" << "onAir1 true";
    QTest::newRow("85 00 00") << "onair2 off" << "onAir2 false";
    QTest::newRow("D0 00 01") << "mute crm on" << "crmMute true";
    QTest::newRow("D0 01 00") << "mute studio off" << "studioMute false";
    QTest::newRow("D0 02 01") << "mute cue on" << "cueByMicRemote true";
    QTest::newRow("82 0B 00") << "start 12" << "start 12";
    QTest::newRow("83 7F 00") << "stop 128" << "stop 128";
    QTest::newRow("98 00 01") << "card on" << "cardInserted true";
    QTest::newRow("C0 7F 01") << "telco connect 127 on" << "telcoConnect 127 true";
    QTest::newRow("C1 00 00") << "telco ring 0 off" << "telcoRing 0 false";
    QTest::newRow("C2 03 01") << "telco cue 3 on" << "telcoCUE 3 true";
    QTest::newRow("C3 05 01") << "telco mute 5 on" << "telcoMute 5 true";
    // Short text: zero-padded, so nothing but the text reaches the worker.
    QTest::newRow("9A 00 4E 45 57 20 54 45 58 54 00 ...") << "id NEW TEXT" << "idString NEW TEXT";
    QTest::newRow("95 00 00 00 02 ...")
        << "config 0,0,2,2,1,1,1,1,0x03,1,1,1,1,0,0,255"
        << "config 00 00 02 02 01 01 01 01 03 01 01 01 01 00 00 FF";
    // raw goes out byte for byte: the worker drops what is no frame.
    QTest::newRow("85 00 01") << "raw 85 00 01" << "onAir2 true";
    QTest::newRow("12 34 83 04 00") << "raw 12 34 83 04 00" << "stop 5";
    QTest::newRow("D0 03 01 84 00 01") << "raw D0 03 01 84 00 01" << "onAir1 true";
    QTest::newRow("95 00 01 84 00 00") << "raw 95 00 01 84 00 00" << "onAir1 false";
}

void TestConsoleSim::commandReachesWorker()
{
    QFETCH(QString, command);
    QFETCH(QString, event);

    ConsoleSim sim({QStringLiteral("--types"), Types});
    std::unique_ptr<WorkerLink> link;
    QVERIFY(startLinked(sim, link));

    sim.send(command);
    QCOMPARE(link->take(), event);
    // A marker behind it shows nothing else came in between.
    sim.send(QStringLiteral("raw 98 00 00"));
    QCOMPARE(link->take(), QStringLiteral("cardInserted false"));
    QCOMPARE(link->events, QStringList());

    const QString tag = QString::fromLatin1(QTest::currentDataTag());
    QVERIFY(sim.waitForLog(QStringLiteral("-> ") + tag.left(tag.indexOf(QLatin1String(" ...")))));
}

void TestConsoleSim::badCommandIsRejected_data()
{
    QTest::addColumn<QString>("command");

    for (const char *c : {"onair1 maybe", "onair3 on", "onair1", "mute kitchen on", "mute crm", "start 0",
                          "start 129", "stop x", "telco cue 128 on", "telco dial 3 on", "telco cue 3", "card",
                          "raw 8G", "raw 840", "raw", "config 1,2,3", "config 1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,200",
                          "config 1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,", "id", "frobnicate", "quit now"})
        QTest::newRow(c) << QString::fromLatin1(c);
    QTest::newRow("id of 31 characters") << QStringLiteral("id 0123456789012345678901234567890");
    // 0xE9 would start a frame on the wire.
    QTest::newRow("id with e acute") << QStringLiteral("id caf\u00e9");
}

void TestConsoleSim::badCommandIsRejected()
{
    QFETCH(QString, command);

    ConsoleSim sim({QStringLiteral("--types"), Types, QStringLiteral("--id"), Id});
    std::unique_ptr<WorkerLink> link;
    QVERIFY(startLinked(sim, link));
    sim.clearLog();

    sim.send(command);
    QVERIFY(sim.waitForLog(QStringLiteral("error: \"%1\": ").arg(command)));
    sim.send(QStringLiteral("raw 98 00 00"));
    QCOMPARE(link->take(), QStringLiteral("cardInserted false"));
    QCOMPARE(link->events, QStringList());
    // Nothing went out before the marker, and the state is as it was.
    const QStringList sent = sim.log().filter(QStringLiteral("-> "));
    QCOMPARE(sent.size(), 1);
    link->worker->requestConfig();
    link->worker->requestIdString();
    QCOMPARE(link->take(), QStringLiteral("config ") + TypesHex);
    QCOMPARE(link->take(), QStringLiteral("idString ") + Id);
    QCOMPARE(sim.process().state(), QProcess::Running);
}

void TestConsoleSim::resynchronisesOnBadInput_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("answerTypes");

    const auto row = [](const char *inputHex, const char *typesHex) {
        QTest::newRow(inputHex) << QByteArray::fromHex(inputHex) << QByteArray::fromHex(typesHex);
    };
    row("12 7F B4 00 00", "94");
    row("B5 00 B4 00 00", "94");
    row("93 00 01 01 B5 00 00", "95");
    row("86 00 00 BA 00 00", "9A");
    row("84 00 01 B5 00 00", "95");
    row("B3 04 F1 B4 00 00", "93 94");
    row("B3 10 00 B3 7F 00 B4 00 00", "94");
}

// Plays the application on the device itself, byte by byte.
void TestConsoleSim::resynchronisesOnBadInput()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, answerTypes);

    ConsoleSim sim;
    QVERIFY2(sim.start(), qPrintable(sim.errorText()));
    const int fd = ::open(QFile::encodeName(sim.devicePath()).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(fd >= 0);
    const auto closeFd = qScopeGuard([fd] { ::close(fd); });
    termios tio{};
    ::tcgetattr(fd, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(fd, TCSANOW, &tio);

    // An id request behind the input marks the end of the answers.
    const QByteArray bytes = input + Protocol::requestIdStringFrame();
    QCOMPARE(::write(fd, bytes.constData(), size_t(bytes.size())), ssize_t(bytes.size()));

    // Read until every expected answer is in (an id answer can be among them,
    // so the marker alone does not end the wait), then a little longer for
    // anything unexpected behind them.
    const qsizetype expected = answerTypes.size() + 1;
    QByteArray types;
    CFrameAssembler assembler;
    QDeadlineTimer deadline(5000);
    QDeadlineTimer grace;
    while (!deadline.hasExpired() && (types.size() < expected || !grace.hasExpired())) {
        if (types.size() >= expected && grace.isForever())
            grace.setRemainingTime(200);
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        char buf[256];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        for (ssize_t i = 0; i < n; ++i)
            if (assembler.push(quint8(buf[i])))
                types.append(char(assembler.frame()[0]));
    }
    QCOMPARE(hex(types), hex(answerTypes + char(Protocol::ID_STRING)));
    QCOMPARE(sim.stop(), 0);
}

void TestConsoleSim::eventsArrive()
{
    ConsoleSim sim({QStringLiteral("--events"), QStringLiteral("0.02")});
    QVERIFY2(sim.start(), qPrintable(sim.errorText()));
    WorkerLink link(sim.devicePath());

    const QRegularExpression plausible(
        QStringLiteral("^((onAir1|onAir2|crmMute|studioMute) (true|false)|(start|stop) ([1-9]|1[0-6]))$"));
    for (int i = 0; i < 10; ++i) {
        const QString event = link.take();
        QVERIFY2(plausible.match(event).hasMatch(), qPrintable(event));
    }
}

void TestConsoleSim::endOfInputKeepsRunning()
{
    ConsoleSim sim({QStringLiteral("--types"), Types});
    std::unique_ptr<WorkerLink> link;
    QVERIFY(startLinked(sim, link));

    sim.process().closeWriteChannel();
    QVERIFY(sim.waitForLog(QStringLiteral("-- end of input")));
    link->worker->requestConfig();
    QCOMPARE(link->take(), QStringLiteral("config ") + TypesHex);
    QCOMPARE(sim.process().state(), QProcess::Running);

    ::kill(pid_t(sim.process().processId()), SIGTERM);
    QVERIFY(sim.process().waitForFinished(3000));
    QCOMPARE(sim.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.process().exitCode(), 0);
}

void TestConsoleSim::badOptionExits2_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");

    QTest::newRow("--types 1,1,2") << QStringList{"--types", "1,1,2"} << "--types: expected 16";
    QTest::newRow("--types 17 values") << QStringList{"--types", "1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1"}
                                       << "--types: expected 16";
    QTest::newRow("--types with x") << QStringList{"--types", "1,1,1,1,1,1,x,1,1,1,1,1,1,1,1,1"}
                                    << "--types: module 7: \"x\" is not a number";
    QTest::newRow("--types with 256") << QStringList{"--types", "1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,256"}
                                      << "--types: module 16: \"256\" is not a number";
    QTest::newRow("--types with 0x80") << QStringList{"--types", "0x80,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1"}
                                       << "--types: module 1: type 128 cannot be sent";
    QTest::newRow("--id of 31 characters") << QStringList{"--id", "0123456789012345678901234567890"}
                                           << "--id: longer than 30 characters (31)";
    QTest::newRow("--id with e acute") << QStringList{"--id", QStringLiteral("caf\u00e9")}
                                       << "--id: \"\u00e9\" (0xe9) cannot be sent";
    QTest::newRow("--id with omega") << QStringList{"--id", QStringLiteral("\u03a9")}
                                     << "--id: \"\u03a9\" is not a Latin-1 character";
    QTest::newRow("--events 0") << QStringList{"--events", "0"} << "--events: \"0\" is not a number of seconds";
    QTest::newRow("--frobnicate") << QStringList{"--frobnicate"} << "Unknown option 'frobnicate'";
    QTest::newRow("positional") << QStringList{"extra"} << "unexpected argument \"extra\"";
}

void TestConsoleSim::badOptionExits2()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);

    QProcess p;
    p.start(ConsoleSim::program(), arguments);
    QVERIFY(p.waitForFinished(5000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 2);
    QCOMPARE(p.readAllStandardOutput(), QByteArray());
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    QVERIFY2(err.contains(message), qPrintable(err));
}

void TestConsoleSim::linkIsMadeAndRemoved_data()
{
    QTest::addColumn<int>("signal"); // 0: the quit command

    QTest::newRow("quit") << 0;
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void TestConsoleSim::linkIsMadeAndRemoved()
{
    QFETCH(int, signal);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("console"));
    // A link left behind by an earlier run is taken over.
    QVERIFY(QFile::link(QStringLiteral("/nonexistent"), path));

    ConsoleSim sim({QStringLiteral("--link"), path, QStringLiteral("--id"), QStringLiteral("Linked desk")});
    QVERIFY2(sim.start(), qPrintable(sim.errorText()));
    QCOMPARE(QFileInfo(path).symLinkTarget(), sim.devicePath());
    {
        // The link is as good as the device for the worker.
        WorkerLink link(path);
        link.worker->requestIdString();
        QCOMPARE(link.take(), QStringLiteral("idString Linked desk"));
    }

    if (signal) {
        ::kill(pid_t(sim.process().processId()), signal);
        QVERIFY(sim.process().waitForFinished(3000));
        QCOMPARE(sim.process().exitCode(), 0);
    } else {
        QCOMPARE(sim.stop(), 0);
    }
    QCOMPARE(sim.process().exitStatus(), QProcess::NormalExit);
    QVERIFY(!QFileInfo(path).isSymLink());
    QVERIFY(!QFileInfo::exists(path));
}

void TestConsoleSim::linkRefusesRegularFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("console"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("keep me");
    file.close();

    QProcess p;
    p.start(ConsoleSim::program(), {QStringLiteral("--link"), path});
    QVERIFY(p.waitForFinished(5000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 1);
    QCOMPARE(p.readAllStandardOutput(), QByteArray());
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    QVERIFY2(err.contains(path + QStringLiteral(" exists and is not a symlink")), qPrintable(err));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("keep me"));
}

QTEST_GUILESS_MAIN(TestConsoleSim)
#include "tst_consolesim.moc"
