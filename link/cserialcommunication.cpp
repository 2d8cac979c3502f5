#include "cserialcommunication.h"

#include "protocol.h"

#include <QEventLoop>
#include <QMetaObject>

CSerialCommunication::CSerialCommunication(const QString &portName, QObject *parent)
    : QObject(parent)
    , m_portName(portName)
    , m_decoder(this)
{
    // The decoder is a child, so it moves with the worker and emits in its thread.
    connect(&m_decoder, &CFrameDecoder::start, this, &CSerialCommunication::start);
    connect(&m_decoder, &CFrameDecoder::stop, this, &CSerialCommunication::stop);
    connect(&m_decoder, &CFrameDecoder::cardInserted, this, &CSerialCommunication::cardInserted);
    connect(&m_decoder, &CFrameDecoder::config, this, &CSerialCommunication::config);
    connect(&m_decoder, &CFrameDecoder::moduleSetup, this, &CSerialCommunication::moduleSetup);
    connect(&m_decoder, &CFrameDecoder::masterSetup, this, &CSerialCommunication::masterSetup);
    connect(&m_decoder, &CFrameDecoder::idString, this, &CSerialCommunication::idString);
    connect(&m_decoder, &CFrameDecoder::onAir1, this, &CSerialCommunication::onAir1);
    connect(&m_decoder, &CFrameDecoder::onAir2, this, &CSerialCommunication::onAir2);
    connect(&m_decoder, &CFrameDecoder::telcoConnect, this, &CSerialCommunication::telcoConnect);
    connect(&m_decoder, &CFrameDecoder::telcoRing, this, &CSerialCommunication::telcoRing);
    connect(&m_decoder, &CFrameDecoder::telcoCUE, this, &CSerialCommunication::telcoCUE);
    connect(&m_decoder, &CFrameDecoder::telcoMute, this, &CSerialCommunication::telcoMute);
    connect(&m_decoder, &CFrameDecoder::crmMute, this, &CSerialCommunication::crmMute);
    connect(&m_decoder, &CFrameDecoder::studioMute, this, &CSerialCommunication::studioMute);
    connect(&m_decoder, &CFrameDecoder::cueByMicRemote, this, &CSerialCommunication::cueByMicRemote);
}

CSerialCommunication::~CSerialCommunication() = default;

QString CSerialCommunication::displayName() const
{
    QString name = m_portName;
    if (name.startsWith(QLatin1String("/dev/")))
        name.remove(0, 5);
    return name;
}

void CSerialCommunication::readerThread()
{
    if (m_stop.load()) {
        emit finished();
        return;
    }

    m_port = new QSerialPort(m_portName, this);
    m_port->setBaudRate(QSerialPort::Baud57600);
    m_port->setDataBits(QSerialPort::Data8);
    m_port->setFlowControl(QSerialPort::NoFlowControl);
    m_port->setParity(QSerialPort::NoParity);
    m_port->setStopBits(QSerialPort::OneStop);

    if (!m_port->open(QIODevice::ReadWrite)) {
        QString reason;
        switch (m_port->error()) {
        case QSerialPort::DeviceNotFoundError: reason = QStringLiteral("not found"); break;
        case QSerialPort::PermissionError: reason = QStringLiteral("permission denied"); break;
        case QSerialPort::OpenError: reason = QStringLiteral("busy"); break;
        default: reason = m_port->errorString(); break;
        }
        delete m_port;
        m_port = nullptr;
        emit portError(QStringLiteral("cannot open %1: %2").arg(displayName(), reason));
        emit finished();
        return;
    }

    connect(m_port, &QSerialPort::readyRead, this, &CSerialCommunication::readAvailable);
    connect(m_port, &QSerialPort::errorOccurred, this, &CSerialCommunication::handleError);

    // Commands issued before the port opened wait as queued events; the loop
    // delivers them in call order, ahead of anything issued later.
    QEventLoop loop;
    m_loop = &loop;
    if (!m_stop.load()) {
        readAvailable();
        if (m_port)
            loop.exec();
    }
    m_loop = nullptr;

    if (m_port) {
        m_port->close();
        delete m_port;
        m_port = nullptr;
    }
    emit finished();
}

void CSerialCommunication::stopReader()
{
    m_stop.store(true);
    // Wake the worker's loop; if it has not started yet, readerThread() sees the flag.
    QMetaObject::invokeMethod(this, [this] {
        if (m_loop)
            m_loop->quit();
    }, Qt::QueuedConnection);
}

void CSerialCommunication::readAvailable()
{
    if (!m_port)
        return;
    m_decoder.push(m_port->readAll(), &m_stop);
}

void CSerialCommunication::handleError(QSerialPort::SerialPortError error)
{
    if (!m_port || error == QSerialPort::NoError || error == QSerialPort::TimeoutError)
        return;
    QString message;
    switch (error) {
    case QSerialPort::ResourceError:
        message = QStringLiteral("lost %1: device unplugged or hung up").arg(displayName());
        break;
    case QSerialPort::ReadError:
        // The system's reason is often stale here (a hung-up tty reads as EIO
        // after an unrelated ioctl failure), so say what it means instead.
        message = QStringLiteral("read error on %1: device unplugged or hung up").arg(displayName());
        break;
    case QSerialPort::WriteError:
        message = QStringLiteral("write error on %1: %2").arg(displayName(), m_port->errorString());
        break;
    default:
        message = QStringLiteral("%1: %2").arg(displayName(), m_port->errorString());
        break;
    }
    fail(message);
}

void CSerialCommunication::fail(const QString &message)
{
    // Close at once: a dead tty can stay readable forever and spin the loop.
    m_port->disconnect(this);
    m_port->close();
    m_port->deleteLater();
    m_port = nullptr;
    if (!m_failed) {
        m_failed = true;
        emit portError(message);
    }
    if (m_loop)
        m_loop->quit();
}

void CSerialCommunication::send(const QByteArray &frame)
{
    QMetaObject::invokeMethod(this, [this, frame] { writeFrame(frame); }, Qt::QueuedConnection);
}

void CSerialCommunication::writeFrame(const QByteArray &frame)
{
    if (!m_port || m_stop.load())
        return;
    if (m_port->write(frame) != frame.size()) {
        fail(QStringLiteral("write error on %1: %2").arg(displayName(), m_port->errorString()));
        return;
    }
    m_port->flush();
}

void CSerialCommunication::setModuleSetup(uchar *data)
{
    send(QByteArray(reinterpret_cast<const char *>(data), 31));
}

void CSerialCommunication::setMasterSetup(bool auto_cue_reset, bool cue_to_crm, bool auto_comm,
                                          bool enable_setup)
{
    send(Protocol::masterSetupFrame(auto_cue_reset, cue_to_crm, auto_comm, enable_setup));
}

void CSerialCommunication::requestModuleSetup(uchar moduleNumber)
{
    send(Protocol::requestModuleSetupFrame(moduleNumber));
}

void CSerialCommunication::requestMasterSetup() { send(Protocol::requestMasterSetupFrame()); }
void CSerialCommunication::requestConfig() { send(Protocol::requestConfigFrame()); }
void CSerialCommunication::requestIdString() { send(Protocol::requestIdStringFrame()); }
void CSerialCommunication::timerStart() { send(Protocol::timerStartFrame()); }
void CSerialCommunication::timerStop() { send(Protocol::timerStopFrame()); }
void CSerialCommunication::timerReset() { send(Protocol::timerResetFrame()); }
void CSerialCommunication::saveInternal() { send(Protocol::saveInternalFrame()); }
void CSerialCommunication::saveToChipCard() { send(Protocol::saveToChipCardFrame()); }
