#include "linkport.h"

#include "gatewaynote.h"
#include "linktexts.h"
#include "telnetcomport.h"

#include <QFileInfo>
#include <QTcpSocket>
#include <QTimer>

#include <cerrno>
#include <sys/file.h>
#include <unistd.h>

LinkPort::LinkPort(const LinkTarget &target, QObject *parent)
    : QObject(parent)
    , m_target(target)
{
}

LinkPort::~LinkPort()
{
    close();
}

void LinkPort::open()
{
    if (m_target.isServer()) {
        // Its line is the server's: a session attaches to it instead.
        fail(LinkText::english(LinkText::CannotOpen)
                 .arg(m_target.displayName(), LinkText::english(LinkText::ServerIsNoPort)));
        return;
    }
    if (m_target.kind == LinkTarget::Kind::Serial)
        openSerial();
    else
        connectSocket();
}

namespace {

// Who holds a device we cannot have: a gateway leaves a note saying where
// to attach instead; any other program is just "another program".
QString busyReason(const QString &device)
{
    if (const std::optional<QString> held = GatewayNote::heldBy(device))
        return LinkText::english(LinkText::BusyWith).arg(*held);
    return LinkText::english(LinkText::Busy);
}

} // namespace

void LinkPort::openSerial()
{
    const QString name = m_target.displayName();
    // Opened and locked by the device it resolves to, so two names for one
    // device (a by-id link, a symlink of our own) can never share it.
    const QString device = QFileInfo(m_target.path).canonicalFilePath();
    if (device.isEmpty()) {
        fail(LinkText::english(LinkText::CannotOpen).arg(name, LinkText::english(LinkText::NotFound)));
        return;
    }
    if (::access(QFile::encodeName(device).constData(), R_OK | W_OK) != 0 && errno == EACCES) {
        fail(LinkText::english(LinkText::CannotOpen).arg(name, LinkText::english(LinkText::PermissionDenied)));
        return;
    }

    m_serial = new QSerialPort(device, this);
    m_serial->setBaudRate(QSerialPort::Baud57600);
    m_serial->setDataBits(QSerialPort::Data8);
    m_serial->setFlowControl(QSerialPort::NoFlowControl);
    m_serial->setParity(QSerialPort::NoParity);
    m_serial->setStopBits(QSerialPort::OneStop);
    m_serial->setReadBufferSize(MaxBuffered);
    if (!m_serial->open(QIODevice::ReadWrite)) {
        QString reason;
        switch (m_serial->error()) {
        case QSerialPort::DeviceNotFoundError:
            reason = LinkText::english(LinkText::NotFound);
            break;
        case QSerialPort::PermissionError:
        case QSerialPort::OpenError:
            // We may read and write the device (checked above), so what is
            // refused is sharing it: a lock file, TIOCEXCL or EBUSY.
            reason = busyReason(device);
            break;
        default:
            reason = m_serial->errorString();
            break;
        }
        fail(LinkText::english(LinkText::CannotOpen).arg(name, reason));
        return;
    }
    // Root passes TIOCEXCL and a lock file names only one path; an advisory
    // lock on the open device holds against every other opener that asks.
    if (::flock(int(m_serial->handle()), LOCK_EX | LOCK_NB) != 0) {
        fail(LinkText::english(LinkText::CannotOpen).arg(name, busyReason(device)));
        return;
    }
    connect(m_serial, &QSerialPort::errorOccurred, this, &LinkPort::serialError);
    attachDevice(m_serial);
    m_open = true;
    emit opened();
}

void LinkPort::connectSocket()
{
    m_socket = new QTcpSocket(this);
    // Frames are small and a lamp should light now, not after Nagle's wait.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_socket->setReadBufferSize(MaxBuffered);
    m_connectTimer = new QTimer(this);
    m_connectTimer->setSingleShot(true);
    connect(m_connectTimer, &QTimer::timeout, this, [this] {
        fail(LinkText::english(LinkText::CannotConnect)
                 .arg(m_target.displayName(), LinkText::english(LinkText::TimedOut)));
    });
    connect(m_socket, &QAbstractSocket::connected, this, &LinkPort::socketConnected);
    connect(m_socket, &QAbstractSocket::errorOccurred, this, &LinkPort::socketError);
    m_connectTimer->start(ConnectTimeoutMs);
    m_socket->connectToHost(m_target.host, m_target.port);
}

void LinkPort::socketConnected()
{
    m_connectTimer->stop();
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    if (m_target.kind == LinkTarget::Kind::Rfc2217) {
        // Telnet stays inside this device: the decoder sees only data.
        auto *telnet = new TelnetComPort(m_socket, this);
        telnet->open(QIODevice::ReadWrite);
        attachDevice(telnet);
        // Its negotiation answers are written while it reads: they count
        // towards the limit too (connected after it, so checked after it).
        connect(m_socket, &QTcpSocket::readyRead, this, &LinkPort::checkUnsent);
    } else {
        attachDevice(m_socket);
    }
    m_open = true;
    emit opened();
}

void LinkPort::attachDevice(QIODevice *device)
{
    m_device = device;
    connect(device, &QIODevice::readyRead, this, &LinkPort::readyRead);
    connect(device, &QIODevice::bytesWritten, this, &LinkPort::bytesWritten);
}

QByteArray LinkPort::readAll()
{
    return m_device ? m_device->readAll() : QByteArray();
}

QByteArray LinkPort::read(qint64 maxSize)
{
    return m_device ? m_device->read(maxSize) : QByteArray();
}

void LinkPort::write(const QByteArray &frame)
{
    if (!m_device || m_failed)
        return;
    if (m_device->write(frame) != frame.size()) {
        fail(LinkText::english(LinkText::WriteError).arg(m_target.displayName(), m_device->errorString()));
        return;
    }
    if (m_serial)
        m_serial->flush();
    else if (m_socket)
        m_socket->flush();
    checkUnsent();
}

void LinkPort::checkUnsent()
{
    const qint64 unsent = m_serial ? m_serial->bytesToWrite() : m_socket ? m_socket->bytesToWrite() : 0;
    if (unsent <= MaxUnsent)
        return;
    if (m_serial)
        fail(LinkText::english(LinkText::Lost).arg(m_target.displayName(), LinkText::english(LinkText::PortSilent)));
    else
        fail(LinkText::english(LinkText::Lost)
                 .arg(m_target.displayName(), LinkText::english(LinkText::ServerNotReading)));
}

qint64 LinkPort::bytesToWrite() const
{
    return m_device ? m_device->bytesToWrite() : 0;
}

void LinkPort::serialError(QSerialPort::SerialPortError error)
{
    const QString name = m_target.displayName();
    switch (error) {
    case QSerialPort::NoError:
    case QSerialPort::TimeoutError:
        return;
    case QSerialPort::ResourceError:
    case QSerialPort::ReadError:
        // The system's reason is often stale here (a hung-up tty reads as EIO
        // after an unrelated ioctl failure), so say what it means instead.
        fail(LinkText::english(LinkText::Lost).arg(name, LinkText::english(LinkText::Unplugged)));
        return;
    case QSerialPort::WriteError:
        fail(LinkText::english(LinkText::WriteError).arg(name, m_serial->errorString()));
        return;
    default:
        fail(QStringLiteral("%1: %2").arg(name, m_serial->errorString()));
        return;
    }
}

void LinkPort::socketError(QAbstractSocket::SocketError error)
{
    const QString name = m_target.displayName();
    if (!m_open) {
        QString reason;
        switch (error) {
        case QAbstractSocket::ConnectionRefusedError:
            reason = LinkText::english(LinkText::Refused);
            break;
        case QAbstractSocket::HostNotFoundError:
            reason = LinkText::english(LinkText::HostNotFound);
            break;
        case QAbstractSocket::SocketTimeoutError:
            reason = LinkText::english(LinkText::TimedOut);
            break;
        case QAbstractSocket::NetworkError:
            reason = LinkText::english(LinkText::Unreachable);
            break;
        default:
            reason = m_socket->errorString();
            break;
        }
        fail(LinkText::english(LinkText::CannotConnect).arg(name, reason));
        return;
    }
    switch (error) {
    case QAbstractSocket::RemoteHostClosedError:
        fail(LinkText::english(LinkText::Lost).arg(name, LinkText::english(LinkText::ClosedBySerialServer)));
        return;
    default:
        fail(LinkText::english(LinkText::Lost).arg(name, m_socket->errorString()));
        return;
    }
}

void LinkPort::fail(const QString &message)
{
    if (m_failed)
        return;
    m_failed = true;
    // Close at once: a dead tty can stay readable forever and spin the loop.
    close();
    emit failed(message);
}

void LinkPort::close()
{
    m_open = false;
    if (m_connectTimer)
        m_connectTimer->stop();
    if (m_device) {
        m_device->disconnect(this);
        if (m_device != m_serial && m_device != m_socket)
            m_device->deleteLater(); // the Telnet layer over the socket
    }
    m_device = nullptr;
    if (m_serial) {
        m_serial->disconnect(this);
        m_serial->close();
        m_serial->deleteLater();
        m_serial = nullptr;
    }
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket->deleteLater();
        m_socket = nullptr;
    }
}
