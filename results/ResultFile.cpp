#include "results/ResultFile.h"

#include "platform/CodePage.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <array>

namespace {

constexpr qsizetype kWriteBufferSize = 64 * 1024;

enum class FieldKind { Plain, Phone };

void AppendField(QString& line, const QString& value, FieldKind kind) {
    line.append(u'"');
    if (kind == FieldKind::Phone) {
        line.append(u'\'');
    } else if (!value.isEmpty()) {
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
    for (const QChar c : value) {
        if (c == u'"')
            line.append(u'"');
        line.append(c);
    }
    line.append(u'"');
}

void BuildRowText(QString& line, const VacancyRow& row) {
    line.clear();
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
    line.append(QLatin1String("\r\n"));
}

QString HeaderText() {
    return u'"' + ResultHeaderTexts().join(QStringLiteral("\";\"")) + QStringLiteral("\"\r\n");
}

[[noreturn]] void Fail(const char* what, const QString& path, const QString& reason) {
    throw EResultFileError(
        QStringLiteral("%1 \"%2\". %3")
            .arg(QLatin1String(what), QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()), reason));
}

} // namespace

QString ResultFileName(const QDateTime& localTime) {
    const QDate d = localTime.date();
    const QTime t = localTime.time();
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
    TWindows1251Encoder encoder;
    // QSaveFile writes to a temporary file beside the target and renames it on commit, so a
    // failed export never leaves a truncated file that looks like a result.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        Fail("Cannot create file", path, file.errorString());

    QByteArray buffer;
    buffer.reserve(kWriteBufferSize + 4096);
    auto flush = [&] {
        if (buffer.isEmpty())
            return;
        if (file.write(buffer) != buffer.size())
            Fail("Cannot write file", path, file.errorString());
        buffer.truncate(0);
    };

    encoder.AppendTo(buffer, HeaderText());
    QString line;
    for (const VacancyRow& row : rows) {
        BuildRowText(line, row);
        encoder.AppendTo(buffer, line);
        if (buffer.size() >= kWriteBufferSize)
            flush();
    }
    flush();
    if (!file.commit())
        Fail("Cannot write file", path, file.errorString());
}
