// The search's trend: the real worker runs a search against the local fixture site three mornings in a
// row while its cards change (one new, one changed, one gone), and the third run's workbook shows a row
// per complete run on the sheet "Динамика", as LibreOffice and openpyxl read it, with a line chart
// whose series point at the sheet's columns.
#include "support/FixtureSite.h"
#include "support/RunFixture.h"
#include "support/SpreadsheetReaders.h"
#include "support/TestWait.h"
#include "support/WorkbookReader.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

using namespace testsupport;

namespace {

const QByteArray kList = "/vacancy/?q=trend";

class EngineTrendTest : public TEngineRunFixture {
protected:
    void SetUp() override {
        TEngineRunFixture::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(dataDir.isValid());
        journalPath = QDir(dataDir.path()).filePath(QStringLiteral("journal.sqlite"));
    }

    void ServeCard(int n, const QString& salary) {
        TCardPage card;
        card.title = QStringLiteral("Повар %1").arg(n);
        card.salary = salary;
        card.contact = TContactPerson{QStringLiteral("Анна"), QStringLiteral("%1").arg(n), QString()};
        site.Serve(TFixtureSite::CardTarget(n), {Respond(OkResponse(CardPageHtml(card)))});
    }

    // One morning's full run: the workbook it wrote.
    QString Run() {
        const QStringList before = Files();
        auto w = std::make_unique<TScraper>(TRunTimings{.cardPaceMs = 50, .errorPauseMs = 150});
        w->Settings.logDirectory = logDir.path();
        w->Settings.journalPath = journalPath;
        w->Settings.resultNamesTaken = &namesTaken;
        view.events.clear();
        view.tally = {};
        StartWorker(std::move(w), site.Url(QString::fromLatin1(kList)));
        EXPECT_TRUE(WaitEnded());
        QStringList written = Files();
        for (const QString& name : before)
            written.removeAll(name);
        EXPECT_EQ(written.size(), 1);
        return written.isEmpty() ? QString() : QDir(logDir.path()).filePath(written.first());
    }
    QStringList Files() const {
        return QDir(logDir.path()).entryList({QStringLiteral("results-*.xlsx")}, QDir::Files, QDir::Name);
    }

    TFixtureSite site;
    QTemporaryDir dataDir;
    QString journalPath;
    QSet<QString> namesTaken;
};

// A trend row as (open, new, changed, closed, median from, median to, currency), the cells' texts or
// numbers as the reader gives them.
struct TTrendCells {
    double open, newRows, changed, closed, medianFrom;
    std::optional<double> medianTo;
    QString currency;
};

TEST_F(EngineTrendTest, TheThirdMorningsWorkbookShowsEveryCompleteRunAndItsChart) {
    for (int n = 1; n <= 4; ++n)
        ServeCard(n, QStringLiteral("от %1 000 руб.").arg(30 + n));
    site.ServeSearch(kList, {QList<int>{1, 2, 3}, QList<int>{4}});
    ASSERT_FALSE(Run().isEmpty());

    // Card 4 is gone, card 5 new, card 3 pays more.
    ServeCard(3, QStringLiteral("от 40 000 до 50 000 руб."));
    ServeCard(5, QStringLiteral("от 35 000 руб."));
    site.ServeSearch(kList, {QList<int>{1, 2, 3}, QList<int>{5}});
    ASSERT_FALSE(Run().isEmpty());
    // Card 4 is gone for the second complete run: closed now.
    const QString workbook = Run();
    ASSERT_FALSE(workbook.isEmpty());
    // scripts/trend-sheet-picture.sh takes the documentation's picture of the sheet from this workbook.
    if (const QString copy = qEnvironmentVariable("VELMORA_TREND_WORKBOOK_COPY"); !copy.isEmpty()) {
        QFile::remove(copy);
        EXPECT_TRUE(QFile::copy(workbook, copy)) << copy.toStdString();
    }

    // By hand: day 1 "от" 31 to 34 thousand; days 2 and 3 "от" 31, 32, 40, 35 thousand and one "до".
    const QList<TTrendCells> expected{{4, 4, 0, 0, 32500, std::nullopt, QStringLiteral("RUB")},
                                      {4, 1, 1, 0, 33500, 50000, QStringLiteral("RUB")},
                                      {4, 0, 0, 1, 33500, 50000, QStringLiteral("RUB")}};
    const QStringList titles{QStringLiteral("Дата"),
                             QStringLiteral("Открытых вакансий"),
                             QStringLiteral("Новых"),
                             QStringLiteral("Изменились"),
                             QStringLiteral("Закрылись"),
                             QStringLiteral("Медиана «Зарплата от»"),
                             QStringLiteral("Медиана «Зарплата до»"),
                             QStringLiteral("Валюта")};
    for (const bool libreOffice : {true, false}) {
        SCOPED_TRACE(libreOffice ? "LibreOffice" : "openpyxl");
        if (libreOffice ? !HaveLibreOffice() : !HaveOpenpyxl()) {
            ADD_FAILURE() << "reader missing: scripts/deps.sh --tests";
            continue;
        }
        const QList<TReadSheet> sheets = libreOffice ? ReadWithLibreOffice(workbook) : ReadWithOpenpyxl(workbook);
        QStringList names;
        for (const TReadSheet& sheet : sheets)
            names.append(sheet.name);
        ASSERT_EQ(sheets.size(), 4) << names.join(u',').toStdString();
        EXPECT_EQ(sheets[1].name, QStringLiteral("Закрылись"));
        EXPECT_EQ(sheets[2].name, QStringLiteral("Компании"));
        const TReadSheet& trend = sheets[3];
        EXPECT_EQ(trend.name, QStringLiteral("Динамика"));
        for (int col = 0; col < titles.size(); ++col)
            EXPECT_EQ(trend.At(CellRef(col, 1)).value, titles[col]);
        for (int i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE(i);
            const int row = i + 2;
            EXPECT_EQ(trend.At(CellRef(0, row)).type, TReadCell::EType::Date);
            const TTrendCells& want = expected[i];
            const QList<std::optional<double>> numbers{want.open,   want.newRows,    want.changed,
                                                       want.closed, want.medianFrom, want.medianTo};
            for (int col = 1; col <= numbers.size(); ++col) {
                const TReadCell cell = trend.At(CellRef(col, row));
                if (!numbers[col - 1]) {
                    EXPECT_EQ(cell.type, TReadCell::EType::Other) << CellRef(col, row).toStdString();
                    continue;
                }
                EXPECT_TRUE(cell.IsNumber()) << CellRef(col, row).toStdString() << " " << cell.value.toStdString();
                EXPECT_EQ(cell.number, *numbers[col - 1]) << CellRef(col, row).toStdString();
            }
            EXPECT_EQ(trend.At(CellRef(7, row)).value, want.currency);
        }
        EXPECT_EQ(trend.At(CellRef(0, 5)).type, TReadCell::EType::Other) << "three runs, three rows";
    }

    // The chart draws open, new and closed over the dates, from the sheet's own cells.
    const QByteArray chart = ReadPart(workbook, "xl/charts/chart1.xml");
    ASSERT_FALSE(chart.isEmpty());
    EXPECT_TRUE(chart.contains("<c:lineChart>"));
    for (const char* range : {"$B$2:$B$4", "$C$2:$C$4", "$E$2:$E$4"})
        EXPECT_TRUE(chart.contains(QByteArray("Динамика'!") + range)) << range;
    EXPECT_EQ(chart.count("<c:cat>"), 3);
    EXPECT_EQ(chart.count("Динамика'!$I$2:$I$4"), 3) << "every series over the runs' labels";
    EXPECT_FALSE(chart.contains("$D$2")) << "changed cards are no line of the chart";
}

} // namespace
