#include "platform/BodyText.h"

#include <QIODevice>
#include <QStringDecoder>

#include <algorithm>

QString StreamToString(QIODevice* stream, qint32 count) {
    if (!stream)
        return {};
    const qint64 size = stream->size();
    const qint64 n = std::clamp<qint64>(count, 0, size);
    stream->seek(0);
    return QString::fromLatin1(stream->read(n));
}

QString DecodeBodyText(const QString& ansiText) {
    return DecodeBodyBytes(ansiText.toLatin1());
}

QString DecodeBodyBytes(QByteArrayView body) {
    // The default decoder drops a leading BOM (the page text keeps it) and, being stateful, would
    // silently hold back a sequence cut off at the end instead of marking it.
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::ConvertInitialBom | QStringConverter::Flag::Stateless);
    return decoder.decode(body);
}
