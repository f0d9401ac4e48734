#pragma once

#include <QSocketNotifier>

#include <functional>
#include <memory>
#include <vector>

#include <csignal>

// Hands POSIX signals to the main thread's event loop. A signal handler may do next to nothing
// safely, so it only writes the signal's number into a socket pair; a QSocketNotifier on the other
// end calls `onSignal` on the main thread, one call per signal received, in order.
//
// One at a time per process. The previous handlers come back when it goes.
class TSignalPipe {
public:
    TSignalPipe(const std::vector<int>& signalNumbers, std::function<void(int signal)> onSignal);
    ~TSignalPipe();
    TSignalPipe(const TSignalPipe&) = delete;
    TSignalPipe& operator=(const TSignalPipe&) = delete;

private:
    void ReadSignals();

    struct TFd {
        int fd = -1;
        TFd() = default;
        explicit TFd(int f) : fd(f) {}
        ~TFd();
        TFd(const TFd&) = delete;
        TFd& operator=(const TFd&) = delete;
    };

    TFd m_read;
    TFd m_write;
    std::function<void(int)> m_onSignal;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::vector<std::pair<int, struct sigaction>> m_previous;
};
