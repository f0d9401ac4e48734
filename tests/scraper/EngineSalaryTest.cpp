// A run of the real worker against the fixture site's cards with the site's salary texts: the workbook
// it writes, opened by LibreOffice and by openpyxl, has number cells where a salary states numbers and
// empty cells where it states none, the text itself beside them as the card had it.
#include "scraper/Scraper.h"
#include "support/FixtureSite.h"
#include "support/RunFixture.h"
#include "support/SpreadsheetReaders.h"

#include <QDir>
#include <gtest/gtest.h>

#include <memory>

using namespace testsupport;

namespace {

// The search address the list page is served at; both ServeSearch and the worker's start address
// are built from it, so the run reaches the served cards.
const QByteArray kList = "/vacancy/?q=salary";

// Each instance reads the same kind of workbook through one reader, named by the test parameter,
// so a cell must have the same type to both readers.
class EngineSalaryTest : public TEngineRunFixture, public testing::WithParamInterface<const char*> {
protected:
    // The reader's requirement is checked before the base fixture's SetUp runs.
    void SetUp() override {
        if (QByteArray(GetParam()) == "LibreOffice")
            REQUIRE_LIBREOFFICE();
        else
            REQUIRE_OPENPYXL();
        TEngineRunFixture::SetUp();
    }

    QList<TReadSheet> Read(const QString& path) {
        return QByteArray(GetParam()) == "LibreOffice" ? ReadWithLibreOffice(path) : ReadWithOpenpyxl(path);
    }

    TFixtureSite site;
};

TEST_P(EngineSalaryTest, TheWorkbookHasNumberCellsWhereTheSalaryStatesNumbers) {
    const QList<TSiteSalary>& salaries = SiteSalaries();
    QList<int> cards;
    // Card n carries the salary text at index n - 1, so a card number read back from a row indexes
    // the expected values the same way.
    for (int n = 1; n <= salaries.size(); ++n) {
        TCardPage card;
        card.title = QStringLiteral("Повар %1").arg(n);
        card.salary = salaries[n - 1].html;
        site.Serve(TFixtureSite::CardTarget(n), OkResponse(CardPageHtml(card)));
        cards.append(n);
    }
    site.ServeSearch(kList, {cards});

    // A 10 ms card pace and a 50 ms error pause keep the run short.
    auto w = std::make_unique<TScraper>(TRunTimings{.cardPaceMs = 10, .errorPauseMs = 50});
    w->Settings.logDirectory = logDir.path();
    const QString address = site.Url(QString::fromLatin1(kList));
    StartWorker(std::move(w), address);
    ASSERT_TRUE(WaitEnded());
    // Only a single results-*.xlsx may be in the log directory; a second workbook fails the test.
    const QStringList written = QDir(logDir.path()).entryList({QStringLiteral("results-*.xlsx")}, QDir::Files);
    ASSERT_EQ(written.size(), 1);

    const QList<TReadSheet> sheets = Read(QDir(logDir.path()).filePath(written.first()));
    ASSERT_FALSE(sheets.isEmpty());
    const TReadSheet& sheet = sheets.first();
    // Columns J to N are zero-based indexes 9 to 13 in the CellRef calls below: from, to,
    // currency, period and tax.
    EXPECT_EQ(sheet.At(QStringLiteral("J1")).value, QStringLiteral("Зарплата от"));
    EXPECT_EQ(sheet.At(QStringLiteral("K1")).value, QStringLiteral("Зарплата до"));
    EXPECT_EQ(sheet.At(QStringLiteral("L1")).value, QStringLiteral("Валюта"));
    EXPECT_EQ(sheet.At(QStringLiteral("M1")).value, QStringLiteral("Период"));
    EXPECT_EQ(sheet.At(QStringLiteral("N1")).value, QStringLiteral("Налог"));

    // The rows follow the cards' order on the list page; each is found by its address all the same.
    int found = 0;
    for (int row = 2; row <= salaries.size() + 1; ++row) {
        const QString url = sheet.At(CellRef(0, row)).value;
        // For an address ending "/vacancy/7/", the trailing slash leaves an empty last section, so
        // section -2 is "7".
        const int n = url.section(u'/', -2, -2).toInt();
        // An address without a number yields 0 from toInt and stops the test here.
        ASSERT_GE(n, 1) << url.toStdString();
        ASSERT_LE(n, salaries.size());
        const TSiteSalary& want = salaries[n - 1];
        SCOPED_TRACE(want.html.toStdString());
        ++found;
        EXPECT_TRUE(sheet.At(CellRef(4, row)).IsText()) << "the text stays a text cell";
        // Index 0 is the lower amount, checked in column J, and index 1 is the upper amount in K.
        const std::optional<double> amounts[] = {want.from, want.to};
        for (int k = 0; k < 2; ++k) {
            const TReadCell cell = sheet.At(CellRef(9 + k, row));
            if (amounts[k]) {
                EXPECT_TRUE(cell.IsNumber()) << CellRef(9 + k, row).toStdString() << ": " << cell.value.toStdString();
                EXPECT_EQ(cell.number, *amounts[k]) << CellRef(9 + k, row).toStdString();
            } else {
                // When a salary states no amount, the cell must be neither number nor text.
                EXPECT_EQ(cell.type, TReadCell::EType::Other)
                    << CellRef(9 + k, row).toStdString() << " holds " << cell.value.toStdString();
            }
        }
        const QString texts[] = {want.currency, want.period, want.tax};
        for (int k = 0; k < 3; ++k) {
            const TReadCell cell = sheet.At(CellRef(11 + k, row));
            EXPECT_EQ(cell.value, texts[k]) << CellRef(11 + k, row).toStdString();
            // An empty expected text must read as an absent cell, not an empty text cell.
            EXPECT_EQ(cell.type, texts[k].isEmpty() ? TReadCell::EType::Other : TReadCell::EType::Text);
        }
    }
    EXPECT_EQ(found, salaries.size());
    // An empty column A just past the last expected row means no extra rows were written.
    EXPECT_TRUE(sheet.At(CellRef(0, salaries.size() + 2)).value.isEmpty()) << "one row per card";
}

// Any parameter other than "LibreOffice" selects openpyxl in SetUp and Read.
INSTANTIATE_TEST_SUITE_P(Readers, EngineSalaryTest, testing::Values("LibreOffice", "openpyxl"));

} // namespace
