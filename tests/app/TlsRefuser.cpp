#include "app/TlsRefuser.h"

#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {
namespace {

// A TLS record: alert (21), version 3.3, two bytes of payload: level fatal (2), handshake_failure (40).
constexpr unsigned char kHandshakeFailure[] = {0x15, 0x03, 0x03, 0x00, 0x02, 0x02, 0x28};

} // namespace

TTlsRefuser::TTlsRefuser() {
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(m_listener, 16) != 0 || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        ::pipe2(m_wake, O_CLOEXEC) != 0) {
        if (m_listener >= 0)
            ::close(m_listener);
        throw std::runtime_error("the TLS refuser cannot listen on 127.0.0.1");
    }
    m_port = ntohs(addr.sin_port);
    m_thread = std::thread([this] { Loop(); });
}

TTlsRefuser::~TTlsRefuser() {
    const char byte = 1;
    [[maybe_unused]] const auto n = ::write(m_wake[1], &byte, 1);
    m_thread.join();
    ::close(m_listener);
    ::close(m_wake[0]);
    ::close(m_wake[1]);
}

QString TTlsRefuser::Url(const QString& pathAndQuery) const {
    return QStringLiteral("https://127.0.0.1:%1%2").arg(m_port).arg(pathAndQuery);
}

void TTlsRefuser::Loop() {
    for (;;) {
        pollfd p[2] = {{m_listener, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (::poll(p, 2, -1) < 0)
            continue;
        if (p[1].revents)
            return;
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // Wait for the ClientHello, so the alert answers it rather than racing it.
        pollfd in{fd, POLLIN, 0};
        char hello[4096];
        if (::poll(&in, 1, 2000) > 0 && ::recv(fd, hello, sizeof hello, 0) > 0) {
            ++m_handshakes;
            ::send(fd, kHandshakeFailure, sizeof kHandshakeFailure, MSG_NOSIGNAL);
        }
        ::shutdown(fd, SHUT_WR);
        // Read on until the client hangs up: closing with its bytes unread would turn our close into a
        // reset that could overtake the alert.
        for (int i = 0; i < 20 && ::poll(&in, 1, 50) > 0; ++i) {
            if (::recv(fd, hello, sizeof hello, 0) <= 0)
                break;
        }
        ::close(fd);
    }
}

} // namespace testsupport
