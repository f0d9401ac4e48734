#include "scraper/RunLog.h"

#include <QFile>

namespace {

// The locale's long time format minus its time zone field: the log shows wall-clock time only, and
// a zone name would make every line longer for nothing.
QString LongTimeFormatWithoutZone(const QLocale& locale) {
    const QString format = locale.timeFormat(QLocale::LongFormat);
    QString out;
    bool quoted = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        if (c == u'\'') {
            quoted = !quoted;
            out += c;
        } else if (!quoted && c == u't') {
            while (i + 1 < format.size() && format.at(i + 1) == u't')
                ++i;
            // Drop the blank that separated the zone from the time, or the one after a leading zone.
            if (!out.isEmpty()) {
                while (!out.isEmpty() && out.back().isSpace())
                    out.chop(1);
            } else {
                while (i + 1 < format.size() && format.at(i + 1).isSpace())
                    ++i;
            }
        } else {
            out += c;
        }
    }
    return out.trimmed();
}

// The characters at which a text view starts a new line of its own: CR LF counts once.
bool IsBlockBreak(char16_t c) {
    return c == u'\n' || c == u'\r' || c == u'\u2029' || c == u'\uFDD0' || c == u'\uFDD1';
}

} // namespace

QString LogTimeStamp(const QDateTime& at, const QLocale& locale) {
    QString stamp = locale.toString(at.date(), QLocale::ShortFormat);
    const QTime t = at.time();
    if (t.hour() != 0 || t.minute() != 0 || t.second() != 0)
        stamp += u' ' + locale.toString(t, LongTimeFormatWithoutZone(locale));
    return stamp;
}

QString LogLine(const QString& text) {
    return LogTimeStamp(QDateTime::currentDateTime(), QLocale::system()) + text;
}

QString LogFileName(quint32 tickCount) {
    return QString::asprintf("log-%d.txt", qint32(tickCount));
}

QByteArray LogFileBytes(const QStringList& lines) {
    QByteArray bytes;
    for (const QString& line : lines) {
        qsizetype start = 0;
        for (qsizetype i = 0; i < line.size(); ++i) {
            const char16_t c = line.at(i).unicode();
            if (!IsBlockBreak(c))
                continue;
            bytes += QStringView(line).mid(start, i - start).toUtf8();
            bytes += "\r\n";
            if (c == u'\r' && i + 1 < line.size() && line.at(i + 1) == u'\n')
                ++i;
            start = i + 1;
        }
        bytes += QStringView(line).mid(start).toUtf8();
        bytes += "\r\n";
    }
    return bytes;
}

bool WriteLogFile(const QString& path, const QStringList& lines, QString& error) {
    const QByteArray bytes = LogFileBytes(lines);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() || !file.flush()) {
        error = QStringLiteral("Не удалось записать файл журнала \"%1\": %2").arg(path, file.errorString());
        return false;
    }
    file.close();
    return true;
}
