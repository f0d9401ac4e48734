#pragma once

// What the workbook's sheet writers share: the cell text every sheet writes, its links, its column
// widths and its page. Inside results/ only.

#include <QByteArray>
#include <QString>
#include <QStringEncoder>
#include <QStringView>

#include <xlsxwriter.h>

namespace xlsx {

// A spreadsheet refuses longer link targets.
constexpr qsizetype kMaxLinkChars = 2079;
// Wide enough for a card address or a short sentence; longer values stay readable in the cell.
constexpr double kMaxColumnWidth = 60;
// The autofilter's button sits over the right end of each title.
constexpr double kFilterButtonWidth = 3;

// Throws EResultFileError for `path` unless the library succeeded.
void Check(lxw_error error, const QString& path);

// Only web addresses become links, and only those a spreadsheet accepts whole.
bool MayBeLink(QStringView url);

// The width of the longest line of `value`, counted no further than `cap`.
double TextWidth(QStringView value, double cap);

// A value as a cell's text: XML's forbidden characters and lookalikes of the spreadsheet's own escapes
// escaped, cut to kXlsxCellMaxChars units, in UTF-8 for the library.
class TCellText {
public:
    // NUL-terminated; valid until the next call.
    const char* Prepare(const QString& value);
    // Values cut to fit so far.
    qsizetype CutValues() const { return m_cut; }

private:
    qsizetype m_cut = 0;
    QString m_text;
    QByteArray m_utf8;
    // Every text it is given is whole, so no surrogate half is ever carried over between calls.
    QStringEncoder m_encoder{QStringEncoder::Utf8};
};

// The page every sheet prints on: A4, turned, one page wide, as long as it needs to be, its titles atop
// every page.
void SetUpPrinting(const QString& path, lxw_worksheet* sheet);

// SetUpPrinting, and the header row frozen under an autofilter over columns 0 to `lastCol`.
void SetUpSheet(const QString& path, lxw_worksheet* sheet, lxw_row_t lastRow, lxw_col_t lastCol);

} // namespace xlsx
