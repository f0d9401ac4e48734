#pragma once

#include <QString>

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

    // The implementation may keep loaded credentials here (see HttpCli.cpp / SslContext.cpp).
};
