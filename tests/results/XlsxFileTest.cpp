/*
 * Checks the XLSX writer by writing workbooks into temporary directories and reading them back.
 * ZipEntry pulls one archive entry through libzip. ReadWorkbook parses the workbook list, shared
 * strings, one sheet's relationships, the styles and that sheet's XML with QXmlStreamReader into a
 * Workbook of cells, widths, pane, filter, links and print settings, which the tests then compare
 * with what they passed in. Cell text is resolved the way a spreadsheet shows it: shared-string
 * indices are looked up and _xHHHH_ escapes undone, so a value passes only if it comes back
 * exactly. The cases cover the first sheet's fourteen columns, the second and later sheets,
 * printing, value and link limits, column widths and failing writes.
 */
#include "results/XlsxFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTemporaryDir>
#include <QUrl>
#include <QXmlStreamReader>

#include <gtest/gtest.h>
#include <zip.h>

#include <memory>

#include <unistd.h>

// The workbook is read back with libzip rather than the zip code the writer uses, so a fault in
// the archive itself (a bad checksum, a truncated entry) shows up here too.

namespace {

// The CSV's eight columns; the status follows them.
constexpr int kColumns = 8;
// Zero-based indices: the status is column 8 (letter I) and the first salary number column 9 (J).
// kAllColumns is 14, so the last column is N, as in a filter range of "A1:N4".
constexpr int kStatusColumn = kColumns;
// The first sheet's salary as numbers follows the status: from, to, currency, period, tax.
constexpr int kSalaryFromColumn = kStatusColumn + 1;
constexpr int kAllColumns = kSalaryFromColumn + 5;
// Namespace of the r:id attribute that ties a hyperlink element to its relationship.
const char* const kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// zip_discard closes the archive without writing anything back, which suits an archive opened
// read-only.
struct ZipCloser {
    void operator()(zip_t* zip) const { zip_discard(zip); }
};

// One entry of the archive; empty when it is missing. A failed read fails the test.
QByteArray ZipEntry(const QString& path, const char* name) {
    // ZIP_CHECKCONS asks libzip to run extra consistency checks on the archive's directory when it
    // opens it.
    int error = 0;
    std::unique_ptr<zip_t, ZipCloser> zip(
        zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &error));
    if (!zip) {
        ADD_FAILURE() << "not a zip archive: " << path.toStdString() << " (libzip error " << error << ")";
        return {};
    }
    // A missing entry returns an empty array without failing. Callers decide what that means, as
    // with the chart entry that one trend run must not produce.
    zip_file_t* file = zip_fopen(zip.get(), name, 0);
    if (!file)
        return {};
    QByteArray out;
    char buffer[64 * 1024];
    zip_int64_t n = 0;
    // The file is read in 64 KiB chunks. The last zip_fread returns 0 at a clean end and -1 on an
    // error.
    while ((n = zip_fread(file, buffer, sizeof buffer)) > 0)
        out.append(buffer, n);
    // libzip checks the entry's CRC at its end and fails the read on a mismatch.
    EXPECT_EQ(n, 0) << name << ": " << zip_file_strerror(file);
    // The entry is closed only after the check, so zip_file_strerror can still report on it.
    zip_fclose(file);
    return out;
}

bool IsHex(QChar c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// A spreadsheet's reading of "_xHHHH_": the UTF-16 unit HHHH.
QString Unescape(const QString& text) {
    // An escape needs "_x", exactly four hex digits of either case, then '_'. For example
    // "_x0041_" gives "A", while "_x12_" and "_X00e9_" (capital X) stay literal. In "__x0041__"
    // the first underscore is copied as it is, so the escape starts at the second one and the
    // result is "_A_". The check i + 6 < size keeps text[i + 6] in range.
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'_' && i + 6 < text.size() && text[i + 1] == u'x' && text[i + 6] == u'_' &&
            IsHex(text[i + 2]) && IsHex(text[i + 3]) && IsHex(text[i + 4]) && IsHex(text[i + 5])) {
            // Each escape yields one UTF-16 unit, and i += 6 plus the loop's ++i step over all
            // seven characters. A value that itself contains escape-like text matches only if the
            // writer escaped it as well.
            out.append(QChar(char16_t(text.mid(i + 2, 4).toUInt(nullptr, 16))));
            i += 6;
        } else {
            out.append(text[i]);
        }
    }
    return out;
}

// The column letter is 'A' plus the index, so only columns A to Z can be named. Row 2, column 13
// gives "N2".
QString Ref(int row, int col) {
    return QChar(u'A' + col) + QString::number(row);
}

// type is the cell's t attribute: "s" for a shared string, "inlineStr" for inline text, empty for
// a number. style is the s attribute, an index into the Workbook's style lists.
struct Cell {
    QString type;
    QString text; // as a spreadsheet shows it: shared strings looked up, escapes undone
    bool formula = false;
    int style = 0;
};

// sheetNames and printTitles come from workbook.xml and cover every sheet. The cells, widths,
// pane, filter, links and page set-up belong to the one sheet read. rowElements counts that
// sheet's row elements, the header row included.
struct Workbook {
    QStringList sheetNames;
    // The print titles of each sheet by its index, as the workbook defines them.
    QHash<int, QString> printTitles;
    // The sheet's page set-up.
    QString orientation;
    QString fitToWidth;
    QString fitToHeight;
    QString paperSize;
    bool fitToPage = false;
    QHash<QString, Cell> cells;
    QHash<int, double> widths; // by column index from 0
    QString pane;              // "ySplit topLeftCell state"
    QString autoFilter;
    QHash<QString, QString> links; // cell → target, "#location" appended
    QList<bool> boldStyles;        // by cell style index
    QStringList numberFormats;     // by cell style index: the format code, empty for the general one
    int rowElements = 0;

    // A missing cell gives a default Cell: empty text, empty type, style 0.
    Cell At(int row, int col) const { return cells.value(Ref(row, col)); }
    // A style index beyond the list counts as not bold.
    bool IsBold(const Cell& c) const { return c.style < boldStyles.size() && boldStyles[c.style]; }
};

void ExpectWellFormed(const QXmlStreamReader& xml, const char* what) {
    EXPECT_FALSE(xml.hasError()) << what << ": " << xml.errorString().toStdString() << " at line " << xml.lineNumber()
                                 << " column " << xml.columnNumber();
}

// Each si element starts a new string, and every t inside it, rich-text runs included, is appended
// to it. The list index is therefore the number a shared-string cell holds.
QStringList SharedStrings(const QByteArray& data) {
    QStringList out;
    QXmlStreamReader xml(data);
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement) {
            if (xml.name() == u"si")
                out.append(QString());
            else if (xml.name() == u"t")
                out.last() += xml.readElementText();
        }
    }
    // A missing entry gives empty data and is not checked, since a workbook with only inline text
    // needs no shared-string table.
    if (!data.isEmpty())
        ExpectWellFormed(xml, "sharedStrings.xml");
    return out;
}

// Maps each relationship Id to its Target; the sheet's hyperlinks resolve their r:id through this
// map.
QHash<QString, QString> Relationships(const QByteArray& data) {
    QHash<QString, QString> out;
    QXmlStreamReader xml(data);
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == u"Relationship")
            out.insert(xml.attributes().value(QLatin1String("Id")).toString(),
                       xml.attributes().value(QLatin1String("Target")).toString());
    }
    if (!data.isEmpty())
        ExpectWellFormed(xml, "sheet1.xml.rels");
    return out;
}

// Each cell style's boldness and number format code.
void ReadStyles(const QByteArray& data, Workbook& book) {
    // Fonts are numbered in the order their font elements appear, and a b child marks the current
    // font bold. Number format codes are keyed by id; an id with no numFmt element, such as the
    // general format 0, gives an empty string. Each xf inside cellXfs appends one entry to both
    // lists, so a cell's style index reads them directly.
    QList<bool> boldFonts;
    QHash<int, QString> formatCodes;
    QXmlStreamReader xml(data);
    bool inCellXfs = false;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            const auto attrs = xml.attributes();
            if (xml.name() == u"font") {
                boldFonts.append(false);
            } else if (xml.name() == u"b" && !boldFonts.isEmpty()) {
                boldFonts.last() = true;
            } else if (xml.name() == u"numFmt") {
                formatCodes.insert(attrs.value(QLatin1String("numFmtId")).toInt(),
                                   attrs.value(QLatin1String("formatCode")).toString());
            } else if (xml.name() == u"cellXfs") {
                // The flag keeps xf elements of cellStyleXfs out of the lists; only those inside
                // cellXfs are cell styles.
                inCellXfs = true;
            } else if (xml.name() == u"xf" && inCellXfs) {
                book.boldStyles.append(boldFonts.value(attrs.value(QLatin1String("fontId")).toInt()));
                book.numberFormats.append(formatCodes.value(attrs.value(QLatin1String("numFmtId")).toInt()));
            }
        } else if (token == QXmlStreamReader::EndElement && xml.name() == u"cellXfs") {
            inCellXfs = false;
        }
    }
    // Unlike the other parts, styles.xml is checked even when it is empty, so a missing styles
    // entry fails the test.
    ExpectWellFormed(xml, "styles.xml");
}

// The workbook's `sheet`-th sheet, from 1.
Workbook ReadWorkbook(const QString& path, int sheetNumber = 1) {
    // sheetNumber picks both sheetN.xml and its relationships entry. The workbook-wide parts are
    // read again on each call.
    Workbook book;
    {
        QXmlStreamReader xml(ZipEntry(path, "xl/workbook.xml"));
        while (!xml.atEnd()) {
            if (xml.readNext() != QXmlStreamReader::StartElement)
                continue;
            if (xml.name() == u"sheet") {
                book.sheetNames.append(xml.attributes().value(QLatin1String("name")).toString());
            } else if (xml.name() == u"definedName" &&
                       xml.attributes().value(QLatin1String("name")) == u"_xlnm.Print_Titles") {
                // localSheetId counts from 0, so the first sheet's print titles are under key 0
                // while its entry is sheet1.xml.
                const int sheet = xml.attributes().value(QLatin1String("localSheetId")).toInt();
                // The stored text is a range such as "Вакансии!$1:$1", possibly with the sheet
                // name in single quotes; the tests strip quotes before comparing.
                book.printTitles.insert(sheet, xml.readElementText());
            }
        }
        ExpectWellFormed(xml, "workbook.xml");
    }
    const QStringList shared = SharedStrings(ZipEntry(path, "xl/sharedStrings.xml"));
    // A missing relationships entry gives an empty map; a hyperlink's target then comes out empty,
    // followed by any location.
    const QHash<QString, QString> targets =
        Relationships(ZipEntry(path, QStringLiteral("xl/worksheets/_rels/sheet%1.xml.rels").arg(sheetNumber).toUtf8()));
    ReadStyles(ZipEntry(path, "xl/styles.xml"), book);

    const QByteArray sheetEntry = QStringLiteral("xl/worksheets/sheet%1.xml").arg(sheetNumber).toUtf8();
    const QByteArray sheet = ZipEntry(path, sheetEntry.constData());
    EXPECT_FALSE(sheet.isEmpty()) << "no " << sheetEntry.constData();
    QXmlStreamReader xml(sheet);
    QString ref;
    Cell cell;
    // Text is gathered from t elements only between is and its end tag, that is, from inline
    // strings.
    bool inInline = false;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            const auto attrs = xml.attributes();
            const QStringView name = xml.name();
            if (name == u"row") {
                ++book.rowElements;
            } else if (name == u"c") {
                ref = attrs.value(QLatin1String("r")).toString();
                // Every field is reset for each c element, so nothing carries over from the
                // previous cell; a missing s attribute reads as style 0.
                cell = Cell{attrs.value(QLatin1String("t")).toString(), QString(), false,
                            attrs.value(QLatin1String("s")).toInt()};
            } else if (name == u"f") {
                cell.formula = true;
            } else if (name == u"v") {
                // v holds a number's text, or for a shared-string cell the index that is resolved
                // when the cell closes.
                cell.text = xml.readElementText();
            } else if (name == u"is") {
                inInline = true;
            } else if (name == u"t" && inInline) {
                cell.text += xml.readElementText();
            } else if (name == u"pane") {
                // The three attributes are joined with spaces; a frozen header row reads "1 A2
                // frozen".
                book.pane = attrs.value(QLatin1String("ySplit")).toString() + u' ' +
                            attrs.value(QLatin1String("topLeftCell")).toString() + u' ' +
                            attrs.value(QLatin1String("state")).toString();
            } else if (name == u"autoFilter") {
                book.autoFilter = attrs.value(QLatin1String("ref")).toString();
            } else if (name == u"pageSetUpPr") {
                book.fitToPage = attrs.value(QLatin1String("fitToPage")) == u"1";
            } else if (name == u"pageSetup") {
                book.paperSize = attrs.value(QLatin1String("paperSize")).toString();
                book.orientation = attrs.value(QLatin1String("orientation")).toString();
                // Absent, either is 1 to a spreadsheet.
                book.fitToWidth = attrs.hasAttribute(QLatin1String("fitToWidth"))
                                      ? attrs.value(QLatin1String("fitToWidth")).toString()
                                      : QStringLiteral("1");
                book.fitToHeight = attrs.hasAttribute(QLatin1String("fitToHeight"))
                                       ? attrs.value(QLatin1String("fitToHeight")).toString()
                                       : QStringLiteral("1");
            } else if (name == u"col") {
                // col ranges are 1-based and inclusive; min 1, max 3 stores widths for indices 0,
                // 1 and 2.
                for (int c = attrs.value(QLatin1String("min")).toInt(); c <= attrs.value(QLatin1String("max")).toInt();
                     ++c)
                    book.widths.insert(c - 1, attrs.value(QLatin1String("width")).toDouble());
            } else if (name == u"hyperlink") {
                // A hyperlink without an r:id gives an empty target here, so an in-workbook link
                // shows as "#" followed by its location.
                QString target = targets.value(attrs.value(QLatin1String(kRelNs), QLatin1String("id")).toString());
                if (attrs.hasAttribute(QLatin1String("location")))
                    target += u'#' + attrs.value(QLatin1String("location")).toString();
                book.links.insert(attrs.value(QLatin1String("ref")).toString(), target);
            }
        } else if (token == QXmlStreamReader::EndElement) {
            if (xml.name() == u"is") {
                inInline = false;
            } else if (xml.name() == u"c") {
                // The shared index is replaced by its text before unescaping; an index out of
                // range gives empty text.
                if (cell.type == u"s")
                    cell.text = shared.value(cell.text.toInt());
                cell.text = Unescape(cell.text);
                // Cells are stored at their end tag, so a c element with no children is still
                // recorded, with empty text.
                book.cells.insert(ref, cell);
            }
        }
    }
    ExpectWellFormed(xml, sheetEntry.constData());
    return book;
}

// The first sheet's first eight columns, and the closed-cards sheet's, follow this CSV column
// order.
QString Column(const VacancyRow& row, int col) {
    const QString VacancyRow::*const columns[] = {&VacancyRow::CardUrl, &VacancyRow::VacName, &VacancyRow::FirmName,
                                                  &VacancyRow::Duty,    &VacancyRow::Salary,  &VacancyRow::FIO,
                                                  &VacancyRow::Phone,   &VacancyRow::Site};
    return row.*columns[col];
}

// Every value of every row is a text cell holding exactly `expected` (an empty value may have no
// cell at all), and nothing in the sheet is a formula.
void ExpectCells(const Workbook& book, const QList<VacancyRow>& expected) {
    for (int r = 0; r < expected.size(); ++r) {
        for (int col = 0; col < kColumns; ++col) {
            const QString ref = Ref(r + 2, col);
            const QString want = Column(expected[r], col);
            // An absent cell passes only where the expected value is empty.
            if (!book.cells.contains(ref)) {
                EXPECT_TRUE(want.isEmpty()) << "no cell " << ref.toStdString();
                continue;
            }
            const Cell c = book.cells.value(ref);
            // Shared and inline strings both pass; a number cell, whose t attribute is empty, does
            // not.
            EXPECT_TRUE(c.type == u"inlineStr" || c.type == u"s")
                << ref.toStdString() << " is not a text cell: t=\"" << c.type.toStdString() << '"';
            EXPECT_FALSE(c.formula) << ref.toStdString() << " is a formula";
            EXPECT_EQ(c.text, want) << ref.toStdString();
        }
    }
    for (auto it = book.cells.begin(); it != book.cells.end(); ++it)
        EXPECT_FALSE(it->formula) << it.key().toStdString() << " is a formula";
}

// report is what WriteXlsxFile returned.
struct WrittenBook {
    TXlsxReport report;
    Workbook book;
    Workbook closedSheet; // the second sheet, when there are closed cards
};

// Everything is read back before returning, because the temporary directory and the workbook in it
// are removed when dir goes out of scope. closedSheet is left default unless closed rows were
// given.
WrittenBook WriteAndRead(const QList<VacancyRow>& rows, const QList<TRowStatus>& statuses = {},
                         const QList<TXlsxClosedRow>& closed = {}) {
    QTemporaryDir dir;
    EXPECT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("results-20240101000000.xlsx"));
    WrittenBook out;
    out.report = WriteXlsxFile(path, rows, statuses, closed);
    out.book = ReadWorkbook(path);
    if (!closed.isEmpty())
        out.closedSheet = ReadWorkbook(path, 2);
    // Hidden entries are listed as well, so a leftover dot-named temporary file or directory would
    // fail the check.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QFileInfo(path).fileName()})
        << "something besides the workbook is left in the directory";
    return out;
}

VacancyRow SampleRow() {
    return {"https://example.ru/vacancy/1/",
            "Водитель",
            "ООО Ромашка",
            "Возить",
            "50 000",
            "Иван",
            "+79001234567",
            "hr@example.ru"};
}

// A final ".csv" in any case is replaced by ".xlsx"; a name without an extension, or with another
// extension such as ".bak", gets ".xlsx" appended.
TEST(XlsxFile, FileNameSharesTheCsvStem) {
    const struct {
        QString csv;
        QString xlsx;
    } cases[] = {
        {QStringLiteral("results-20240305070809.csv"), QStringLiteral("results-20240305070809.xlsx")},
        {QStringLiteral("results.CSV"), QStringLiteral("results.xlsx")},
        {QStringLiteral("results"), QStringLiteral("results.xlsx")},
        {QStringLiteral("a.csv.bak"), QStringLiteral("a.csv.bak.xlsx")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(XlsxFileName(c.csv), c.xlsx) << c.csv.toStdString();
    EXPECT_EQ(XlsxFileName(ResultFileName(QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9)))),
              QStringLiteral("results-20240305070809.xlsx"));
}

// Fourteen bold title cells and plain data cells, no fifteenth title, a frozen first row and a
// filter over A1:N4 (header plus three rows), in four row elements.
TEST(XlsxFile, OneSheetWithBoldFrozenFilteredHeader) {
    const QList<VacancyRow> rows{SampleRow(), SampleRow(), SampleRow()};
    const WrittenBook w = WriteAndRead(rows);
    const Workbook& book = w.book;

    const QStringList titles{"Карточка вакансии",
                             "Название вакансии",
                             "Название компании",
                             "Долж. обязанности",
                             "Зарплата",
                             "ФИО",
                             "Телефон",
                             "Email",
                             "Статус",
                             "Зарплата от",
                             "Зарплата до",
                             "Валюта",
                             "Период",
                             "Налог"};
    EXPECT_EQ(book.sheetNames, QStringList{QStringLiteral("Вакансии")});
    for (int col = 0; col < kAllColumns; ++col) {
        SCOPED_TRACE(col);
        const Cell title = book.At(1, col);
        EXPECT_EQ(title.text, titles[col]);
        EXPECT_TRUE(title.type == u"inlineStr" || title.type == u"s");
        EXPECT_TRUE(book.IsBold(title));
        EXPECT_FALSE(book.IsBold(book.At(2, col)));
    }
    EXPECT_FALSE(book.cells.contains(Ref(1, kAllColumns))) << "a fifteenth column";
    EXPECT_EQ(book.pane, QStringLiteral("1 A2 frozen"));
    EXPECT_EQ(book.autoFilter, QStringLiteral("A1:N4"));
    EXPECT_EQ(book.rowElements, 4);
    ExpectCells(book, rows);
    EXPECT_EQ(w.report.CutValues, 0);
    EXPECT_EQ(w.report.PlainTextLinks, 0);
}

// The ninth column says how each row stands against earlier runs; new rows are bold throughout,
// their card address a link still, so a filter on "новая" or a glance finds them.
TEST(XlsxFile, StatusColumnAndNewRowsStandOut) {
    VacancyRow sparse = SampleRow();
    sparse.Salary.clear();
    VacancyRow plainUrl = SampleRow();
    plainUrl.CardUrl = QStringLiteral("not a link");
    const QList<VacancyRow> rows{SampleRow(), sparse, SampleRow(), plainUrl, SampleRow()};
    // The last row has no status given: it counts as unchanged.
    const QList<TRowStatus> statuses{TRowStatus::New, TRowStatus::New, TRowStatus::Changed, TRowStatus::New};
    const WrittenBook w = WriteAndRead(rows, statuses);
    const Workbook& book = w.book;
    EXPECT_EQ(book.At(1, kStatusColumn).text, QStringLiteral("Статус"));
    // New gives "новая", Changed gives "изменилась", and a row past the list gets no status cell.
    // Only new rows are bold, so the changed row stays plain.
    const QStringList texts{"новая", "новая", "изменилась", "новая", ""};
    const QList<bool> bold{true, true, false, true, false};
    for (int r = 0; r < rows.size(); ++r) {
        SCOPED_TRACE(r);
        const int sheetRow = r + 2;
        EXPECT_EQ(book.At(sheetRow, kStatusColumn).text, texts[r]);
        for (int col = 0; col < kAllColumns; ++col) {
            // Only cells that exist are checked, since an empty value may have no cell, like the
            // sparse row's salary.
            if (book.cells.contains(Ref(sheetRow, col))) {
                EXPECT_EQ(book.IsBold(book.At(sheetRow, col)), bold[r]) << "column " << col;
            }
        }
    }
    EXPECT_FALSE(book.cells.contains(Ref(6, kStatusColumn))) << "an unchanged row's status is empty";
    // A2 holds the first new row's address; A5 holds "not a link", which gets no link even though
    // that row is new and bold.
    EXPECT_TRUE(book.links.contains(Ref(2, 0))) << "a new row's card address stays a link";
    EXPECT_FALSE(book.links.contains(Ref(5, 0)));
    EXPECT_EQ(book.autoFilter, QStringLiteral("A1:N6"));
    ExpectCells(book, rows);
}

// The salary text read as numbers beside it: amounts as number cells a filter can sort and a sum can
// add, the rest as text, nothing at all for a text that is no salary form; the text itself stays.
TEST(XlsxFile, SalaryAsNumbersAfterTheStatus) {
    // The expected values show the parsing: "тыс." scales 1,5 to 1500, ₸ becomes KZT, "за смену"
    // becomes "смена", a bare amount fills both bounds, and "на руки" goes to the tax column. A
    // text with a second amount (the bonus) and "договорная" give nothing at all.
    struct SalaryRow {
        const char* text;
        const char* from;
        const char* to;
        const char* currency;
        const char* period;
        const char* tax;
    };
    const SalaryRow salaries[] = {
        {"от 80 000 до 120 000 руб. на руки", "80000", "120000", "RUB", "", "на руки"},
        {"до 3 000 USD в месяц", "", "3000", "USD", "месяц", ""},
        {"от 1,5 тыс. ₸ за смену", "1500", "", "KZT", "смена", ""},
        {"45 000", "45000", "45000", "", "", ""},
        {"договорная", "", "", "", "", ""},
        {"от 30 000 руб., премия 10 000", "", "", "", "", ""},
        {"", "", "", "", "", ""},
    };
    QList<VacancyRow> rows;
    for (const SalaryRow& s : salaries) {
        rows.append(SampleRow());
        rows.last().Salary = QString::fromUtf8(s.text);
    }
    // Only the first row is marked New, so only r == 0 is expected bold.
    const WrittenBook w = WriteAndRead(rows, {TRowStatus::New});
    const Workbook& book = w.book;
    for (int r = 0; r < rows.size(); ++r) {
        SCOPED_TRACE(salaries[r].text);
        const int sheetRow = r + 2;
        const char* const amounts[] = {salaries[r].from, salaries[r].to};
        for (int k = 0; k < 2; ++k) {
            const QString ref = Ref(sheetRow, kSalaryFromColumn + k);
            // An empty expected amount means no cell at all, not a zero.
            if (*amounts[k] == 0) {
                EXPECT_FALSE(book.cells.contains(ref))
                    << ref.toStdString() << " holds " << book.At(sheetRow, kSalaryFromColumn + k).text.toStdString();
                continue;
            }
            const Cell amount = book.At(sheetRow, kSalaryFromColumn + k);
            EXPECT_TRUE(amount.type.isEmpty() || amount.type == u"n") << ref.toStdString() << " is not a number";
            EXPECT_EQ(amount.text, QString::fromUtf8(amounts[k])) << ref.toStdString();
            // Amounts use the "#,##0" format, digits grouped in thousands.
            EXPECT_EQ(book.numberFormats.value(amount.style), QStringLiteral("#,##0"));
            EXPECT_EQ(book.IsBold(amount), r == 0) << "a new row is bold throughout";
        }
        const char* const texts[] = {salaries[r].currency, salaries[r].period, salaries[r].tax};
        for (int k = 0; k < 3; ++k) {
            const Cell text = book.At(sheetRow, kSalaryFromColumn + 2 + k);
            EXPECT_EQ(text.text, QString::fromUtf8(texts[k])) << "column " << kSalaryFromColumn + 2 + k;
            if (*texts[k] != 0) {
                EXPECT_TRUE(text.type == u"inlineStr" || text.type == u"s");
            }
        }
    }
    ExpectCells(book, rows);
    // The width of the "до" column (K) must exceed seven characters, the length of 120000 shown
    // with its thousands separator.
    EXPECT_GT(book.widths.value(kSalaryFromColumn + 1), double(QStringLiteral("120 000").size()));
}

// With no rows, the sheet holds one row element, the header, and the filter covers only A1:N1.
TEST(XlsxFile, NoRowsGiveTheHeaderOnly) {
    const WrittenBook w = WriteAndRead({});
    EXPECT_EQ(w.book.rowElements, 1);
    EXPECT_EQ(w.book.At(1, 6).text, QStringLiteral("Телефон"));
    EXPECT_EQ(w.book.autoFilter, QStringLiteral("A1:N1"));
}

// A spreadsheet's date-time number: days since 1899-12-30 with the time of day as their fraction.
double SheetSerial(const QDateTime& at) {
    // Converted to local time first, because the serial is compared against the wall-clock date
    // and time. For 07:30:02.250 the fraction is 27002250 / 86400000, about 0.3125.
    const QDateTime local = at.toLocalTime();
    return double(QDate(1899, 12, 30).daysTo(local.date())) + local.time().msecsSinceStartOfDay() / 86400000.0;
}

// Cards that left the search get a sheet of their own after the first: their last values, their
// address a link, and when they were last seen as a date-time a filter can sort.
TEST(XlsxFile, ClosedCardsGoOnASecondSheetWithTheirLastSight) {
    // gone's duties hold literal escape-like text and end in a BEL control character; both must
    // come back unchanged from the second sheet.
    VacancyRow gone = SampleRow();
    gone.CardUrl = QStringLiteral("https://example.ru/vacancy/2/");
    gone.Duty = QStringLiteral("_x0041_ и звонок") + QChar(u'\x07');
    const QList<TXlsxClosedRow> closed{
        {SampleRow(), QDateTime(QDate(2026, 12, 10), QTime(7, 30, 2, 250))},
        {gone, QDateTime(QDate(2026, 12, 11), QTime(23, 59, 59, 999))},
    };
    const QList<VacancyRow> rows{SampleRow()};
    const WrittenBook w = WriteAndRead(rows, {TRowStatus::New}, closed);
    EXPECT_EQ(w.book.sheetNames, (QStringList{QStringLiteral("Вакансии"), QStringLiteral("Закрылись")}));
    // The first sheet is what it would be without them.
    EXPECT_EQ(w.book.At(1, kStatusColumn).text, QStringLiteral("Статус"));
    EXPECT_EQ(w.book.At(2, kStatusColumn).text, QStringLiteral("новая"));
    EXPECT_EQ(w.book.autoFilter, QStringLiteral("A1:N2"));
    ExpectCells(w.book, rows);

    const Workbook& sheet = w.closedSheet;
    QStringList titles = {"Карточка вакансии", "Название вакансии",
                          "Название компании", "Долж. обязанности",
                          "Зарплата",          "ФИО",
                          "Телефон",           "Email"};
    titles.append(QStringLiteral("Последний раз на сайте"));
    for (int col = 0; col <= kStatusColumn; ++col) {
        SCOPED_TRACE(col);
        EXPECT_EQ(sheet.At(1, col).text, titles[col]);
        EXPECT_TRUE(sheet.IsBold(sheet.At(1, col)));
        EXPECT_FALSE(sheet.IsBold(sheet.At(2, col)));
    }
    EXPECT_EQ(sheet.pane, QStringLiteral("1 A2 frozen"));
    // Nine columns (A to I) over the header plus two closed rows.
    EXPECT_EQ(sheet.autoFilter, QStringLiteral("A1:I3"));
    EXPECT_EQ(sheet.rowElements, 3);
    ExpectCells(sheet, {SampleRow(), gone});
    EXPECT_EQ(sheet.links.value(Ref(3, 0)), gone.CardUrl);
    for (int r = 0; r < closed.size(); ++r) {
        SCOPED_TRACE(r);
        const Cell when = sheet.At(r + 2, kStatusColumn);
        EXPECT_TRUE(when.type.isEmpty() || when.type == u"n") << "a number, not text: " << when.type.toStdString();
        // A tolerance of 1e-8 day is about 0.86 ms, so the stored serial keeps the milliseconds.
        EXPECT_NEAR(when.text.toDouble(), SheetSerial(closed[r].lastSeen), 1e-8) << when.text.toStdString();
        EXPECT_EQ(sheet.numberFormats.value(when.style), QStringLiteral("dd.mm.yyyy hh:mm"));
    }
    EXPECT_EQ(w.report.CutValues, 0);
}

// An only-new run whose only news is closed cards: the first sheet holds its titles alone.
TEST(XlsxFile, ClosedCardsAloneLeaveTheFirstSheetEmpty) {
    // With no rows and only closed cards there are still two sheets: the first holds one row
    // element and a header-only filter.
    const QDateTime seen(QDate(2026, 12, 1), QTime(8, 0));
    const WrittenBook w = WriteAndRead({}, {}, {{SampleRow(), seen}});
    EXPECT_EQ(w.book.sheetNames.size(), 2);
    EXPECT_EQ(w.book.rowElements, 1);
    EXPECT_EQ(w.book.autoFilter, QStringLiteral("A1:N1"));
    EXPECT_EQ(w.closedSheet.rowElements, 2);
    ExpectCells(w.closedSheet, {SampleRow()});
}

// Printed, every sheet shows all nine columns across one page's width, the page turned, as many
// pages long as it takes, and its header row atop every page.
TEST(XlsxFile, EverySheetPrintsLandscapeOnePageWideOnA4WithItsTitlesOnEachPage) {
    const QList<VacancyRow> rows(3, SampleRow());
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("results.xlsx"));
    TXlsxCompanyRow company;
    company.company = QStringLiteral("ООО Ромашка");
    company.open = 3;
    // The fifth argument's first list gives company rows and its second trend rows, as the other
    // cases use it; with closed rows too, this writes three sheets.
    WriteXlsxFile(path, rows, {}, {{SampleRow(), QDateTime(QDate(2026, 12, 1), QTime(8, 0))}}, {{company}, {}});
    const char* const names[] = {"Вакансии", "Закрылись", "Компании"};
    for (int i = 0; i < 3; ++i) {
        const Workbook sheet = ReadWorkbook(path, i + 1);
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(sheet.sheetNames.value(i), QString::fromUtf8(names[i]));
        EXPECT_EQ(sheet.orientation, QStringLiteral("landscape"));
        EXPECT_TRUE(sheet.fitToPage);
        EXPECT_EQ(sheet.fitToWidth, QStringLiteral("1"));
        // In OOXML, a fitToHeight of 0 sets no limit on the page count in height.
        EXPECT_EQ(sheet.fitToHeight, QStringLiteral("0")) << "as many pages long as it takes";
        EXPECT_EQ(sheet.paperSize, QStringLiteral("9")) << "A4";
        // printTitles is keyed by the 0-based sheet index, and quotes around the sheet name are
        // removed before comparing.
        QString titles = sheet.printTitles.value(i);
        titles.remove(u'\'');
        EXPECT_EQ(titles, QString::fromUtf8(names[i]) + QStringLiteral("!$1:$1"));
    }
    // Without closed cards or a summary, the one sheet prints the same way.
    const Workbook alone = WriteAndRead(rows).book;
    EXPECT_EQ(alone.sheetNames, QStringList{QStringLiteral("Вакансии")});
    EXPECT_EQ(alone.orientation, QStringLiteral("landscape"));
    EXPECT_TRUE(alone.fitToPage);
    EXPECT_EQ(alone.paperSize, QStringLiteral("9"));
    EXPECT_EQ(alone.printTitles.size(), 1);
}

// The companies' sheet: text where a value was collected, numbers where they were counted or read, the
// lists one item a line, the newest card a link.
TEST(XlsxFile, CompaniesSheetHoldsCountsRangesListsAndTheNewestCardsLink) {
    TXlsxCompanyRow first;
    // A company name that looks like a formula must be stored as text. The second company's
    // javascript: address is refused as a link, which is the one PlainTextLinks counts.
    first.company = QStringLiteral("=HYPERLINK(\"http://evil.example\")");
    first.open = 12;
    first.newRows = 3;
    first.changedRows = 1;
    first.salaryFrom = 60000;
    first.salaryTo = 150000;
    first.currency = QStringLiteral("RUB");
    first.contacts = {QStringLiteral("Мария"), QStringLiteral("Иван")};
    first.phones = {QStringLiteral("+79001112233"), QStringLiteral("+79004445566")};
    first.emails = {QStringLiteral("hr@alfa.ru")};
    first.newestTitle = QStringLiteral("Кладовщик");
    first.newestUrl = QStringLiteral("https://example.ru/vacancy/7/");
    TXlsxCompanyRow second;
    second.company = QStringLiteral("ООО _x0041_");
    second.open = 1;
    second.salaryTo = 45000;
    second.newestUrl = QStringLiteral("javascript:alert(1)");

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("results.xlsx"));
    const TXlsxReport report = WriteXlsxFile(path, {SampleRow()}, {}, {}, {{first, second}, {}});
    EXPECT_EQ(report.PlainTextLinks, 1) << "the address that may not be a link";
    // There are no closed cards, so the companies sheet is the second sheet.
    const Workbook book = ReadWorkbook(path, 2);
    EXPECT_EQ(book.sheetNames, (QStringList{QStringLiteral("Вакансии"), QStringLiteral("Компании")}));

    const QStringList titles{"Название компании",
                             "Открытых вакансий",
                             "Из них новых",
                             "Из них изменились",
                             "Зарплата от",
                             "Зарплата до",
                             "Валюта",
                             "ФИО",
                             "Телефон",
                             "Email",
                             "Новейшая вакансия",
                             "Карточка новейшей вакансии"};
    for (int col = 0; col < titles.size(); ++col) {
        EXPECT_EQ(book.At(1, col).text, titles[col]) << col;
        EXPECT_TRUE(book.IsBold(book.At(1, col))) << col;
    }
    EXPECT_EQ(book.pane, QStringLiteral("1 A2 frozen"));
    // Twelve columns, A to L, over the header plus two companies.
    EXPECT_EQ(book.autoFilter, QStringLiteral("A1:L3"));

    auto expectText = [&](int row, int col, const QString& want) {
        const Cell c = book.At(row, col);
        EXPECT_TRUE(c.type == u"inlineStr" || c.type == u"s") << Ref(row, col).toStdString();
        EXPECT_EQ(c.text, want) << Ref(row, col).toStdString();
    };
    auto expectNumber = [&](int row, int col, const QString& want) {
        const Cell c = book.At(row, col);
        EXPECT_TRUE(c.type.isEmpty() || c.type == u"n") << Ref(row, col).toStdString();
        EXPECT_EQ(c.text, want) << Ref(row, col).toStdString();
    };
    expectText(2, 0, first.company);
    expectNumber(2, 1, QStringLiteral("12"));
    expectNumber(2, 2, QStringLiteral("3"));
    expectNumber(2, 3, QStringLiteral("1"));
    expectNumber(2, 4, QStringLiteral("60000"));
    expectNumber(2, 5, QStringLiteral("150000"));
    expectText(2, 6, QStringLiteral("RUB"));
    // List fields are joined one item per line with "\n".
    expectText(2, 7, QStringLiteral("Мария\nИван"));
    expectText(2, 8, QStringLiteral("+79001112233\n+79004445566"));
    expectText(2, 9, QStringLiteral("hr@alfa.ru"));
    expectText(2, 10, QStringLiteral("Кладовщик"));
    expectText(2, 11, first.newestUrl);
    EXPECT_EQ(book.links.value(QStringLiteral("L2")), first.newestUrl);
    expectText(3, 0, second.company);
    expectNumber(3, 1, QStringLiteral("1"));
    // An unset new-rows count still shows as 0, while the unset lower salary, E3, gets no cell.
    expectNumber(3, 2, QStringLiteral("0"));
    EXPECT_FALSE(book.cells.contains(QStringLiteral("E3"))) << "no \"от\" stays an empty cell";
    expectNumber(3, 5, QStringLiteral("45000"));
    expectText(3, 11, second.newestUrl);
    EXPECT_FALSE(book.links.contains(QStringLiteral("L3")));
    for (auto it = book.cells.begin(); it != book.cells.end(); ++it)
        EXPECT_FALSE(it->formula) << it.key().toStdString() << " is a formula";
}

// The search's trend on a sheet of its own, printed like the run's rows: a figure an older run's record
// lacks is an empty cell, not a zero; one run draws no chart, two do.
TEST(XlsxFile, TheTrendSheetPrintsLikeTheFirstAndChartsFromTwoRuns) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("r.xlsx"));
    TXlsxTrendRow older;
    older.at = QDateTime(QDate(2026, 12, 1), QTime(8, 0));
    older.newRows = 3;
    older.changedRows = 0;
    // One trend row written. The older run's record lacks the open count, so B2 and E2 stay empty
    // while C2 and D2 show 3 and 0.
    WriteXlsxFile(path, {SampleRow()}, {}, {}, {{}, {older}});
    const Workbook book = ReadWorkbook(path, 2);
    EXPECT_EQ(book.sheetNames, (QStringList{QStringLiteral("Вакансии"), QStringLiteral("Динамика")}));
    EXPECT_EQ(book.At(1, 7).text, QStringLiteral("Валюта"));
    // The date is a number cell (no type given), a date-time serial.
    EXPECT_EQ(book.At(2, 0).type, QString());
    // The whole part is the day count, and 08:00 adds 8 / 24 = 0.333… as the fraction.
    EXPECT_TRUE(book.At(2, 0).text.startsWith(QStringLiteral("46357.33"))) << book.At(2, 0).text.toStdString();
    EXPECT_EQ(book.At(2, 1).text, QString()) << "an older run's open count is unknown";
    EXPECT_EQ(book.At(2, 2).text, QStringLiteral("3"));
    EXPECT_EQ(book.At(2, 3).text, QStringLiteral("0"));
    EXPECT_EQ(book.At(2, 4).text, QString());
    EXPECT_EQ(book.orientation, QStringLiteral("landscape"));
    EXPECT_EQ(book.fitToWidth, QStringLiteral("1"));
    EXPECT_EQ(book.fitToHeight, QStringLiteral("0"));
    QString titles = book.printTitles.value(1);
    titles.remove(u'\'');
    EXPECT_EQ(titles, QStringLiteral("Динамика!$1:$1"));
    EXPECT_TRUE(ZipEntry(path, "xl/charts/chart1.xml").isEmpty()) << "one run is no line";

    // A second write to the same path replaces the workbook. G3 keeps the fraction of 45000.5, and
    // with two runs the chart appears, its series reading B2:B3.
    TXlsxTrendRow later{older.at.addDays(1), 5, 2, 1, 1, 30000.0, 45000.5, QStringLiteral("RUB")};
    WriteXlsxFile(path, {SampleRow()}, {}, {}, {{}, {older, later}});
    EXPECT_EQ(ReadWorkbook(path, 2).At(3, 6).text, QStringLiteral("45000.5"));
    const QByteArray chart = ZipEntry(path, "xl/charts/chart1.xml");
    EXPECT_TRUE(chart.contains("<c:lineChart>"));
    EXPECT_TRUE(chart.contains("!$B$2:$B$3"));
}

// Two runs of one day are two points of the chart: its categories are the runs' labels as text, in a hidden
// column the chart still reads, not the date cells, which would make its axis a time line on which the
// morning's and the evening's run stand at one point.
TEST(XlsxFile, TheTrendChartGivesEachRunAPointOfItsOwn) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("r.xlsx"));
    const QDateTime morning(QDate(2026, 12, 14), QTime(8, 0));
    const TXlsxTrendRow first{morning, 5, 5, 0, 0, {}, {}, {}};
    // Nine hours after the morning run, so its label reads 17:00.
    const TXlsxTrendRow second{morning.addSecs(9 * 3600), 6, 1, 0, 0, {}, {}, {}};
    WriteXlsxFile(path, {SampleRow()}, {}, {}, {{}, {first, second}});
    const Workbook book = ReadWorkbook(path, 2);
    // Column I (index 8) holds each run's label as text.
    EXPECT_EQ(book.At(2, 8).text, QStringLiteral("14.12.2026 08:00"));
    EXPECT_EQ(book.At(3, 8).text, QStringLiteral("14.12.2026 17:00"));
    EXPECT_TRUE(book.At(2, 8).type == u"inlineStr" || book.At(2, 8).type == u"s");
    const QByteArray chart = ZipEntry(path, "xl/charts/chart1.xml");
    // The range of labels in the hidden column is named exactly three times in the chart's XML.
    EXPECT_EQ(chart.count("Динамика'!$I$2:$I$3"), 3) << chart.toStdString();
    EXPECT_FALSE(chart.contains("$A$2:$A$3")) << "no series over the date cells";
    // A plotVisOnly of 1 would make the chart skip the hidden column, so it must be absent or 0.
    EXPECT_FALSE(chart.contains("<c:plotVisOnly val=\"1\"/>")) << "the hidden labels are read";
    const QByteArray sheet = ZipEntry(path, "xl/worksheets/sheet2.xml");
    EXPECT_TRUE(sheet.contains("hidden=\"1\"")) << "the labels' column is hidden";
}

// The rows that need guarding in the CSV go into the workbook as they are.
TEST(XlsxFile, HostileValuesAreTextExactlyAsCollected) {
    // Formula starters, control characters, NULs, lone surrogates, noncharacters, XML markup and
    // escape-like text. ExpectCells passes only if each comes back exactly after XML parsing and
    // Unescape.
    const QString nul(1, QChar(u'\0'));
    const QList<VacancyRow> rows{
        {"=HYPERLINK(\"http://evil/\")", "+1", "-2", "@SUM(A1)", "\tx", "\ry", "\nz", "=1+2"},
        {" =1", "a=b", "'=1", "it's", "a;b;c", ";", "+7 (900) 123-45-67", "\"quoted\""},
        {"", "say \"hi\"", "\"", "a\r\nb", "c\nd\r\ne", "\r\n", "8 800 555-35-35", " both ends "},
        {"", "中文职位", "a😀b", "Қазақстан ЖШС", "€ 1 000 — 2 000 «net»", "Zoë Ødegård", "007", "é"},
        {"", "<b>&amp;</b>", "]]>", "&#1;", "<!-- x -->", "a\u0085b\u2028c", "1e5", "0012345678901234567890"},
        {"",
         "bell\x07"
         "end",
         nul + "lead", "x" + nul + "y", "\x01\x02\x08\x0B\x0C\x0E\x1F", "del\x7F", "+", "@"},
        {"", QStringLiteral("non\uFFFEchar\uFFFF"), QString(QChar(0xD83D)) + "lone", "lone" + QString(QChar(0xDE00)),
         "_x0041_", "a_X00e9_b", "_x12_ _x00zz_ __x0041__", "_x000D_\r"},
        {}, // all empty
    };
    const WrittenBook w = WriteAndRead(rows);
    ExpectCells(w.book, rows);
    EXPECT_EQ(w.report.CutValues, 0);
    // Only the first two rows have card addresses; the empty addresses in the other rows are not
    // counted.
    EXPECT_EQ(w.report.PlainTextLinks, 2) << "=HYPERLINK and \" =1\" are not web addresses";
    EXPECT_TRUE(w.book.links.isEmpty());
}

TEST(XlsxFile, PhonesAreTextWithoutApostrophe) {
    // Plus signs, leading zeros, exponent-like text, a 20-digit number, a leading minus and a
    // formula must all stay text. Unlike the CSV, none gets an apostrophe.
    const QStringList phones{"+79001234567", "89001234567",          "007", "+7 (912) 000-11-22",
                             "1e5",          "12345678901234567890", "-5",  "=2*3"};
    QList<VacancyRow> rows;
    for (const QString& phone : phones) {
        VacancyRow row = SampleRow();
        row.Phone = phone;
        rows.append(row);
    }
    const WrittenBook w = WriteAndRead(rows);
    for (int i = 0; i < phones.size(); ++i) {
        const Cell c = w.book.At(i + 2, 6);
        EXPECT_EQ(c.text, phones[i]);
        EXPECT_TRUE(c.type == u"inlineStr" || c.type == u"s")
            << phones[i].toStdString() << ": t=" << c.type.toStdString();
        EXPECT_FALSE(c.formula);
    }
}

TEST(XlsxFile, LongValuesAreCutOnACharacterBoundaryAndReported) {
    // The offsets below fix kXlsxCellMaxChars at 32767 UTF-16 units.
    const QString a32767(kXlsxCellMaxChars, u'a');
    const QString emoji = QStringLiteral("😀");
    const struct {
        const char* name;
        QString value;
        QString kept;
        bool cut;
    } cases[] = {
        {"100 KB of Cyrillic", QString(100 * 1024, u'Ж'), QString(kXlsxCellMaxChars, u'Ж'), true},
        {"exactly the limit", a32767, a32767, false},
        {"one past the limit", a32767 + u'b', a32767, true},
        {"a surrogate pair that would straddle the limit", a32767.left(32766) + emoji + u'b', a32767.left(32766), true},
        {"a surrogate pair that ends at the limit", a32767.left(32765) + emoji, a32767.left(32765) + emoji, false},
        {"an escape that would straddle the limit", a32767.left(32761) + u'\x01' + u'b', a32767.left(32761), true},
        {"an escape that ends at the limit", a32767.left(32760) + u'\x01', a32767.left(32760) + u'\x01', false},
    };
    QList<VacancyRow> rows;
    QList<VacancyRow> expected;
    int cuts = 0;
    for (const auto& c : cases) {
        rows.append({"", "", "", c.value, "", "", "", ""});
        expected.append({"", "", "", c.kept, "", "", "", ""});
        // Four of the seven cases are cut, and CutValues must equal that count.
        cuts += c.cut;
    }
    const WrittenBook w = WriteAndRead(rows);
    for (int i = 0; i < int(std::size(cases)); ++i) {
        SCOPED_TRACE(cases[i].name);
        const QString text = w.book.At(i + 2, 3).text;
        // Sizes are compared first, and then the strings through EXPECT_TRUE, so a failure does
        // not print texts of 32767 characters.
        EXPECT_EQ(text.size(), cases[i].kept.size());
        EXPECT_TRUE(text == cases[i].kept);
    }
    EXPECT_EQ(w.report.CutValues, cuts);
}

TEST(XlsxFile, CardAddressIsALinkWhereAllowedAndTextElsewhere) {
    // longUrl, over 2000 characters, is refused as a link but fits in a cell whole. hugeUrl, over
    // 100 KiB, is refused and also cut to the cell limit, which is the one CutValues counts.
    const QString longUrl = "https://example.ru/vacancy/" + QString(2100, u'7') + "/";
    const QString hugeUrl = "https://example.ru/" + QString(100 * 1024, u'x');
    const struct {
        QString url;
        bool link;
    } cases[] = {
        {"https://example.ru/vacancy/1/", true},
        {"http://example.ru/vacancy/2/?from=list&page=3", true},
        {"HTTPS://EXAMPLE.RU/vacancy/3/", true},
        {"https://example.ru/vacancy/4/#contacts", true},
        {"https://пример.рф/вакансия/5/", true},
        {"https://example.ru/_x0041_/", true},
        {"/vacancy/6/", false},
        {"javascript:alert(1)", false},
        {"ftp://example.ru/7", false},
        {"https://example.ru/\x01/8/", false},
        {"https://example.ru/\r\n/9/", false},
        {longUrl, false},
        {hugeUrl, false},
        {"", false},
    };
    QList<VacancyRow> rows;
    QList<VacancyRow> expected;
    for (const auto& c : cases) {
        rows.append({c.url, "Повар", "", "", "", "", "", ""});
        expected.append(rows.last());
    }
    // Index size - 2 is hugeUrl, the only value expected cut.
    expected[std::size(cases) - 2].CardUrl.truncate(kXlsxCellMaxChars);

    const WrittenBook w = WriteAndRead(rows);
    ExpectCells(w.book, expected);
    for (int i = 0; i < int(std::size(cases)); ++i) {
        SCOPED_TRACE(cases[i].url.left(60).toStdString());
        const QString ref = Ref(i + 2, 0);
        EXPECT_EQ(w.book.links.contains(ref), cases[i].link);
        if (cases[i].link) {
            // The target is percent-decoded before comparing, so a non-ASCII address stored
            // percent-encoded still matches.
            EXPECT_EQ(QUrl::fromPercentEncoding(w.book.links.value(ref).toUtf8()), cases[i].url);
            EXPECT_NE(w.book.At(i + 2, 0).style, 0) << "a link looks like one";
        }
    }
    // Eight addresses are refused as links, but the empty one is not counted, which leaves 7.
    EXPECT_EQ(w.report.PlainTextLinks, 7);
    EXPECT_EQ(w.report.CutValues, 1);
}

// Links are bounded in number; a longer run still gets every address, as text.
TEST(XlsxFile, LinksPastTheLimitBecomeText) {
    // Of the first kXlsxMaxLinks + 1 rows, the refused relative one takes no slot, so the last
    // linked row has index kXlsxMaxLinks, sheet row kXlsxMaxLinks + 2. The 20 plain-text addresses
    // are the relative one plus the 19 past the limit.
    const int count = int(kXlsxMaxLinks) + 20;
    QList<VacancyRow> rows;
    rows.reserve(count);
    for (int i = 0; i < count; ++i)
        rows.append({QStringLiteral("https://example.ru/vacancy/%1/").arg(i), "", "", "", "", "", "", ""});
    rows[5].CardUrl = "/relative/"; // a refused link does not use up one of the allowed ones
    const WrittenBook w = WriteAndRead(rows);
    ExpectCells(w.book, rows);
    EXPECT_EQ(w.book.links.size(), kXlsxMaxLinks);
    EXPECT_TRUE(w.book.links.contains(Ref(kXlsxMaxLinks + 2, 0)));
    EXPECT_FALSE(w.book.links.contains(Ref(kXlsxMaxLinks + 3, 0)));
    EXPECT_EQ(w.report.PlainTextLinks, 20);
}

TEST(XlsxFile, ColumnWidthsFollowTheContentUpToACap) {
    VacancyRow row = SampleRow();
    row.Duty = QString(500, u'д');
    row.Salary = "1";
    // Twelve wide characters counted double plus one space gives 25.
    row.VacName = QStringLiteral("多语言职位名称 十二个字符"); // twelve wide characters and a space
    // The longest line, the second, has 44 characters, so the width follows it rather than the
    // whole value.
    row.FIO = QStringLiteral("короткая строка\r\nи очень-очень длинная вторая строка значения");
    const WrittenBook w = WriteAndRead({row});
    ASSERT_EQ(w.book.widths.size(), kAllColumns);
    double cap = 0;
    for (int col = 0; col < kColumns; ++col)
        cap = std::max(cap, w.book.widths.value(col));
    EXPECT_EQ(w.book.widths.value(3), cap) << "the 500-character value hits the cap";
    EXPECT_GE(cap, 40);
    EXPECT_LE(cap, 80);
    EXPECT_GT(w.book.widths.value(0), double(row.CardUrl.size()));
    EXPECT_LT(w.book.widths.value(0), cap);
    EXPECT_GE(w.book.widths.value(1), 25.0) << "wide characters count double";
    EXPECT_GE(w.book.widths.value(5), 44.0) << "the longest line counts";
    EXPECT_LT(w.book.widths.value(5), cap);
    // A one-character salary still gets at least the width of its eight-character title.
    EXPECT_GE(w.book.widths.value(4), double(ResultHeaderTexts().at(4).size())) << "never narrower than the title";
}

TEST(XlsxFile, ReplacesAnEarlierFileWhole) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("results.xlsx"));
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        // A stale 1 MiB file; reading the result back through libzip with consistency checks fails
        // if any of it is left.
        old.write(QByteArray(1024 * 1024, 'x'));
    }
    WriteXlsxFile(path, {SampleRow()});
    ExpectCells(ReadWorkbook(path), {SampleRow()});
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"results.xlsx"});
}

TEST(XlsxFile, FailureNamesTheFullPathAndLeavesNothing) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString plainFile = dir.filePath(QStringLiteral("plain-file"));
    {
        QFile file(plainFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // The target is an existing directory: everything is written before the rename fails.
    const QString directory = dir.filePath(QStringLiteral("results-dir.xlsx"));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("results-dir.xlsx")));
    const QString readOnly = dir.filePath(QStringLiteral("read-only"));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("read-only")));
    ASSERT_TRUE(QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::ExeOwner));

    struct Case {
        const char* name;
        QString path;
        bool exists;
    };
    // Same message rules as the CSV writer. Only the existing-directory case leaves something at
    // the path: the directory as it was.
    QList<Case> cases{
        {"missing directory", dir.filePath(QStringLiteral("missing/results.xlsx")), false},
        {"parent is a file", plainFile + QStringLiteral("/results.xlsx"), false},
        {"relative path into a missing directory", QStringLiteral("no-such-dir-for-xlsx/results.xlsx"), false},
        {"target is a directory", directory, true},
    };
    // Permissions do not stop the superuser.
    if (geteuid() != 0)
        cases.append({"read-only directory", readOnly + QStringLiteral("/results.xlsx"), false});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString fullPath = QFileInfo(c.path).absoluteFilePath();
        try {
            WriteXlsxFile(c.path, {SampleRow()});
            ADD_FAILURE() << "no error for " << c.path.toStdString();
        } catch (const EResultFileError& e) {
            const QString message = e.Message();
            EXPECT_TRUE(message.contains(QLatin1Char('"') + fullPath + QLatin1Char('"'))) << message.toStdString();
            EXPECT_GT(message.size(), fullPath.size() + 25) << "no reason given: " << message.toStdString();
            EXPECT_EQ(QString::fromUtf8(e.what()), message);
        }
        EXPECT_EQ(QFileInfo::exists(c.path), c.exists);
    }
    EXPECT_TRUE(QFileInfo(directory).isDir());
    // The directory in the target's place must stay empty, with no workbook written inside it.
    EXPECT_TRUE(QDir(directory).isEmpty());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{"plain-file", "read-only", "results-dir.xlsx"}))
        << "a temporary file or directory is left behind";
    EXPECT_TRUE(QDir(readOnly).isEmpty());
    QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace
