#include "cli/SignalPipe.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// The write end for the handler; only ever one pipe at a time.
volatile std::sig_atomic_t g_writeFd = -1;

extern "C" void WriteSignalNumber(int signal) {
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(signal);
    // Non-blocking: with the pipe full, a burst of the same signals loses nothing that matters.
    [[maybe_unused]] const ssize_t written = ::write(g_writeFd, &byte, 1);
    errno = saved;
}

} // namespace

TSignalPipe::TFd::~TFd() {
    if (fd >= 0)
        ::close(fd);
}

TSignalPipe::TSignalPipe(const std::vector<int>& signalNumbers, std::function<void(int)> onSignal)
    : m_onSignal(std::move(onSignal)) {
    if (g_writeFd >= 0)
        throw std::logic_error("only one TSignalPipe at a time");
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0)
        throw std::runtime_error("socketpair: " + std::string(std::strerror(errno)));
    m_read.fd = fds[0];
    m_write.fd = fds[1];
    g_writeFd = m_write.fd;

    m_notifier = std::make_unique<QSocketNotifier>(m_read.fd, QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { ReadSignals(); });

    for (const int signal : signalNumbers) {
        struct sigaction action {};
        action.sa_handler = WriteSignalNumber;
        sigemptyset(&action.sa_mask);
        // Restarted, so that no blocking call of the run fails with EINTR because of a signal.
        action.sa_flags = SA_RESTART;
        struct sigaction previous {};
        if (::sigaction(signal, &action, &previous) == 0)
            m_previous.emplace_back(signal, previous);
    }
}

TSignalPipe::~TSignalPipe() {
    for (auto it = m_previous.rbegin(); it != m_previous.rend(); ++it)
        ::sigaction(it->first, &it->second, nullptr);
    g_writeFd = -1;
}

void TSignalPipe::ReadSignals() {
    unsigned char bytes[64];
    for (;;) {
        const ssize_t n = ::read(m_read.fd, bytes, sizeof bytes);
        if (n <= 0)
            return;
        for (ssize_t i = 0; i < n; ++i)
            m_onSignal(bytes[i]);
    }
}
