/*
 * Checks that TSslContext::InstallCredentials loads the client certificate and private key files
 * it names into an OpenSSL client context, and that each failure throws an EHttpException with
 * code httperrTls whose message names the file and its cause. SetUp copies a client certificate
 * pair into a temporary directory and points the context's file and pass-phrase fields at it. Each
 * test then renames, removes or reassigns files and fields before calling InstallFailure, which
 * installs into a new SSL_CTX and returns the failure message or an empty string.
 */
#include "platform/SslContext.h"
#include "platform/HttpError.h"

#include "support/ClientCertificate.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <openssl/ssl.h>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Lets the unique_ptr free the SSL_CTX even when InstallCredentials throws out of InstallFailure.
struct SslCtxFree {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxFree>;

class SslContextTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        // The helper returns an empty string on success, so any text it returns becomes the
        // assertion's failure output.
        ASSERT_EQ(testsupport::CopyClientCertificateInto(m_dir.path()), QString());
        m_context.SslCertFile = File("01cert.pem");
        m_context.SslPrivKeyFile = File("01key.pem");
        m_context.SslPassPhrase = QStringLiteral("tulipfox");
    }

    QString File(const char* name) const { return m_dir.filePath(QLatin1String(name)); }

    // The failure of one installation into a fresh OpenSSL context; empty when it succeeded.
    QString InstallFailure() {
        // A new SSL_CTX for every call, so whatever a later install finds already loaded is held
        // by m_context and not by the OpenSSL context.
        const SslCtxPtr ctx(SSL_CTX_new(TLS_client_method()));
        try {
            m_context.InstallCredentials(ctx.get());
            return QString();
        } catch (const EHttpException& e) {
            // A wrong error code fails the test, but the message is still returned so the caller's
            // prefix check also runs.
            EXPECT_EQ(e.ErrorCode(), httperrTls) << e.what();
            return e.Message();
        }
    }

    QTemporaryDir m_dir;
    TSslContext m_context;
};

TEST_F(SslContextTest, FailuresNameTheFileAndTheirCause) {
    // The valid key is given a new name, and every case below refers to it by that name.
    ASSERT_TRUE(QFile::rename(File("01key.pem"), File("key-elsewhere.pem")));
    {
        QFile garbage(File("garbage.pem"));
        ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
        garbage.write("not a certificate\n");
    }
    const struct {
        const char* name;
        const char* certificate;
        const char* key;
        const char* passPhrase;
        QString failureStart;
    } cases[] = {
        {"a key without a certificate", "", "key-elsewhere.pem", "tulipfox",
         QStringLiteral("для ключа \"%1\" не указан файл сертификата").arg(File("key-elsewhere.pem"))},
        {"no certificate file", "missing.pem", "key-elsewhere.pem", "tulipfox",
         QStringLiteral("сертификат клиента: не удалось прочитать \"%1\": ").arg(File("missing.pem"))},
        {"not a certificate", "garbage.pem", "key-elsewhere.pem", "tulipfox",
         QStringLiteral("сертификат клиента: в \"%1\" нет сертификата PEM (").arg(File("garbage.pem"))},
        {"no key file", "01cert.pem", "missing.pem", "tulipfox",
         QStringLiteral("закрытый ключ: не удалось прочитать \"%1\": ").arg(File("missing.pem"))},
        {"wrong pass phrase", "01cert.pem", "key-elsewhere.pem", "tulip",
         QStringLiteral("закрытый ключ: не удалось загрузить \"%1\" (неверная парольная фраза")
             .arg(File("key-elsewhere.pem"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty certificate name leaves the field empty, giving the first case a key with no
        // certificate.
        m_context.SslCertFile = *c.certificate ? File(c.certificate) : QString();
        m_context.SslPrivKeyFile = File(c.key);
        m_context.SslPassPhrase = QLatin1String(c.passPhrase);
        const QString failure = InstallFailure();
        // Only the start is compared, because each expected text ends just before the cause that
        // follows it, either after ": " or inside "(".
        EXPECT_TRUE(failure.startsWith(c.failureStart)) << failure.toStdString();
    }
}

TEST_F(SslContextTest, FileThatAppearsLaterIsTakenNextTime) {
    ASSERT_TRUE(QFile::rename(File("01key.pem"), File("01key.later")));
    // The key is not there yet, so this install must fail at reading it.
    EXPECT_TRUE(InstallFailure().startsWith(QStringLiteral("закрытый ключ: не удалось прочитать")));
    ASSERT_TRUE(QFile::rename(File("01key.later"), File("01key.pem")));
    EXPECT_EQ(InstallFailure(), QString());
    // Loaded once, kept: the files may go now.
    ASSERT_TRUE(QFile::remove(File("01key.pem")));
    EXPECT_EQ(InstallFailure(), QString());
}

TEST_F(SslContextTest, NoFilesNamedInstallsNothing) {
    m_context.SslCertFile.clear();
    m_context.SslPrivKeyFile.clear();
    // With neither file named, the install completes with nothing to load and reports no failure.
    EXPECT_EQ(InstallFailure(), QString());
}

} // namespace
