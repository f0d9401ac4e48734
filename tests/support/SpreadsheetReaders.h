#pragma once

// A written workbook read back by two programs that are not ours: LibreOffice (a headless conversion
// to its flat XML) and openpyxl. What they agree a cell is, is what a user's spreadsheet will show;
// libzip (WorkbookReader.h) only shows what we wrote.
#include <QList>
#include <QMap>
#include <QString>

#include "support/RequiredTool.h"

namespace testsupport {

// A cell as the reader typed it. `value` is the text for a text cell, the number as the reader
// prints it for a number cell, the date-time in ISO form for a date.
struct TReadCell {
    enum class EType { Number, Text, Date, Other };
    EType type = EType::Other;
    QString value;
    double number = 0; // for Number only

    bool IsNumber() const { return type == EType::Number; }
    bool IsText() const { return type == EType::Text; }
};

// One sheet: its name and its non-empty cells by reference ("A1", "J12").
struct TReadSheet {
    QString name;
    QMap<QString, TReadCell> cells;

    // The cell at `ref`, or an empty cell of type Other.
    TReadCell At(const QString& ref) const { return cells.value(ref); }
};

// The sheets in the workbook's order. Neither program on PATH: the test ends with TOOL_MISSING's
// verdict (call it through the macros below). A failing conversion is a test failure and gives no
// sheets.
QList<TReadSheet> ReadWithLibreOffice(const QString& xlsxPath);
QList<TReadSheet> ReadWithOpenpyxl(const QString& xlsxPath);

// Whether the reader can run here; the package to install when not.
bool HaveLibreOffice();
bool HaveOpenpyxl();

// "J2" from a column (0 for A) and a row (1 for the first).
QString CellRef(int column, int row);

} // namespace testsupport

#define REQUIRE_LIBREOFFICE()                                                                                          \
    do {                                                                                                               \
        if (!::testsupport::HaveLibreOffice())                                                                         \
            TOOL_MISSING("LibreOffice (soffice)", "libreoffice-calc-nogui");                                           \
    } while (false)

#define REQUIRE_OPENPYXL()                                                                                             \
    do {                                                                                                               \
        if (!::testsupport::HaveOpenpyxl())                                                                            \
            TOOL_MISSING("openpyxl for /usr/bin/python3", "python3-openpyxl");                                         \
    } while (false)
