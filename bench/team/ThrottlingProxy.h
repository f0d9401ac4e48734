/*
 * Forwards loopback TCP connections to a loopback server port at a fixed byte rate in each
 * direction. A listener on a port chosen by the system hands each accepted client to a new
 * connection to the server, and two pump threads start, one per direction, each holding both
 * sockets by shared_ptr. The acceptor polls with a 50 ms timeout so it notices the stop flag. The
 * destructor stops and joins the acceptor first so no pumps are added, then shuts down every
 * socket to wake pumps blocked in recv, and only then joins them.
 */
#pragma once

// A TCP proxy on 127.0.0.1 that passes each connection on to a server of 127.0.0.1 at most `bytesPerSecond`
// each way: a slow link (a VPN, an office's uplink) for the bench, on the machine itself. Header-only, for
// the bench alone.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace bench {

// A socket's descriptor, closed with it.
class TSocket {
public:
    // -1 stands for no descriptor; otherwise the object owns the descriptor and closes it on
    // destruction.
    explicit TSocket(int fd = -1) : m_fd(fd) {}
    ~TSocket() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    TSocket(const TSocket&) = delete;
    TSocket& operator=(const TSocket&) = delete;
    int Fd() const { return m_fd; }
    // shutdown without close keeps the descriptor number valid while the other pump still uses it,
    // so that pump sees end of stream or errors.
    void Shutdown() const {
        if (m_fd >= 0)
            ::shutdown(m_fd, SHUT_RDWR);
    }

private:
    int m_fd;
};

class TThrottlingProxy {
public:
    TThrottlingProxy(std::uint16_t serverPort, std::int64_t bytesPerSecond)
        : m_serverPort(serverPort), m_bytesPerSecond(bytesPerSecond), m_listener(::socket(AF_INET, SOCK_STREAM, 0)) {
        // Port 0 lets the system pick a free port, which getsockname reads back.
        sockaddr_in address = Loopback(0);
        if (m_listener.Fd() < 0 ||
            ::bind(m_listener.Fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listener.Fd(), 8) != 0)
            throw std::runtime_error("the proxy cannot listen");
        socklen_t length = sizeof address;
        ::getsockname(m_listener.Fd(), reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        // The acceptor starts last, once the listener and m_port are ready.
        m_acceptor = std::thread([this] { Accept(); });
    }
    ~TThrottlingProxy() {
        m_stop = true;
        m_acceptor.join();
        {
            const std::lock_guard lock(m_lock);
            for (const auto& socket : m_sockets)
                socket->Shutdown();
        }
        for (std::thread& pump : m_pumps)
            pump.join();
    }
    TThrottlingProxy(const TThrottlingProxy&) = delete;
    TThrottlingProxy& operator=(const TThrottlingProxy&) = delete;

    std::uint16_t Port() const { return m_port; }

private:
    static sockaddr_in Loopback(std::uint16_t port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }

    void Accept() {
        while (!m_stop) {
            pollfd ready{m_listener.Fd(), POLLIN, 0};
            // On a timeout or a poll error the loop only re-checks m_stop.
            if (::poll(&ready, 1, 50) <= 0)
                continue;
            auto client = std::make_shared<TSocket>(::accept(m_listener.Fd(), nullptr, nullptr));
            auto server = std::make_shared<TSocket>(::socket(AF_INET, SOCK_STREAM, 0));
            const sockaddr_in address = Loopback(m_serverPort);
            // On any failure the shared_ptrs drop here, closing whichever descriptors opened, so a
            // client whose server connect fails is simply closed.
            if (client->Fd() < 0 || server->Fd() < 0 ||
                ::connect(server->Fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
                continue;
            const std::lock_guard lock(m_lock);
            m_sockets.push_back(client);
            m_sockets.push_back(server);
            // Each lambda copies both shared_ptrs, keeping the sockets alive while either pump
            // runs; m_sockets keeps them reachable for the destructor.
            m_pumps.emplace_back([this, client, server] { Pump(*client, *server); });
            m_pumps.emplace_back([this, client, server] { Pump(*server, *client); });
        }
    }

    // Passes what `from` sends on to `to`, no faster than the link allows, until either side closes.
    void Pump(const TSocket& from, const TSocket& to) {
        // The rate is averaged from the connection's start, so idle time builds credit and a later
        // burst passes undelayed until the total catches up. At 125000 B/s, the first 4096 bytes
        // are due 32768 µs after start.
        const auto start = std::chrono::steady_clock::now();
        std::int64_t passed = 0;
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::recv(from.Fd(), buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            passed += got;
            // Each byte leaves no earlier than the link would have carried it.
            std::this_thread::sleep_until(start + std::chrono::microseconds(passed * 1'000'000 / m_bytesPerSecond));
            for (ssize_t sent = 0; sent < got;) {
                const ssize_t n = ::send(to.Fd(), buffer + sent, size_t(got - sent), MSG_NOSIGNAL);
                if (n <= 0) {
                    // Shutting down the source also fails the opposite pump, which sends into it,
                    // so both directions end.
                    from.Shutdown();
                    return;
                }
                sent += n;
            }
        }
        // At end of stream or a recv error, shutting down the destination passes the close on and
        // ends the opposite pump's recv.
        to.Shutdown();
    }

    std::uint16_t m_serverPort;
    std::int64_t m_bytesPerSecond;
    TSocket m_listener;
    std::uint16_t m_port = 0;
    // Atomic because the destructor's thread writes it while the acceptor thread reads it.
    std::atomic<bool> m_stop{false};
    // Guards m_sockets and m_pumps between the acceptor and the destructor.
    std::mutex m_lock;
    std::vector<std::shared_ptr<TSocket>> m_sockets;
    std::vector<std::thread> m_pumps;
    std::thread m_acceptor;
};

} // namespace bench
