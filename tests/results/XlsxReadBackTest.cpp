#include "results/XlsxFile.h"

#include "support/SpreadsheetReaders.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

// The workbook as two spreadsheet programs of other people read it: what they type a cell as is
// what a user can sort, filter and sum.

namespace {

using testsupport::TReadCell;
using testsupport::TReadSheet;

VacancyRow Row(const QString& url, const QString& salary, const QString& phone) {
    VacancyRow row;
    row.CardUrl = url;
    row.VacName = QStringLiteral("Водитель");
    row.FirmName = QStringLiteral("ООО Ромашка");
    row.Salary = salary;
    row.Phone = phone;
    return row;
}

class XlsxReadBack : public testing::TestWithParam<const char*> {
protected:
    QList<TReadSheet> Read(const QString& path) {
        return QByteArray(GetParam()) == "LibreOffice" ? testsupport::ReadWithLibreOffice(path)
                                                       : testsupport::ReadWithOpenpyxl(path);
    }

    void SetUp() override {
        if (QByteArray(GetParam()) == "LibreOffice")
            REQUIRE_LIBREOFFICE();
        else
            REQUIRE_OPENPYXL();
        ASSERT_TRUE(dir.isValid());
    }

    QTemporaryDir dir;
};

// Digits of a phone or a salary text stay text: a number cell would lose the leading zero and the
// plus, and turn "30000" into something a user sums by mistake. The closed card's last sight is a date.
TEST_P(XlsxReadBack, ValuesAreTextAndTheLastSightADate) {
    const QString path = dir.filePath(QStringLiteral("r.xlsx"));
    const QDateTime seen(QDate(2026, 3, 5), QTime(9, 30));
    WriteXlsxFile(
        path,
        {Row(QStringLiteral("https://example.ru/vacancy/1/"), QStringLiteral("30000"), QStringLiteral("0123456"))},
        {TRowStatus::New},
        {{Row(QStringLiteral("https://example.ru/vacancy/2/"), QString(), QStringLiteral("+79001234567")), seen}});
    const QList<TReadSheet> sheets = Read(path);
    ASSERT_EQ(sheets.size(), 2);
    EXPECT_EQ(sheets[0].name, QStringLiteral("Вакансии"));
    EXPECT_EQ(sheets[1].name, QStringLiteral("Закрылись"));

    const TReadSheet& first = sheets[0];
    EXPECT_TRUE(first.At("A1").IsText());
    EXPECT_EQ(first.At("E1").value, QStringLiteral("Зарплата"));
    EXPECT_EQ(first.At("I1").value, QStringLiteral("Статус"));
    for (const char* ref : {"A2", "B2", "C2", "E2", "G2", "I2"})
        EXPECT_TRUE(first.At(ref).IsText()) << ref << " is " << first.At(ref).value.toStdString();
    EXPECT_EQ(first.At("E2").value, QStringLiteral("30000"));
    EXPECT_EQ(first.At("G2").value, QStringLiteral("0123456"));
    // Beside the text, the salary as numbers: a number cell only where the reader sees a number.
    EXPECT_EQ(first.At("J1").value, QStringLiteral("Зарплата от"));
    EXPECT_EQ(first.At("N1").value, QStringLiteral("Налог"));
    for (const char* ref : {"J2", "K2"}) {
        EXPECT_TRUE(first.At(ref).IsNumber()) << ref;
        EXPECT_EQ(first.At(ref).number, 30000) << ref;
    }
    EXPECT_EQ(first.At("L2").type, TReadCell::EType::Other) << "no currency in the text, none in the cell";

    const TReadSheet& closed = sheets[1];
    EXPECT_EQ(closed.At("G2").value, QStringLiteral("+79001234567"));
    EXPECT_TRUE(closed.At("G2").IsText());
    EXPECT_EQ(closed.At("I2").type, TReadCell::EType::Date);
    EXPECT_TRUE(closed.At("I2").value.startsWith(u"2026-03-05T09:30")) << closed.At("I2").value.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Readers, XlsxReadBack, testing::Values("LibreOffice", "openpyxl"));

} // namespace
