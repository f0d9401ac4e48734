#pragma once

#include <QString>

#include <atomic>
#include <thread>

namespace testsupport {

// A port on 127.0.0.1 where every TLS handshake fails the way a server fails it when it cannot agree
// on anything with the client: it reads the ClientHello and answers with a fatal handshake_failure
// alert, then hangs up. No HTTP is ever spoken.
class TTlsRefuser {
public:
    TTlsRefuser();
    ~TTlsRefuser();
    TTlsRefuser(const TTlsRefuser&) = delete;
    TTlsRefuser& operator=(const TTlsRefuser&) = delete;

    // "https://127.0.0.1:<port>" followed by pathAndQuery.
    QString Url(const QString& pathAndQuery) const;
    // Connections refused so far.
    int Handshakes() const { return m_handshakes.load(); }

private:
    void Loop();

    int m_listener = -1;
    int m_wake[2] = {-1, -1};
    quint16 m_port = 0;
    std::atomic<int> m_handshakes{0};
    std::thread m_thread;
};

} // namespace testsupport
