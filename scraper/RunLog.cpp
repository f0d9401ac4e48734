#include "scraper/RunLog.h"

#include "scraper/RunFailure.h"

#include <QFile>

#include <optional>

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

const QString kCardLine = QStringLiteral(": Загружаем вакансию: ");
const QString kListLine = QStringLiteral(": Загружаем страницу списка: ");
const QString kErrorLine = QStringLiteral(": Ошибка: ");
// The error pause's line names its seconds: 30, or what the site asked for in Retry-After.
const QString kErrorPauseLine = QStringLiteral(": Включаем паузу на ");
const QString kPauseEndLine = QStringLiteral(": Отключаем паузу, продолжаем работу");

// The text after `marker` when the line carries it right after its time stamp.
std::optional<QString> After(const QString& line, const QString& marker) {
    const qsizetype at = line.indexOf(marker);
    if (at < 0 || line.indexOf(QStringLiteral(": ")) != at)
        return std::nullopt;
    return line.mid(at + marker.size());
}

// The text after the time stamp, from its ": " on.
QStringView LineText(const QString& line) {
    const qsizetype colon = line.indexOf(QStringLiteral(": "));
    return colon < 0 ? QStringView(line) : QStringView(line).mid(colon);
}

} // namespace

QString LogTimeStamp(const QDateTime& at, const QLocale& locale) {
    QString stamp = locale.toString(at.date(), QLocale::ShortFormat);
    const QTime t = at.time();
    if (t.hour() != 0 || t.minute() != 0 || t.second() != 0)
        stamp += u' ' + locale.toString(t, LongTimeFormatWithoutZone(locale));
    return stamp;
}

QString LogLine(const QString& text, const QDateTime& at) {
    return LogTimeStamp(at, QLocale::system()) + text;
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

void WriteLogFile(const QString& path, const QStringList& lines) {
    const QByteArray bytes = LogFileBytes(lines);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() || !file.flush())
        throw ERunFailure(
            TRunFailure{QStringLiteral("Не удалось записать файл журнала \"%1\": %2").arg(path, file.errorString()), 0,
                        std::nullopt});
    file.close();
}

bool IsFailureLine(const QString& line) {
    const QStringView text = LineText(line);
    return text.startsWith(QStringLiteral(": Ошибка: ")) || text.startsWith(QStringLiteral(": ОШИБКА"));
}

TPendingRequest PendingRequestOfLog(const QStringList& logLines) {
    TPendingRequest at;
    for (const QString& line : logLines) {
        if (const auto card = After(line, kCardLine)) {
            at = TPendingRequest{*card, true, 0, 0};
        } else if (const auto list = After(line, kListLine)) {
            at = TPendingRequest{*list, false, 0, 0};
        } else if (After(line, kErrorLine) && !at.target.isEmpty()) {
            ++at.failedAttempts;
        } else if (const auto pause = After(line, kErrorPauseLine)) {
            at.pauseSeconds = qMax(0, pause->section(u' ', 0, 0).toInt());
        } else if (After(line, kPauseEndLine)) {
            at.pauseSeconds = 0;
        }
    }
    return at;
}
