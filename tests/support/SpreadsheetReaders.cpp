/*
 * Reads an xlsx workbook back the way two other programs see it. ReadWithLibreOffice has
 * LibreOffice convert it headlessly to a flat ODS document under a throwaway profile, then parses
 * that XML; ReadWithOpenpyxl runs an embedded script under the system python that prints every
 * non-empty cell as JSON. Both give sheets whose cells are keyed by A1-style references in
 * CellRef's form, with the same cell types, so a test can compare them. A failed reading adds a
 * gtest failure and returns an empty list; HaveLibreOffice and HaveOpenpyxl say beforehand whether
 * a reader can run.
 */
#include "support/SpreadsheetReaders.h"

#include "support/RequiredTool.h"
#include "support/TestTime.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <QXmlStreamReader>
#include <gtest/gtest.h>

namespace testsupport {

namespace {

// The system's python: openpyxl is its package, not that of whatever python comes first on PATH.
const QString kSystemPython = QStringLiteral("/usr/bin/python3");

// LibreOffice starts its whole office for one conversion; a loaded machine needs the margin.
constexpr qint64 kConversionMs = 120000;

// One program's output, with ok true only for a normal exit with code 0.
struct TRun {
    QByteArray out;
    QByteArray err;
    bool ok = false;
};

// Waits up to the scaled conversion time; on a timeout the process is killed and waited for, err
// holds the reason and ok stays false.
TRun Run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    TRun run;
    if (!process.waitForFinished(int(ScaledMs(kConversionMs)))) {
        process.kill();
        process.waitForFinished();
        run.err = "did not finish: " + process.errorString().toUtf8();
        return run;
    }
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    run.ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    return run;
}

// Zero-based column to letters in bijective base 26, e.g. column 27: c=28 gives 'B', then c=1
// gives 'A', so "AB"; column 25 gives "Z".
QString ColumnName(int column) {
    QString name;
    for (int c = column + 1; c > 0; c = (c - 1) / 26)
        name.prepend(QChar(u'A' + (c - 1) % 26));
    return name;
}

// The flat ODS document: tables of rows of cells, where a run of equal empty rows or cells is one
// element with a repeat count.
QList<TReadSheet> ReadFlatOds(const QByteArray& document) {
    QList<TReadSheet> sheets;
    QXmlStreamReader xml(document);
    // Rows are one-based: each table-row counts up before its cells, so the first row is 1, as in
    // "A1".
    int row = 0;
    int column = 0;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const auto attributes = xml.attributes();
        // The namespace test keeps a same-named element of another namespace from starting a
        // sheet.
        if (xml.name() == u"table" && xml.namespaceUri().contains(u"table")) {
            sheets.append(TReadSheet{attributes.value(QLatin1String("table:name")).toString(), {}});
            row = 0;
        } else if (xml.name() == u"table-row" && !sheets.isEmpty()) {
            ++row;
            column = 0;
            // A missing attribute reads as 0, so only a count above 1 moves on further, e.g. after
            // row 2 a row repeated 3 times leaves row at 5 and the next row is 6.
            const int repeated = attributes.value(QLatin1String("table:number-rows-repeated")).toInt();
            if (repeated > 1)
                row += repeated - 1; // only empty rows repeat in what we read
        } else if ((xml.name() == u"table-cell" || xml.name() == u"covered-table-cell") && !sheets.isEmpty()) {
            // A missing count reads as 0, hence at least 1; covered cells, hidden under a merged
            // cell, still take up their columns.
            const int repeated = std::max(1, attributes.value(QLatin1String("table:number-columns-repeated")).toInt());
            const QString type = attributes.value(QLatin1String("office:value-type")).toString();
            TReadCell cell;
            if (type == u"float" || type == u"percentage" || type == u"currency") {
                cell.type = TReadCell::EType::Number;
                cell.value = attributes.value(QLatin1String("office:value")).toString();
                cell.number = cell.value.toDouble();
            } else if (type == u"date") {
                cell.type = TReadCell::EType::Date;
                cell.value = attributes.value(QLatin1String("office:date-value")).toString();
            } else if (type == u"string") {
                cell.type = TReadCell::EType::Text;
                // Paragraphs are the cell's lines; read them all, line breaks between.
                QStringList lines;
                // Consumes the cell's children up to its end, so the outer loop never sees these
                // paragraphs.
                while (!(xml.readNext() == QXmlStreamReader::EndElement && xml.name() == u"table-cell") && !xml.atEnd())
                    if (xml.isStartElement() && xml.name() == u"p")
                        lines.append(xml.readElementText(QXmlStreamReader::IncludeChildElements));
                cell.value = lines.join(u'\n');
            }
            // A cell of no known type (empty or boolean, say) is not stored but still advances the
            // column.
            if (cell.type != TReadCell::EType::Other)
                for (int k = 0; k < repeated; ++k)
                    sheets.last().cells.insert(CellRef(column + k, row), cell);
            column += repeated;
        }
    }
    // A parse error is a non-fatal failure; the sheets read up to it are still returned.
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return sheets;
}

// Prints every non-empty cell with the type openpyxl gives it; a date-formatted number comes back
// as a datetime, as it does for any program built on openpyxl.
const char* const kOpenpyxlScript = R"(
import datetime, json, sys
import openpyxl
book = openpyxl.load_workbook(sys.argv[1])
sheets = []
for ws in book.worksheets:
    cells = []
    for row in ws.iter_rows():
        for c in row:
            v = c.value
            if v is None:
                continue
            if isinstance(v, bool):
                cells.append([c.coordinate, "other", str(v)])
            elif isinstance(v, (int, float)):
                cells.append([c.coordinate, "number", v])
            elif isinstance(v, (datetime.datetime, datetime.date)):
                cells.append([c.coordinate, "date", v.isoformat()])
            elif isinstance(v, str):
                cells.append([c.coordinate, "text", v])
            else:
                cells.append([c.coordinate, "other", str(v)])
    sheets.append({"name": ws.title, "cells": cells})
json.dump(sheets, sys.stdout, ensure_ascii=False)
)";

} // namespace

// Zero-based column, one-based row: CellRef(0, 1) is "A1".
QString CellRef(int column, int row) {
    return ColumnName(column) + QString::number(row);
}

bool HaveLibreOffice() {
    return !FindTool("soffice").isEmpty();
}

// True only when the system python exists and can import openpyxl.
bool HaveOpenpyxl() {
    return QFileInfo(kSystemPython).isExecutable() &&
           Run(kSystemPython, {QStringLiteral("-c"), QStringLiteral("import openpyxl")}).ok;
}

QList<TReadSheet> ReadWithLibreOffice(const QString& xlsxPath) {
    // Its own profile: a shared one is locked by any other office running, and a first start
    // writes it.
    QTemporaryDir profile;
    // The converted file goes to a directory of its own, so its name cannot clash.
    QTemporaryDir out;
    if (!profile.isValid() || !out.isValid()) {
        ADD_FAILURE() << "no temporary directory";
        return {};
    }
    // UserInstallation takes a file URL, not a path, hence the conversion.
    const TRun run = Run(FindTool("soffice"),
                         {QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(profile.path()).toString(),
                          QStringLiteral("--headless"), QStringLiteral("--convert-to"), QStringLiteral("fods"),
                          QStringLiteral("--outdir"), out.path(), xlsxPath});
    // LibreOffice names its output after the input's base name, e.g. "a.b.xlsx" becomes
    // "a.b.fods".
    const QString converted =
        QDir(out.path()).filePath(QFileInfo(xlsxPath).completeBaseName() + QLatin1String(".fods"));
    QFile file(converted);
    // A zero exit without the file is a failure too.
    if (!run.ok || !file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "LibreOffice did not convert " << xlsxPath.toStdString() << ": " << run.err.toStdString()
                      << run.out.toStdString();
        return {};
    }
    return ReadFlatOds(file.readAll());
}

QList<TReadSheet> ReadWithOpenpyxl(const QString& xlsxPath) {
    const TRun run = Run(kSystemPython, {QStringLiteral("-c"), QString::fromUtf8(kOpenpyxlScript), xlsxPath});
    if (!run.ok) {
        ADD_FAILURE() << "openpyxl did not read " << xlsxPath.toStdString() << ": " << run.err.toStdString();
        return {};
    }
    QJsonParseError error;
    const QJsonDocument json = QJsonDocument::fromJson(run.out, &error);
    if (error.error != QJsonParseError::NoError) {
        ADD_FAILURE() << "openpyxl's output: " << error.errorString().toStdString();
        return {};
    }
    QList<TReadSheet> sheets;
    for (const QJsonValue& sheetValue : json.array()) {
        const QJsonObject object = sheetValue.toObject();
        TReadSheet sheet{object.value(u"name").toString(), {}};
        for (const QJsonValue& cellValue : object.value(u"cells").toArray()) {
            const QJsonArray c = cellValue.toArray();
            const QString type = c.at(1).toString();
            TReadCell cell;
            if (type == u"number") {
                cell.type = TReadCell::EType::Number;
                cell.number = c.at(2).toDouble();
                // Seventeen significant digits keep the double's value in its text; a whole number
                // such as 3 prints as "3".
                cell.value = QString::number(cell.number, 'g', 17);
            } else {
                // Anything else the script printed, booleans included, is Other with its Python
                // text.
                cell.type = type == u"text"   ? TReadCell::EType::Text
                            : type == u"date" ? TReadCell::EType::Date
                                              : TReadCell::EType::Other;
                cell.value = c.at(2).toString();
            }
            // openpyxl's coordinate has the same A1 form as CellRef, so both readers' keys match.
            sheet.cells.insert(c.at(0).toString(), cell);
        }
        sheets.append(sheet);
    }
    return sheets;
}

} // namespace testsupport
