#include "results/XlsxCells.h"

#include "results/XlsxFile.h"

#include <algorithm>

namespace xlsx {
namespace {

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

// Columns a character takes in a spreadsheet's default font: East Asian wide characters and
// emoji take two.
int CharWidth(char32_t u) {
    const bool wide = (u >= 0x1100 && u <= 0x115F) || (u >= 0x2E80 && u <= 0xA4CF) || (u >= 0xAC00 && u <= 0xD7A3) ||
                      (u >= 0xF900 && u <= 0xFAFF) || (u >= 0xFE30 && u <= 0xFE4F) || (u >= 0xFF00 && u <= 0xFF60) ||
                      (u >= 0xFFE0 && u <= 0xFFE6) || (u >= 0x1F300 && u <= 0x1FAFF) || (u >= 0x20000 && u <= 0x3FFFD);
    return wide ? 2 : 1;
}

} // namespace

// The library drops control characters from a link target, which would send the user elsewhere.
bool MayBeLink(QStringView url) {
    if (url.size() > kMaxLinkChars)
        return false;
    if (!url.startsWith(u"http://", Qt::CaseInsensitive) && !url.startsWith(u"https://", Qt::CaseInsensitive))
        return false;
    return std::none_of(url.begin(), url.end(), [](QChar c) {
        return c.unicode() < 0x20 || c.unicode() == 0x7F || c.isSurrogate() || NeedsEscape(c.unicode());
    });
}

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

const char* TCellText::Prepare(const QString& value) {
    QStringView text = value;
    if (!IsPlainCellText(value)) {
        if (!MakeCellText(m_text, value))
            ++m_cut;
        text = m_text;
    }
    m_utf8.resize(m_encoder.requiredSpace(text.size()));
    char* end = m_encoder.appendToBuffer(m_utf8.data(), text);
    m_utf8.truncate(end - m_utf8.constData());
    return m_utf8.constData();
}

void SetUpSheet(const QString& path, lxw_worksheet* sheet, lxw_row_t lastRow, lxw_col_t lastCol) {
    worksheet_freeze_panes(sheet, 1, 0);
    Check(worksheet_autofilter(sheet, 0, 0, lastRow, lastCol), path);
    SetUpPrinting(path, sheet);
}

void SetUpPrinting(const QString& path, lxw_worksheet* sheet) {
    // Printed as it was, each page showed two of the columns: the page is turned and the
    // sheet shrunk to one page's width, as long as it needs to be, its titles atop every page.
    worksheet_set_landscape(sheet);
    worksheet_fit_to_pages(sheet, 1, 0);
    Check(worksheet_repeat_rows(sheet, 0, 0), path);
    // Our users' paper; a spreadsheet would otherwise print on US Letter.
    constexpr uint8_t kA4 = 9;
    worksheet_set_paper(sheet, kA4);
}

} // namespace xlsx
