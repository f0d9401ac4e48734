/*
 * Loads the client certificate, any further chain certificates and the private key from PEM files
 * and installs them into an OpenSSL context. InstallCredentials loads them under the mutex the
 * first time it needs them and keeps the result for every later call. Each failure becomes an
 * EHttpException with httperrTls whose message names the file. The unique_ptr deleters free every
 * OpenSSL object on all paths, the throwing ones included.
 */
#include "platform/SslContext.h"

#include "platform/HttpError.h"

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
    // Drains the whole queue and keeps the last code, so no stale entry is left to confuse a later
    // report.
    while ((code = ERR_get_error()) != 0)
        last = code;
    if (last == 0)
        return QStringLiteral("неизвестная ошибка");
    char buf[256];
    ERR_error_string_n(last, buf, sizeof buf);
    return QString::fromLatin1(buf);
}

[[noreturn]] void FailSetUp(const QString& reason) {
    throw EHttpException(reason, httperrTls);
}

// Reads the whole file through Qt so that a missing or unreadable file gets the system's own words.
// `role` opens the message: which of the two files it is.
BioPtr OpenPem(const QString& file, QByteArray& holder, const QString& role) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        FailSetUp(role + QStringLiteral("не удалось прочитать \"%1\": %2").arg(file, f.errorString()));
    // `holder` is the caller's buffer and must outlive the BIO, since a memory BIO made by
    // BIO_new_mem_buf reads straight from that buffer.
    holder = f.readAll();
    BioPtr bio(BIO_new_mem_buf(holder.constData(), static_cast<int>(holder.size())));
    if (!bio)
        FailSetUp(role + QStringLiteral("не удалось прочитать \"%1\": не хватило памяти").arg(file));
    return bio;
}

struct TCertificateFile {
    X509Ptr certificate;
    std::vector<X509Ptr> chain; // further certificates after the first
};

TCertificateFile ReadCertificates(const QString& certFile) {
    const QString role = QStringLiteral("сертификат клиента: ");
    QByteArray bytes;
    BioPtr bio = OpenPem(certFile, bytes, role);
    TCertificateFile read;
    // The first PEM certificate is required; a file without one fails here.
    read.certificate.reset(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!read.certificate)
        FailSetUp(role + QStringLiteral("в \"%1\" нет сертификата PEM (%2)").arg(certFile, TakeOpenSslError()));
    // Each further certificate is owned by an X509Ptr in `chain`, in file order.
    while (X509* extra = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr))
        read.chain.emplace_back(extra);
    ERR_clear_error(); // the loop above ends on "no start line", which is no error
    return read;
}

PkeyPtr ReadPrivateKey(const QString& keyFile, const QString& passPhrase) {
    const QString role = QStringLiteral("закрытый ключ: ");
    QByteArray bytes;
    BioPtr bio = OpenPem(keyFile, bytes, role);
    QByteArray pass = passPhrase.toUtf8();
    // With no callback, OpenSSL uses `pass` as the null-terminated passphrase.
    PkeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, pass.data()));
    // The UTF-8 copy of the passphrase is wiped whether or not the key loaded.
    OPENSSL_cleanse(pass.data(), static_cast<size_t>(pass.size()));
    if (!key)
        FailSetUp(role + QStringLiteral("не удалось загрузить \"%1\" (неверная парольная фраза или не ключ PEM: %2)")
                             .arg(keyFile, TakeOpenSslError()));
    return key;
}

} // namespace

struct TSslContext::TCredentials {
    X509Ptr certificate;
    std::vector<X509Ptr> chain; // further certificates in the certificate file
    PkeyPtr key;
};

TSslContext::TSslContext() = default;
TSslContext::~TSslContext() = default;

void TSslContext::InstallCredentials(ssl_ctx_st* ctx) {
    std::lock_guard lock(m_mutex);
    // With neither file named, nothing is installed and the call succeeds.
    if (SslCertFile.isEmpty() && SslPrivKeyFile.isEmpty())
        return;
    // Set only when LoadCredentials returns, so a throw leaves it null and the next call tries the
    // files again.
    if (!m_credentials)
        m_credentials = LoadCredentials();
    // The cache keeps ownership; the context takes its own reference, as the add1 call below does
    // for each chain certificate.
    if (SSL_CTX_use_certificate(ctx, m_credentials->certificate.get()) != 1 ||
        SSL_CTX_use_PrivateKey(ctx, m_credentials->key.get()) != 1)
        FailSetUp(QStringLiteral("не удалось применить сертификат \"%1\": %2").arg(SslCertFile, TakeOpenSslError()));
    for (const X509Ptr& extra : m_credentials->chain) {
        if (SSL_CTX_add1_chain_cert(ctx, extra.get()) != 1)
            FailSetUp(QStringLiteral("не удалось применить цепочку сертификатов из \"%1\": %2")
                          .arg(SslCertFile, TakeOpenSslError()));
    }
}

std::unique_ptr<TSslContext::TCredentials> TSslContext::LoadCredentials() const {
    // Clears errors left by earlier calls so that TakeOpenSslError reports this load.
    ERR_clear_error();
    const QString certFile = SslCertFile;
    // A key kept in the certificate file is found there when no key file is named.
    const QString keyFile = SslPrivKeyFile.isEmpty() ? SslCertFile : SslPrivKeyFile;
    // A key file named without any certificate file is refused.
    if (certFile.isEmpty())
        FailSetUp(QStringLiteral("для ключа \"%1\" не указан файл сертификата").arg(keyFile));
    TCertificateFile certificates = ReadCertificates(certFile);
    auto loaded = std::make_unique<TCredentials>();
    loaded->certificate = std::move(certificates.certificate);
    loaded->chain = std::move(certificates.chain);
    loaded->key = ReadPrivateKey(keyFile, SslPassPhrase);
    // Confirms that the key belongs to the certificate before caching both; the error queue is
    // cleared because the message is built without it.
    if (X509_check_private_key(loaded->certificate.get(), loaded->key.get()) != 1) {
        ERR_clear_error();
        FailSetUp(QStringLiteral("закрытый ключ \"%1\" не подходит к сертификату \"%2\"").arg(keyFile, certFile));
    }
    return loaded;
}
