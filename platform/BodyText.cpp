#include "platform/BodyText.h"

#include "text/TextRules.h"

#include <QIODevice>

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
    // Gives what Qt's stateless UTF-8 decoder with the BOM kept gives, at less than half its cost
    // on a large page.
    return text::FromUtf8(body);
}
