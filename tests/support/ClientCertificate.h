#pragma once

// HTTPS requests read the build's client certificate and its key from the working directory; a test
// that runs the engine copies them into the directory it runs in.
#include <QDir>
#include <QFile>
#include <QString>

namespace testsupport {

// Copies 01cert.pem and 01key.pem from $VELMORA_CERT_DIR (set by ctest to the build directory) into
// `dir`. Empty on success, else what went wrong.
inline QString CopyClientCertificateInto(const QString& dir) {
    const QString certDir = qEnvironmentVariable("VELMORA_CERT_DIR");
    if (certDir.isEmpty())
        return QStringLiteral("VELMORA_CERT_DIR names the build directory with 01cert.pem");
    for (const char* name : {"01cert.pem", "01key.pem"}) {
        if (!QFile::copy(QDir(certDir).filePath(QLatin1String(name)), QDir(dir).filePath(QLatin1String(name))))
            return QStringLiteral("cannot copy %1 from %2 into %3").arg(QLatin1String(name), certDir, dir);
    }
    return {};
}

} // namespace testsupport
