#pragma once

#include <QString>

#include <memory>
#include <mutex>

struct ssl_ctx_st; // OpenSSL's SSL_CTX

enum class TSslVersionMethod {
    sslV23_CLIENT, // client side; the highest protocol version both ends support
};

// TLS settings of an HTTPS client. The certificate and key files are read when the first TLS
// connection is set up, and what was loaded is kept for every later connection.
class TSslContext {
public:
    TSslContext();
    ~TSslContext();
    TSslContext(const TSslContext&) = delete;
    TSslContext& operator=(const TSslContext&) = delete;

    QString SslCertFile;    // client certificate (PEM), relative to the working directory
    QString SslPrivKeyFile; // its private key (PEM)
    bool SslVerifyPeer = true;
    TSslVersionMethod SslVersionMethod = TSslVersionMethod::sslV23_CLIENT;
    QString SslPassPhrase; // unlocks the private key

    // Installs the client certificate and key into an OpenSSL context about to open a connection.
    // They are read from their files on the first call that succeeds and reused afterwards; a failed
    // load is tried again next time, so a file put in place later still counts. A failure:
    // EHttpException with httperrTls and what went wrong, naming the file.
    void InstallCredentials(ssl_ctx_st* ctx);

private:
    struct TCredentials;
    std::unique_ptr<TCredentials> LoadCredentials() const;
    std::mutex m_mutex;
    std::unique_ptr<TCredentials> m_credentials;
};
