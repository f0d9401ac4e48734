#include "platform/SslContext.h"

#include <QFile>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <vector>

namespace {

struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

// The last OpenSSL error of this thread as text; the queue is emptied so later calls start clean.
QString TakeOpenSslError() {
    unsigned long code = 0;
    unsigned long last = 0;
    while ((code = ERR_get_error()) != 0)
        last = code;
    if (last == 0)
        return QStringLiteral("unknown error");
    char buf[256];
    ERR_error_string_n(last, buf, sizeof buf);
    return QString::fromLatin1(buf);
}

// Reads the whole file through Qt so that a missing or unreadable file gets the system's own words.
BioPtr OpenPem(const QString& file, QByteArray& holder, QString* error) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read \"%1\": %2").arg(file, f.errorString());
        return nullptr;
    }
    holder = f.readAll();
    BioPtr bio(BIO_new_mem_buf(holder.constData(), static_cast<int>(holder.size())));
    if (!bio)
        *error = QStringLiteral("cannot read \"%1\": out of memory").arg(file);
    return bio;
}

} // namespace

struct TSslContext::TCredentials {
    X509Ptr certificate;
    std::vector<X509Ptr> chain; // further certificates in the certificate file
    PkeyPtr key;
};

TSslContext::TSslContext() = default;
TSslContext::~TSslContext() = default;

QString TSslContext::InstallCredentials(ssl_ctx_st* ctx) {
    std::lock_guard lock(m_mutex);
    if (SslCertFile.isEmpty() && SslPrivKeyFile.isEmpty())
        return {};
    if (!m_credentials) {
        ERR_clear_error();
        auto loaded = std::make_unique<TCredentials>();
        QString error;
        const QString certFile = SslCertFile;
        // A key kept in the certificate file is found there when no key file is named.
        const QString keyFile = SslPrivKeyFile.isEmpty() ? SslCertFile : SslPrivKeyFile;
        if (certFile.isEmpty())
            return QStringLiteral("the key \"%1\" has no certificate file").arg(keyFile);

        QByteArray certBytes;
        BioPtr certBio = OpenPem(certFile, certBytes, &error);
        if (!certBio)
            return QStringLiteral("client certificate: ") + error;
        loaded->certificate.reset(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr));
        if (!loaded->certificate)
            return QStringLiteral("client certificate: \"%1\" holds no PEM certificate (%2)")
                .arg(certFile, TakeOpenSslError());
        while (X509* extra = PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr))
            loaded->chain.emplace_back(extra);
        ERR_clear_error(); // the loop above ends on "no start line", which is no error

        QByteArray keyBytes;
        BioPtr keyBio = OpenPem(keyFile, keyBytes, &error);
        if (!keyBio)
            return QStringLiteral("private key: ") + error;
        QByteArray pass = SslPassPhrase.toUtf8();
        loaded->key.reset(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, pass.data()));
        OPENSSL_cleanse(pass.data(), static_cast<size_t>(pass.size()));
        if (!loaded->key)
            return QStringLiteral("private key: cannot load \"%1\" (wrong pass phrase or not a PEM key: %2)")
                .arg(keyFile, TakeOpenSslError());
        if (X509_check_private_key(loaded->certificate.get(), loaded->key.get()) != 1) {
            ERR_clear_error();
            return QStringLiteral("the private key \"%1\" does not belong to the certificate \"%2\"")
                .arg(keyFile, certFile);
        }
        m_credentials = std::move(loaded);
    }
    if (SSL_CTX_use_certificate(ctx, m_credentials->certificate.get()) != 1 ||
        SSL_CTX_use_PrivateKey(ctx, m_credentials->key.get()) != 1)
        return QStringLiteral("cannot use the certificate \"%1\": %2").arg(SslCertFile, TakeOpenSslError());
    for (const X509Ptr& extra : m_credentials->chain) {
        if (SSL_CTX_add1_chain_cert(ctx, extra.get()) != 1)
            return QStringLiteral("cannot use the certificate chain in \"%1\": %2")
                .arg(SslCertFile, TakeOpenSslError());
    }
    return {};
}
