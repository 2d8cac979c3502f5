#pragma once

// A WebSocket client on a plain socket, for peers a well-behaved library
// would never be: it sends any frame it is given and, after the
// handshake's answer, reads nothing until asked, with a small receive
// buffer, so what the server sends piles up on the server's side.

#include <QByteArray>

#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// One masked client frame (RFC 6455) with this opcode and payload.
inline QByteArray maskedFrame(quint8 opcode, const QByteArray &payload)
{
    QByteArray frame;
    frame.append(char(0x80 | opcode));
    frame.append(char(0x80 | payload.size())); // control frames: at most 125
    const char mask[4] = {0x11, 0x22, 0x33, 0x44};
    frame.append(mask, 4);
    for (qsizetype i = 0; i < payload.size(); ++i)
        frame.append(char(payload.at(i) ^ mask[i % 4]));
    return frame;
}

// A WebSocket client on a plain socket with a small receive buffer that
// reads nothing after the handshake's answer, as a hostile peer does.
class RawWebSocket final
{
public:
    RawWebSocket() = default;
    RawWebSocket(const RawWebSocket &) = delete;
    RawWebSocket &operator=(const RawWebSocket &) = delete;
    ~RawWebSocket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    bool open(quint16 port, const QByteArray &authorization = {})
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int small = 4096;
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            return false;
        QByteArray request = "GET /v1/console HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
            + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
              "Sec-WebSocket-Version: 13\r\n";
        if (!authorization.isEmpty())
            request += "Authorization: " + authorization + "\r\n";
        request += "\r\n";
        if (::send(m_fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) != request.size())
            return false;
        // The answer's head, byte by byte, so nothing after it is taken.
        QByteArray head;
        char c = 0;
        const timeval wait{5, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        while (!head.endsWith("\r\n\r\n") && ::recv(m_fd, &c, 1, 0) == 1)
            head.append(c);
        return head.startsWith("HTTP/1.1 101");
    }

    // Sends bytes without waiting; false once the gateway has cut the
    // connection.
    bool send(const QByteArray &bytes)
    {
        const ssize_t sent = ::send(m_fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0)
            m_sent += sent;
        return sent >= 0 || errno == EAGAIN || errno == EWOULDBLOCK;
    }

    // Whether the gateway ended the connection; reads nothing.
    bool isCut()
    {
        pollfd p{m_fd, POLLRDHUP, 0};
        return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLERR | POLLHUP));
    }

    qint64 sentBytes() const { return m_sent; }

private:
    int m_fd = -1;
    qint64 m_sent = 0;
};

