/*
 * Writes the "Компании" sheet: a bold title row, then one row per TXlsxCompanyRow in the order
 * given. Each cell is written through Text, Number or Link, and each of these first widens its
 * column's running width. The widths are applied, capped at kMaxColumnWidth, only after all rows
 * are written; then the sheet gets its frozen header, autofilter and print setup. Values cut by
 * the shared TCellText and links written as plain text are counted in a TXlsxReport, which
 * WriteCompaniesSheet adds to the caller's.
 */
#include "results/XlsxCompanies.h"

#include "results/XlsxCells.h"

#include <QStringList>

#include <algorithm>
#include <array>

namespace {

// These column indices must keep the order of Titles and of the writes in Write; kColumnCount
// sizes both arrays.
enum EColumn {
    kCompany,
    kOpen,
    kNew,
    kChanged,
    kSalaryFrom,
    kSalaryTo,
    kCurrency,
    kContacts,
    kPhones,
    kEmails,
    kNewestTitle,
    kNewestUrl,
    kColumnCount
};

const std::array<QString, kColumnCount>& Titles() {
    static const std::array<QString, kColumnCount> titles{
        QStringLiteral("Название компании"),
        QStringLiteral("Открытых вакансий"),
        QStringLiteral("Из них новых"),
        QStringLiteral("Из них изменились"),
        QStringLiteral("Зарплата от"),
        QStringLiteral("Зарплата до"),
        QStringLiteral("Валюта"),
        QStringLiteral("ФИО"),
        QStringLiteral("Телефон"),
        QStringLiteral("Email"),
        QStringLiteral("Новейшая вакансия"),
        QStringLiteral("Карточка новейшей вакансии"),
    };
    return titles;
}

class TCompaniesWriter {
public:
    TCompaniesWriter(const QString& path, lxw_workbook* workbook, lxw_worksheet* sheet, lxw_format* bold)
        : m_path(path), m_sheet(sheet), m_bold(bold), m_wrap(workbook_add_format(workbook)),
          m_number(workbook_add_format(workbook)) {
        // A missing format is reported as the library's allocation failure, so the caller gets
        // EResultFileError.
        if (!m_wrap || !m_number)
            xlsx::Check(LXW_ERROR_MEMORY_MALLOC_FAILED, path);
        // A list keeps one name per line, the cell as tall as the list.
        format_set_text_wrap(m_wrap);
        format_set_align(m_wrap, LXW_ALIGN_VERTICAL_TOP);
        // Whole numbers with thousands separators and no decimals.
        format_set_num_format(m_number, "#,##0");
    }

    void Write(const QList<TXlsxCompanyRow>& companies) {
        for (int col = 0; col < kColumnCount; ++col) {
            Text(0, col, Titles()[col], m_bold);
            // A title starts its column's width with 10% extra plus room for the filter button,
            // e.g. 12 columns of title text give 12 × 1.1 + 3 = 16.2.
            m_widths[col] = xlsx::TextWidth(Titles()[col], xlsx::kMaxColumnWidth) * 1.1 + xlsx::kFilterButtonWidth;
        }
        // Row 0 holds the titles. After the loop, row is the last written row, or 0 when there are
        // no companies, and it bounds the autofilter.
        lxw_row_t row = 0;
        for (const TXlsxCompanyRow& company : companies) {
            ++row;
            Text(row, kCompany, company.company);
            Number(row, kOpen, company.open);
            Number(row, kNew, company.newRows);
            Number(row, kChanged, company.changedRows);
            // A missing salary leaves the cell empty rather than writing 0.
            if (company.salaryFrom)
                Number(row, kSalaryFrom, *company.salaryFrom);
            if (company.salaryTo)
                Number(row, kSalaryTo, *company.salaryTo);
            Text(row, kCurrency, company.currency);
            // An empty list joins to an empty string, which Text skips.
            Text(row, kContacts, company.contacts.join(u'\n'), m_wrap);
            Text(row, kPhones, company.phones.join(u'\n'), m_wrap);
            Text(row, kEmails, company.emails.join(u'\n'), m_wrap);
            Text(row, kNewestTitle, company.newestTitle);
            Link(row, kNewestUrl, company.newestUrl);
        }
        for (int col = 0; col < kColumnCount; ++col)
            xlsx::Check(
                worksheet_set_column(m_sheet, col, col, std::min(m_widths[col], xlsx::kMaxColumnWidth), nullptr),
                m_path);
        xlsx::SetUpSheet(m_path, m_sheet, row, kColumnCount - 1);
    }

    TXlsxReport Report() const {
        // Report is const, so WriteCompaniesSheet's two calls return the same totals.
        TXlsxReport report = m_report;
        report.CutValues += m_cells.CutValues();
        return report;
    }

private:
    void Widen(int col, QStringView value) {
        // One extra column of margin; TextWidth is capped, so a value adds at most kMaxColumnWidth
        // + 1 before the final cap.
        m_widths[col] = std::max(m_widths[col], xlsx::TextWidth(value, xlsx::kMaxColumnWidth) + 1);
    }

    void Text(lxw_row_t row, lxw_col_t col, const QString& value, lxw_format* format = nullptr) {
        // An empty value writes no cell and leaves the width alone.
        if (value.isEmpty())
            return;
        Widen(col, value);
        xlsx::Check(worksheet_write_string(m_sheet, row, col, m_cells.Prepare(value), format), m_path);
    }

    void Number(lxw_row_t row, lxw_col_t col, double value) {
        // Width from the value printed without decimals plus two spaces for its separators, e.g.
        // 150000 gives "150000  ", 8 columns, for "150,000".
        Widen(col, QString::number(value, 'f', 0) + QStringLiteral("  "));
        xlsx::Check(worksheet_write_number(m_sheet, row, col, value, m_number), m_path);
    }

    // As the first sheet's card addresses: a link while the sheet allows more, plain text past that.
    void Link(lxw_row_t row, lxw_col_t col, const QString& url) {
        if (url.isEmpty())
            return;
        Widen(col, url);
        // If the library refuses the link, the value falls through to plain text instead of
        // throwing.
        if (m_links < kXlsxMaxLinks && xlsx::MayBeLink(url)) {
            // The shown text is the escaped cell text, but the target is the raw UTF-8 of url.
            const char* text = m_cells.Prepare(url);
            const QByteArray target = url.toUtf8();
            if (worksheet_write_url_opt(m_sheet, row, col, target.constData(), nullptr, text, nullptr) ==
                LXW_NO_ERROR) {
                ++m_links;
                return;
            }
        }
        ++m_report.PlainTextLinks;
        xlsx::Check(worksheet_write_string(m_sheet, row, col, m_cells.Prepare(url), nullptr), m_path);
    }

    QString m_path;
    lxw_worksheet* m_sheet;
    lxw_format* m_bold;
    lxw_format* m_wrap;
    lxw_format* m_number;
    std::array<double, kColumnCount> m_widths{};
    // Counts only this sheet's links, against kXlsxMaxLinks.
    qsizetype m_links = 0;
    TXlsxReport m_report;
    xlsx::TCellText m_cells;
};

} // namespace

void WriteCompaniesSheet(const QString& path, lxw_workbook* workbook, lxw_format* bold,
                         const QList<TXlsxCompanyRow>& companies, TXlsxReport& report) {
    const QByteArray name = QStringLiteral("Компании").toUtf8();
    // In constant-memory mode a sheet starts with a file for its rows; that is what fails here.
    lxw_worksheet* sheet = workbook_add_worksheet(workbook, name.constData());
    // A null sheet is reported as the temporary file's failure.
    if (!sheet)
        xlsx::Check(LXW_ERROR_CREATING_TMPFILE, path);
    TCompaniesWriter writer(path, workbook, sheet, bold);
    writer.Write(companies);
    // The writer holds only this sheet's counts; they are added to the caller's totals.
    report.CutValues += writer.Report().CutValues;
    report.PlainTextLinks += writer.Report().PlainTextLinks;
}
