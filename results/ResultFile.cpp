/*
 * Turns vacancy rows into the quoted, semicolon-separated Windows-1251 lines of the result file
 * and writes them. BuildRowText and HeaderText build a line's text. ResultRowLine and
 * ResultHeaderLine encode a single line on their own, while WriteResultFile passes every line
 * through one encoder into a buffer that is written to a QSaveFile in chunks of about 64 KiB and
 * committed at the end. Every failure reaches the caller as EResultFileError through Fail,
 * including a code page's runtime_error.
 */
#include "results/ResultFile.h"

#include "platform/CodePage.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <array>
#include <optional>
#include <stdexcept>

namespace {

// The buffer is written out once it holds at least this many bytes.
constexpr qsizetype kWriteBufferSize = 64 * 1024;

enum class FieldKind { Plain, Phone };

void AppendField(QString& line, const QString& value, FieldKind kind) {
    line.append(u'"');
    if (kind == FieldKind::Phone) {
        // The phone field gets the apostrophe even when it is empty, so an empty phone is written
        // as "'".
        line.append(u'\'');
    } else if (!value.isEmpty()) {
        // Only the first character decides: "-5" becomes "'-5", while "a=b" stays as it is.
        switch (value.front().unicode()) {
        case u'=':
        case u'+':
        case u'-':
        case u'@':
        case u'\t':
        case u'\r':
        case u'\n':
            line.append(u'\'');
            break;
        default:
            break;
        }
    }
    // Quotes are doubled inside the field, so a"b is written as "a""b".
    for (const QChar c : value) {
        if (c == u'"')
            line.append(u'"');
        line.append(c);
    }
    line.append(u'"');
}

void BuildRowText(QString& line, const VacancyRow& row) {
    line.clear();
    // This order must match ResultHeaderTexts column for column; only the phone column is
    // FieldKind::Phone.
    const std::array<std::pair<const QString*, FieldKind>, 8> fields{{
        {&row.CardUrl, FieldKind::Plain},
        {&row.VacName, FieldKind::Plain},
        {&row.FirmName, FieldKind::Plain},
        {&row.Duty, FieldKind::Plain},
        {&row.Salary, FieldKind::Plain},
        {&row.FIO, FieldKind::Plain},
        {&row.Phone, FieldKind::Phone},
        {&row.Site, FieldKind::Plain},
    }};
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0)
            line.append(u';');
        AppendField(line, *fields[i].first, fields[i].second);
    }
    // CR LF ends every line, the last one included.
    line.append(QLatin1String("\r\n"));
}

QString HeaderText() {
    // The titles are joined unescaped: none holds a quote or starts with a formula character.
    return u'"' + ResultHeaderTexts().join(QStringLiteral("\";\"")) + QStringLiteral("\"\r\n");
}

// Word for word the platform's own message for a file it cannot create, kept in English like the
// client's "Request aborted on timeout"; every other message of the file is Russian.
constexpr const char* kCannotCreate = "Cannot create file";
constexpr const char* kCannotWrite = "Не удалось записать файл";

// `what` in UTF-8.
[[noreturn]] void Fail(const char* what, const QString& path, const QString& reason) {
    // The message reads: what, the absolute path in quotes with native separators, then the
    // system's reason.
    throw EResultFileError(
        QStringLiteral("%1 \"%2\". %3")
            .arg(QString::fromUtf8(what), QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()), reason));
}

// The code page's own failure (a system without the converter) as the file's.
template <typename TEncode> void Encode(const QString& path, TEncode&& encode) {
    // Only std::runtime_error is turned into EResultFileError; any other exception passes through
    // unchanged.
    try {
        encode();
    } catch (const std::runtime_error& e) {
        Fail(kCannotWrite, path, QString::fromUtf8(e.what()));
    }
}

} // namespace

QString ResultFileName(const QDateTime& localTime) {
    const QDate d = localTime.date();
    const QTime t = localTime.time();
    // Each part is zero-padded, so month 3 gives 03 and hour 9 gives 09.
    return QString::asprintf("results-%.4d%.2d%.2d%.2d%.2d%.2d.csv", d.year(), d.month(), d.day(), t.hour(), t.minute(),
                             t.second());
}

const QStringList& ResultHeaderTexts() {
    static const QStringList texts{
        QStringLiteral("Карточка вакансии"), QStringLiteral("Название вакансии"),
        QStringLiteral("Название компании"), QStringLiteral("Долж. обязанности"),
        QStringLiteral("Зарплата"),          QStringLiteral("ФИО"),
        QStringLiteral("Телефон"),           QStringLiteral("Email"),
    };
    return texts;
}

QByteArray ResultHeaderLine() {
    return EncodeWindows1251(HeaderText());
}

QByteArray ResultRowLine(const VacancyRow& row) {
    QString line;
    BuildRowText(line, row);
    return EncodeWindows1251(line);
}

void WriteResultFile(const QString& path, const QList<VacancyRow>& rows) {
    std::optional<TWindows1251Encoder> encoder;
    // The encoder is made before the file is opened, so a system without the converter fails
    // before anything is created beside path.
    Encode(path, [&] { encoder.emplace(); });
    // QSaveFile writes to a temporary file beside the target and renames it on commit, so a
    // failed export never leaves a truncated file that looks like a result.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        Fail(kCannotCreate, path, file.errorString());

    QByteArray buffer;
    // The extra 4096 bytes leave room for the row that crosses the threshold, which is appended
    // before the size check.
    buffer.reserve(kWriteBufferSize + 4096);
    auto flush = [&] {
        if (buffer.isEmpty())
            return;
        // A short write counts as a failure; on any throw the uncommitted QSaveFile discards its
        // temporary file.
        if (file.write(buffer) != buffer.size())
            Fail(kCannotWrite, path, file.errorString());
        buffer.truncate(0);
    };

    Encode(path, [&] { encoder->AppendTo(buffer, HeaderText()); });
    QString line;
    for (const VacancyRow& row : rows) {
        BuildRowText(line, row);
        // Every row shares the same encoder. Each flush therefore writes at least kWriteBufferSize
        // bytes, except the last one.
        Encode(path, [&] { encoder->AppendTo(buffer, line); });
        if (buffer.size() >= kWriteBufferSize)
            flush();
    }
    flush();
    // Commit alone replaces the file at path; if it fails, the earlier file stays and the error is
    // thrown.
    if (!file.commit())
        Fail(kCannotWrite, path, file.errorString());
}
