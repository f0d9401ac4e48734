#pragma once

// What tests compare a run's files with, written out here so that an expectation never comes from
// the code under test.
#include <QByteArray>
#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>

namespace testsupport {

// Windows-1251 for the characters the expected files use, written out here so that the expectation
// does not come from the encoder under test.
struct TCodePoint {
    char16_t unicode;
    unsigned char byte;
};
inline constexpr TCodePoint kCp1251Extras[] = {{u'Ё', 0xA8}, {u'ё', 0xB8}, {u'«', 0xAB}, {u'»', 0xBB}};

inline QByteArray Cp1251(const QString& text) {
    QByteArray out;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x80) {
            out.append(char(u));
        } else if (u >= u'А' && u <= u'я') {
            out.append(char(0xC0 + (u - u'А')));
        } else {
            const auto* extra = std::find_if(std::begin(kCp1251Extras), std::end(kCp1251Extras),
                                             [u](const TCodePoint& p) { return p.unicode == u; });
            if (extra == std::end(kCp1251Extras))
                ADD_FAILURE() << "no byte for U+" << std::hex << int(u) << " in this test's table";
            else
                out.append(char(extra->byte));
        }
    }
    return out;
}

// The way back, only to show a mismatching file readably.
inline QString FromCp1251(const QByteArray& bytes) {
    QString out;
    for (const char b : bytes) {
        const auto byte = static_cast<unsigned char>(b);
        if (byte < 0x80) {
            out.append(QChar(byte));
        } else if (byte >= 0xC0) {
            out.append(QChar(char16_t(u'А' + (byte - 0xC0))));
        } else {
            const auto* extra = std::find_if(std::begin(kCp1251Extras), std::end(kCp1251Extras),
                                             [byte](const TCodePoint& p) { return p.byte == byte; });
            out.append(extra == std::end(kCp1251Extras) ? QChar(0xFFFD) : QChar(extra->unicode));
        }
    }
    return out;
}

// Multi-line texts compare with a line diff in gtest's message.
inline std::string Lines(const QStringList& lines) {
    return lines.join(u'\n').toStdString();
}

// The lines of an export that wrote both files: the CSV, then the workbook of the same name beside it,
// then (for a front end that opens files) the open.
inline QStringList ExportLines(const QString& csvName, bool opens = true) {
    const QString saving = QStringLiteral(": Сохраняем данные в файл Excel: ");
    QStringList lines = {saving + csvName, saving + csvName.chopped(4) + QStringLiteral(".xlsx")};
    if (opens)
        lines.append(QStringLiteral(": Открываем файл с результатами"));
    return lines;
}

// A CSV's path with the workbook's extension.
inline QString XlsxPathOf(const QString& csvPath) {
    return csvPath.chopped(4) + QStringLiteral(".xlsx");
}

// The summary line that closes a run's log, as a test expects it. Its run time, which no test can
// know, stands as "H:MM:SS"; WithRunTimeMasked writes the log's time that way once it has the form.
// Unless told otherwise, every row is new and nothing closed: a run against a journal of its own finds
// nothing delivered before.
inline QString ExpectedSummary(int rows, int noContacts, int blank, int failed, int newRows = -1, int changedRows = 0,
                               int closedRows = 0) {
    return QStringLiteral(": Итого: собрано вакансий %1, новых %2, изменилось %3, закрылось %4, без контактов %5, без "
                          "данных %6, не загружено %7, время работы H:MM:SS")
        .arg(rows)
        .arg(newRows < 0 ? rows : newRows)
        .arg(changedRows)
        .arg(closedRows)
        .arg(noContacts)
        .arg(blank)
        .arg(failed);
}
inline QStringList WithRunTimeMasked(QStringList lines) {
    static const QRegularExpression runTime(
        QStringLiteral("^(: Итого: .*, время работы )[0-9]+:[0-5][0-9]:[0-5][0-9]$"));
    for (QString& line : lines)
        line.replace(runTime, QStringLiteral("\\1H:MM:SS"));
    return lines;
}

inline QByteArray ReadAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

} // namespace testsupport
