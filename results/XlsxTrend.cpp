#include "results/XlsxTrend.h"

#include "results/XlsxCells.h"

#include <QByteArray>

#include <array>
#include <optional>

using xlsx::Check;

namespace {

const QString kSheetName = QStringLiteral("Динамика");

// The chart's own labels of the runs, as text, hidden: a date cell would make the chart's axis a time line,
// on which two runs of one day stand at one point.
enum ETrendColumn : lxw_col_t { Date, Open, New, Changed, Closed, MedianFrom, MedianTo, Currency, Label, ColumnCount };

const std::array<QString, ColumnCount> kTitles{QStringLiteral("Дата"),
                                               QStringLiteral("Открытых вакансий"),
                                               QStringLiteral("Новых"),
                                               QStringLiteral("Изменились"),
                                               QStringLiteral("Закрылись"),
                                               QStringLiteral("Медиана «Зарплата от»"),
                                               QStringLiteral("Медиана «Зарплата до»"),
                                               QStringLiteral("Валюта"),
                                               QStringLiteral("Запуск")};

// The lines the chart draws: how many vacancies there are, and how many come and go.
constexpr std::array<lxw_col_t, 3> kChartColumns{Open, New, Closed};

template <typename T> T* Checked(T* made, const QString& path) {
    if (!made)
        xlsx::Check(LXW_ERROR_MEMORY_MALLOC_FAILED, path);
    return made;
}

} // namespace

void WriteXlsxTrendSheet(const QString& path, lxw_workbook* workbook, const QList<TXlsxTrendRow>& trend) {
    const QByteArray sheetName = kSheetName.toUtf8();
    // In constant-memory mode a sheet starts with a file for its rows; that is what fails here.
    lxw_worksheet* sheet = workbook_add_worksheet(workbook, sheetName.constData());
    if (!sheet)
        Check(LXW_ERROR_CREATING_TMPFILE, path);
    lxw_format* bold = Checked(workbook_add_format(workbook), path);
    format_set_bold(bold);
    lxw_format* dateTime = Checked(workbook_add_format(workbook), path);
    format_set_num_format(dateTime, "dd.mm.yyyy hh:mm");
    lxw_format* amount = Checked(workbook_add_format(workbook), path);
    format_set_num_format(amount, "#,##0");

    for (lxw_col_t col = 0; col < ColumnCount; ++col) {
        Check(worksheet_write_string(sheet, 0, col, kTitles[col].toUtf8().constData(), bold), path);
        Check(worksheet_set_column(sheet, col, col, double(kTitles[col].size()) + 2, nullptr), path);
    }
    lxw_row_t row = 0;
    for (const TXlsxTrendRow& run : trend) {
        ++row;
        const QDateTime local = run.at.toLocalTime();
        lxw_datetime at{local.date().year(),   local.date().month(),
                        local.date().day(),    local.time().hour(),
                        local.time().minute(), local.time().second() + local.time().msec() / 1000.0};
        Check(worksheet_write_datetime(sheet, row, Date, &at, dateTime), path);
        const QByteArray label = local.toString(QStringLiteral("dd.MM.yyyy hh:mm")).toUtf8();
        Check(worksheet_write_string(sheet, row, Label, label.constData(), nullptr), path);
        // A figure the run's record does not hold stays an empty cell, not a zero the run never counted.
        const auto writeCount = [&](lxw_col_t col, const std::optional<qint32>& value) {
            if (value)
                Check(worksheet_write_number(sheet, row, col, *value, nullptr), path);
        };
        writeCount(Open, run.open);
        writeCount(New, run.newRows);
        writeCount(Changed, run.changedRows);
        writeCount(Closed, run.closedRows);
        if (run.medianFrom)
            Check(worksheet_write_number(sheet, row, MedianFrom, *run.medianFrom, amount), path);
        if (run.medianTo)
            Check(worksheet_write_number(sheet, row, MedianTo, *run.medianTo, amount), path);
        if (!run.currency.isEmpty())
            Check(worksheet_write_string(sheet, row, Currency, run.currency.toUtf8().constData(), nullptr), path);
    }
    Check(worksheet_set_column(sheet, Date, Date, 17, nullptr), path);
    lxw_row_col_options hidden{};
    hidden.hidden = 1;
    Check(worksheet_set_column_opt(sheet, Label, Label, 17, nullptr, &hidden), path);
    worksheet_freeze_panes(sheet, 1, 0);

    // One point is no line.
    if (trend.size() >= 2) {
        lxw_chart* chart = Checked(workbook_add_chart(workbook, LXW_CHART_LINE), path);
        for (const lxw_col_t col : kChartColumns) {
            lxw_chart_series* series = Checked(chart_add_series(chart, nullptr, nullptr), path);
            chart_series_set_categories(series, sheetName.constData(), 1, Label, row, Label);
            chart_series_set_values(series, sheetName.constData(), 1, col, row, col);
            chart_series_set_name_range(series, sheetName.constData(), 0, col);
            chart_series_set_marker_type(series, LXW_CHART_MARKER_AUTOMATIC);
        }
        chart_show_hidden_data(chart);
        chart_legend_set_position(chart, LXW_CHART_LEGEND_BOTTOM);
        // As wide as the table, beneath it with a row between.
        lxw_chart_options placing{};
        placing.x_scale = 1.6;
        placing.y_scale = 1.2;
        Check(worksheet_insert_chart_opt(sheet, row + 2, 0, chart, &placing), path);
    }

    // Printed like the rows of the run.
    xlsx::SetUpPrinting(path, sheet);
}
