/*
 * Reads an xlsx workbook back for tests: it opens the zip with libzip, collects sheet names from
 * xl/workbook.xml, then walks one sheet's XML and gathers the text of its t and v elements into
 * rows after the header, in columns A to N. Read problems become gtest failures, not exceptions.
 * SheetSerial gives the spreadsheet number that date cells are compared against.
 */
#include "support/WorkbookReader.h"

#include <QDate>
#include <QFile>
#include <QXmlStreamReader>
#include <gtest/gtest.h>
#include <zip.h>

#include <memory>

namespace testsupport {

namespace {

// A missing entry yields an empty array, and a short read is only recorded as a test failure.
QByteArray ZipEntry(zip_t* zip, const char* name) {
    zip_stat_t stat;
    if (zip_stat(zip, name, 0, &stat) != 0)
        return {};
    QByteArray data(qsizetype(stat.size), '\0');
    const std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(zip_fopen(zip, name, 0), &zip_fclose);
    EXPECT_EQ(zip_fread(file.get(), data.data(), stat.size), zip_int64_t(stat.size));
    return data;
}

} // namespace

TBook ReadBook(const QString& path, int sheet) {
    TBook book;
    int error = 0;
    zip_t* raw = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    if (raw == nullptr) {
        ADD_FAILURE() << "cannot open " << path.toStdString();
        return book;
    }
    const std::unique_ptr<zip_t, decltype(&zip_discard)> zip(raw, &zip_discard);
    QXmlStreamReader workbook(ZipEntry(zip.get(), "xl/workbook.xml"));
    while (!workbook.atEnd())
        if (workbook.readNext() == QXmlStreamReader::StartElement && workbook.name() == u"sheet")
            book.sheets.append(workbook.attributes().value(QLatin1String("name")).toString());
    // A sheet number past the names found returns the names with no rows.
    if (sheet > book.sheets.size())
        return book;

    QXmlStreamReader xml(ZipEntry(zip.get(), QStringLiteral("xl/worksheets/sheet%1.xml").arg(sheet).toUtf8()));
    int row = 0;
    int column = 0;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == u"row") {
            // Row 1 is the header and gets no list; each later row starts as 14 empty cells.
            if (++row > 1)
                book.rows.append(QStringList(14));
        } else if (xml.name() == u"c") {
            // Only the first letter of the reference counts, so "C5" gives 2; values outside 0 to
            // 13 are dropped below.
            column = xml.attributes().value(QLatin1String("r")).at(0).unicode() - u'A';
        } else if ((xml.name() == u"t" || xml.name() == u"v") && row > 1 && column >= 0 && column < 14) {
            // Text is appended, so several t elements in one cell join into one text.
            book.rows.last()[column] += xml.readElementText();
        }
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return book;
}

double SheetSerial(const QDateTime& at) {
    const QDateTime local = at.toLocalTime();
    // Date and time are taken in local time, so 1900-01-01 at 06:00 local gives 2 days plus 0.25,
    // which is 2.25.
    return double(QDate(1899, 12, 30).daysTo(local.date())) + local.time().msecsSinceStartOfDay() / 86400000.0;
}

} // namespace testsupport
