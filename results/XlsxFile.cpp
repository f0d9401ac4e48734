#include "results/XlsxFile.h"

#include "results/XlsxTrend.h"
#include "site/SalaryText.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <xlsxwriter.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

#include <unistd.h>

namespace {

// The CSV's eight columns, then the row's status.
constexpr int kValueColumns = 8;
constexpr int kColumns = kValueColumns + 1;
// The first sheet's salary read as numbers, after its status: from, to, currency, period, tax.
constexpr int kSalaryColumns = 5;
constexpr int kMaxColumns = kColumns + kSalaryColumns;
constexpr int kCardUrlColumn = 0;
// A spreadsheet refuses longer link targets.
constexpr qsizetype kMaxLinkChars = 2079;
static_assert(kXlsxMaxLinks <= LXW_MAX_NUMBER_URLS, "a sheet holds no more links");
// Wide enough for a card address or a short sentence; longer values stay readable in the cell.
constexpr double kMaxColumnWidth = 60;
// The autofilter's button sits over the right end of each title.
constexpr double kFilterButtonWidth = 3;

constexpr const char* kCannotCreate = "Не удалось создать файл";
constexpr const char* kCannotWrite = "Не удалось записать файл";

// `what` in UTF-8.
[[noreturn]] void Fail(const char* what, const QString& path, const QString& reason) {
    throw EResultFileError(
        QStringLiteral("%1 \"%2\". %3")
            .arg(QString::fromUtf8(what), QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()), reason));
}

QString ErrnoText() {
    return QString::fromStdString(std::generic_category().message(errno));
}

void Check(lxw_error error, const QString& path) {
    if (error != LXW_NO_ERROR)
        Fail(kCannotWrite, path, QString::fromUtf8(lxw_strerror(error)));
}

// Closing is the only way the library frees a workbook; on an early exit the half-written file
// lands in the temporary directory, which goes with it.
struct WorkbookCloser {
    void operator()(lxw_workbook* workbook) const { workbook_close(workbook); }
};
using WorkbookPtr = std::unique_ptr<lxw_workbook, WorkbookCloser>;

bool IsHexDigit(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
}

// "_xHHHH_" at `i`: a spreadsheet would read it as an escaped character rather than as text.
bool StartsEscapeLookalike(QStringView value, qsizetype i) {
    if (i + 7 > value.size() || (value[i + 1] != u'x' && value[i + 1] != u'X') || value[i + 6] != u'_')
        return false;
    return IsHexDigit(value[i + 2]) && IsHexDigit(value[i + 3]) && IsHexDigit(value[i + 4]) && IsHexDigit(value[i + 5]);
}

// A raw CR would come back as LF from any XML reader, so it is escaped along with the characters
// XML 1.0 forbids outright.
bool NeedsEscape(char16_t u) {
    return (u < 0x20 && u != u'\t' && u != u'\n') || u == 0xFFFE || u == 0xFFFF;
}

// Most values go into the sheet unchanged; this spares them the character-by-character copy.
bool IsPlainCellText(QStringView value) {
    if (value.size() > kXlsxCellMaxChars)
        return false;
    return std::none_of(value.begin(), value.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return u < 0x20 || u == u'_' || c.isSurrogate() || u >= 0xFFFE;
    });
}

// Replaces `out` with the cell text of `value`: escaped as WriteXlsxFile describes and at most
// kXlsxCellMaxChars units long. False when the value had to be cut.
bool MakeCellText(QString& out, QStringView value) {
    out.truncate(0);
    const qsizetype n = value.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = value[i];
        const char16_t u = c.unicode();
        if (c.isHighSurrogate() && i + 1 < n && value[i + 1].isLowSurrogate()) {
            if (out.size() + 2 > kXlsxCellMaxChars)
                return false;
            out.append(c);
            out.append(value[++i]);
        } else if (NeedsEscape(u) || c.isSurrogate() || (u == u'_' && StartsEscapeLookalike(value, i))) {
            if (out.size() + 7 > kXlsxCellMaxChars)
                return false;
            out.append(QString::asprintf("_x%04X_", unsigned(u)));
        } else {
            if (out.size() + 1 > kXlsxCellMaxChars)
                return false;
            out.append(c);
        }
    }
    return true;
}

// Only web addresses become links, and only those a spreadsheet accepts whole: the library drops
// control characters from a link target, which would send the user elsewhere.
bool MayBeLink(QStringView url) {
    if (url.size() > kMaxLinkChars)
        return false;
    if (!url.startsWith(u"http://", Qt::CaseInsensitive) && !url.startsWith(u"https://", Qt::CaseInsensitive))
        return false;
    return std::none_of(url.begin(), url.end(), [](QChar c) {
        return c.unicode() < 0x20 || c.unicode() == 0x7F || c.isSurrogate() || NeedsEscape(c.unicode());
    });
}

// Columns a character takes in a spreadsheet's default font: East Asian wide characters and
// emoji take two.
int CharWidth(char32_t u) {
    const bool wide = (u >= 0x1100 && u <= 0x115F) || (u >= 0x2E80 && u <= 0xA4CF) || (u >= 0xAC00 && u <= 0xD7A3) ||
                      (u >= 0xF900 && u <= 0xFAFF) || (u >= 0xFE30 && u <= 0xFE4F) || (u >= 0xFF00 && u <= 0xFF60) ||
                      (u >= 0xFFE0 && u <= 0xFFE6) || (u >= 0x1F300 && u <= 0x1FAFF) || (u >= 0x20000 && u <= 0x3FFFD);
    return wide ? 2 : 1;
}

// The width of the longest line of `value`, counted no further than `cap`.
double TextWidth(QStringView value, double cap) {
    int widest = 0;
    int line = 0;
    for (qsizetype i = 0; i < value.size() && widest < cap; ++i) {
        char32_t u = value[i].unicode();
        if (value[i].isHighSurrogate() && i + 1 < value.size() && value[i + 1].isLowSurrogate()) {
            u = QChar::surrogateToUcs4(value[i], value[i + 1]);
            ++i;
        }
        if (u == U'\n' || u == U'\r') {
            line = 0;
            continue;
        }
        line += CharWidth(u);
        widest = std::max(widest, line);
    }
    return widest;
}

// The formats every sheet of the workbook shares.
struct TFormats {
    lxw_format* bold = nullptr;
    lxw_format* boldLink = nullptr;
    lxw_format* dateTime = nullptr;
    lxw_format* amount = nullptr;
    lxw_format* boldAmount = nullptr;
};

TFormats AddFormats(const QString& path, lxw_workbook* workbook) {
    TFormats formats{workbook_add_format(workbook), workbook_add_format(workbook), workbook_add_format(workbook),
                     workbook_add_format(workbook), workbook_add_format(workbook)};
    if (!formats.bold || !formats.boldLink || !formats.dateTime || !formats.amount || !formats.boldAmount)
        Check(LXW_ERROR_MEMORY_MALLOC_FAILED, path);
    format_set_bold(formats.bold);
    // A link keeps the look of one in a bold row.
    format_set_bold(formats.boldLink);
    format_set_underline(formats.boldLink, LXW_UNDERLINE_SINGLE);
    format_set_font_color(formats.boldLink, LXW_COLOR_BLUE);
    format_set_num_format(formats.dateTime, "dd.mm.yyyy hh:mm");
    // Amounts in thousands' groups, as the site writes them; the cell keeps the whole number.
    format_set_num_format(formats.amount, "#,##0");
    format_set_num_format(formats.boldAmount, "#,##0");
    format_set_bold(formats.boldAmount);
    return formats;
}

// A local date and time as the spreadsheet keeps it, to the millisecond.
lxw_datetime SheetDateTime(const QDateTime& at) {
    const QDateTime local = at.toLocalTime();
    const QDate date = local.date();
    const QTime time = local.time();
    return {date.year(), date.month(), date.day(), time.hour(), time.minute(), time.second() + time.msec() / 1000.0};
}

// Whether a sheet has the salary's columns after its ninth.
enum class ESalaryColumns { No, Yes };

// One sheet: the CSV's eight columns and a ninth of the sheet's own (on the first sheet, the salary as
// numbers after it), the header row bold and frozen under an autofilter, and the page set up to print.
class TSheetWriter {
public:
    TSheetWriter(const QString& path, lxw_worksheet* sheet, const TFormats& formats, const QString& ninthTitle,
                 ESalaryColumns salary = ESalaryColumns::No)
        : m_path(path), m_sheet(sheet), m_formats(formats), m_ninthTitle(ninthTitle),
          m_columns(salary == ESalaryColumns::Yes ? kMaxColumns : kColumns) {}

    void WriteHeader() {
        QStringList titles = ResultHeaderTexts();
        titles.append(m_ninthTitle);
        if (m_columns == kMaxColumns)
            titles << QStringLiteral("Зарплата от") << QStringLiteral("Зарплата до") << QStringLiteral("Валюта")
                   << QStringLiteral("Период") << QStringLiteral("Налог");
        for (int col = 0; col < m_columns; ++col) {
            WriteText(0, col, titles.at(col), m_formats.bold);
            m_widths[col] = TextWidth(titles.at(col), kMaxColumnWidth) * 1.1 + kFilterButtonWidth;
        }
    }

    // The eight values; the whole row bold when `bold`.
    void WriteValues(lxw_row_t row, const VacancyRow& values, bool bold) {
        const std::array<const QString*, kValueColumns> fields{&values.CardUrl, &values.VacName, &values.FirmName,
                                                               &values.Duty,    &values.Salary,  &values.FIO,
                                                               &values.Phone,   &values.Site};
        lxw_format* format = bold ? m_formats.bold : nullptr;
        for (int col = 0; col < kValueColumns; ++col) {
            const QString& value = *fields[col];
            if (value.isEmpty())
                continue;
            Widen(col, value);
            if (col == kCardUrlColumn)
                WriteCardUrl(row, value, bold ? m_formats.boldLink : nullptr);
            else
                WriteText(row, col, value, format);
        }
    }

    void WriteNinthText(lxw_row_t row, const QString& value, bool bold) {
        if (value.isEmpty())
            return;
        Widen(kValueColumns, value);
        WriteText(row, kValueColumns, value, bold ? m_formats.bold : nullptr);
    }

    void WriteNinthDateTime(lxw_row_t row, const QDateTime& at) {
        lxw_datetime value = SheetDateTime(at);
        Widen(kValueColumns, QStringLiteral("00.00.0000 00:00"));
        Check(worksheet_write_datetime(m_sheet, row, kValueColumns, &value, m_formats.dateTime), m_path);
    }

    // The row's salary text read as numbers; cells stay empty where it states nothing, and all of them
    // when it is no form the parser knows.
    void WriteSalary(lxw_row_t row, const TSalary& salary, bool bold) {
        int col = kColumns;
        for (const std::optional<double>& amount : {salary.from, salary.to}) {
            if (amount) {
                m_widths[col] = std::max(m_widths[col], AmountWidth(*amount));
                Check(
                    worksheet_write_number(m_sheet, row, col, *amount, bold ? m_formats.boldAmount : m_formats.amount),
                    m_path);
            }
            ++col;
        }
        for (const QString* text : {&salary.currency, &salary.period, &salary.tax}) {
            if (!text->isEmpty()) {
                Widen(col, *text);
                WriteText(row, col, *text, bold ? m_formats.bold : nullptr);
            }
            ++col;
        }
    }

    void Finish(lxw_row_t lastRow) {
        for (int col = 0; col < m_columns; ++col)
            Check(worksheet_set_column(m_sheet, col, col, std::min(m_widths[col], kMaxColumnWidth), nullptr), m_path);
        worksheet_freeze_panes(m_sheet, 1, 0);
        Check(worksheet_autofilter(m_sheet, 0, 0, lastRow, lxw_col_t(m_columns - 1)), m_path);
        // Printed as it was, each page showed two of the columns: the page is turned and the
        // sheet shrunk to one page's width, as long as it needs to be, its titles atop every page.
        worksheet_set_landscape(m_sheet);
        worksheet_fit_to_pages(m_sheet, 1, 0);
        Check(worksheet_repeat_rows(m_sheet, 0, 0), m_path);
    }

    const TXlsxReport& Report() const { return m_report; }

private:
    // Digits and a group separator after every three.
    static double AmountWidth(double amount) {
        const qsizetype digits = QString::number(amount, 'f', 0).size();
        return double(digits + (digits - 1) / 3) + 1;
    }

    void Widen(int col, const QString& value) {
        m_widths[col] = std::max(m_widths[col], TextWidth(value, kMaxColumnWidth) + 1);
    }

    // Leaves the cell text of `value` in m_utf8, NUL-terminated for the library.
    void PrepareCellText(const QString& value) {
        QStringView text = value;
        if (!IsPlainCellText(value)) {
            if (!MakeCellText(m_text, value))
                ++m_report.CutValues;
            text = m_text;
        }
        m_utf8.resize(m_encoder.requiredSpace(text.size()));
        char* end = m_encoder.appendToBuffer(m_utf8.data(), text);
        m_utf8.truncate(end - m_utf8.constData());
    }

    void WriteText(lxw_row_t row, lxw_col_t col, const QString& value, lxw_format* format) {
        PrepareCellText(value);
        Check(worksheet_write_string(m_sheet, row, col, m_utf8.constData(), format), m_path);
    }

    void WriteCardUrl(lxw_row_t row, const QString& url, lxw_format* linkFormat) {
        if (m_links < kXlsxMaxLinks && MayBeLink(url)) {
            PrepareCellText(url);
            const QByteArray target = url.toUtf8();
            // The library measures the target after its own percent-escaping, so a refusal is
            // the last word on length; the cell then gets plain text below.
            if (worksheet_write_url_opt(m_sheet, row, kCardUrlColumn, target.constData(), linkFormat,
                                        m_utf8.constData(), nullptr) == LXW_NO_ERROR) {
                ++m_links;
                return;
            }
        }
        ++m_report.PlainTextLinks;
        WriteText(row, kCardUrlColumn, url, linkFormat != nullptr ? m_formats.bold : nullptr);
    }

    QString m_path;
    lxw_worksheet* m_sheet;
    TFormats m_formats;
    QString m_ninthTitle;
    int m_columns;
    std::array<double, kMaxColumns> m_widths{};
    qsizetype m_links = 0;
    TXlsxReport m_report;
    QString m_text;
    QByteArray m_utf8;
    // Every text it is given is whole, so no surrogate half is ever carried over between calls.
    QStringEncoder m_encoder{QStringEncoder::Utf8};
};

lxw_worksheet* AddSheet(const QString& path, lxw_workbook* workbook, const QString& name) {
    const QByteArray utf8 = name.toUtf8();
    // In constant-memory mode a sheet starts with a file for its rows; that is what fails here.
    lxw_worksheet* sheet = workbook_add_worksheet(workbook, utf8.constData());
    if (!sheet)
        Check(LXW_ERROR_CREATING_TMPFILE, path);
    return sheet;
}

void CheckRowCount(const QString& path, qsizetype rows) {
    if (rows > qsizetype(LXW_ROW_MAX) - 1)
        Fail(kCannotWrite, path,
             QStringLiteral("На листе помещается не больше %1 строк данных, а собрано %2.")
                 .arg(LXW_ROW_MAX - 1)
                 .arg(rows));
}

} // namespace

QString XlsxFileName(const QString& csvName) {
    QString stem = csvName;
    if (stem.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive))
        stem.chop(4);
    return stem + QLatin1String(".xlsx");
}

TXlsxReport WriteXlsxFile(const QString& path, const QList<VacancyRow>& rows, const QList<TRowStatus>& statuses,
                          const QList<TXlsxClosedRow>& closed, const TXlsxSummary& summary) {
    CheckRowCount(path, rows.size());
    CheckRowCount(path, closed.size());

    // The library creates the file only when the workbook is closed, under the name it is given;
    // it writes it inside a fresh directory beside the target and the finished file is renamed
    // over the target, so no reader ever sees half a workbook. Its row data goes there too rather
    // than to /tmp, which may be memory.
    const QFileInfo target(path);
    QTemporaryDir work(target.absoluteFilePath() + QLatin1String(".XXXXXX"));
    if (!work.isValid())
        Fail(kCannotCreate, path, work.errorString());
    const QByteArray workDir = QFile::encodeName(work.path());
    const QByteArray workFile = QFile::encodeName(work.filePath(target.fileName()));

    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    options.tmpdir = const_cast<char*>(workDir.constData());
    WorkbookPtr workbook(workbook_new_opt(workFile.constData(), &options));
    if (!workbook)
        Check(LXW_ERROR_MEMORY_MALLOC_FAILED, path);
    const TFormats formats = AddFormats(path, workbook.get());

    TSheetWriter writer(path, AddSheet(path, workbook.get(), QStringLiteral("Вакансии")), formats,
                        QStringLiteral("Статус"), ESalaryColumns::Yes);
    writer.WriteHeader();
    lxw_row_t row = 0;
    for (const VacancyRow& values : rows) {
        const TRowStatus status = statuses.value(row, TRowStatus::Same);
        // New rows stand out at a glance.
        const bool bold = status == TRowStatus::New;
        writer.WriteValues(row + 1, values, bold);
        writer.WriteNinthText(row + 1, RowStatusText(status), bold);
        writer.WriteSalary(row + 1, ParseSalary(values.Salary), bold);
        ++row;
    }
    writer.Finish(row);
    TXlsxReport report = writer.Report();

    if (!closed.isEmpty()) {
        TSheetWriter closedWriter(path, AddSheet(path, workbook.get(), QStringLiteral("Закрылись")), formats,
                                  QStringLiteral("Последний раз на сайте"));
        closedWriter.WriteHeader();
        lxw_row_t closedRow = 0;
        for (const TXlsxClosedRow& card : closed) {
            ++closedRow;
            closedWriter.WriteValues(closedRow, card.row, false);
            closedWriter.WriteNinthDateTime(closedRow, card.lastSeen);
        }
        closedWriter.Finish(closedRow);
        report.CutValues += closedWriter.Report().CutValues;
        report.PlainTextLinks += closedWriter.Report().PlainTextLinks;
    }
    if (!summary.trend.isEmpty())
        WriteXlsxTrendSheet(path, workbook.get(), summary.trend);

    Check(workbook_close(workbook.release()), path);
    // As the CSV's own save does: the data is on disk before the name points at it.
    {
        QFile written(work.filePath(target.fileName()));
        if (!written.open(QIODevice::ReadOnly))
            Fail(kCannotWrite, path, written.errorString());
        if (::fsync(written.handle()) != 0)
            Fail(kCannotWrite, path, ErrnoText());
    }
    if (std::rename(workFile.constData(), QFile::encodeName(target.absoluteFilePath()).constData()) != 0)
        Fail(kCannotWrite, path, ErrnoText());
    return report;
}
