// The workbook's sheet "Компании" from real velmora-cli runs against the local fixture site, read back
// by LibreOffice and by openpyxl: the companies of the search's open vacancies, counted by hand, and the
// whole market in an only-new run's workbook too.
#include "cli/CliProcess.h"
#include "support/ExpectedFiles.h"
#include "support/FixtureSite.h"
#include "support/SpreadsheetReaders.h"

#include <QDir>
#include <gtest/gtest.h>

using namespace testsupport;

namespace {

struct TCard {
    int id;
    const char* company;
    const char* salary;
    const char* contact;
    const char* phone;
    const char* email;
};

// Two companies. "ООО Завод": three cards, two salaries in roubles and one in dollars, a vague one;
// two contacts, one of them twice. "АО Верфь": one card without a salary.
const TCard kFirstDay[] = {
    {1, "ООО Завод", "от 40&nbsp;000 до 60&nbsp;000 руб.", "Анна", "+79001112233", "hr@zavod.ru"},
    {2, "ООО Завод", "от 35 000 руб.", "Борис", "+79004445566", "hr@zavod.ru"},
    {3, "АО Верфь", "договорная", "Вера", "+79007778899", "ok@verf.ru"},
    {4, "ООО Завод", "1 000 - 2 000 USD", "Анна", "+79001112233", ""},
};
// The next day a fifth card, of the shipyard, comes on top.
const TCard kNewCard = {5, "АО Верфь", "до 90 000 руб.", "Глеб", "+79000000005", "hr@verf.ru"};

class CliCompaniesTest : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        ASSERT_TRUE(dirs.ready);
        if (QByteArray(GetParam()) == "LibreOffice")
            REQUIRE_LIBREOFFICE();
        else
            REQUIRE_OPENPYXL();
    }

    QString Serve(const QList<TCard>& cards) {
        TListPage list;
        list.vacancyCount = QString::number(cards.size());
        for (const TCard& c : cards) {
            const QString path = QStringLiteral("/vacancy/%1/").arg(c.id);
            list.items.append({site.Url(path), QStringLiteral("Вакансия")});
            TCardPage card;
            card.title = QStringLiteral("Вакансия %1").arg(c.id);
            card.company = QString::fromUtf8(c.company);
            card.salary = QString::fromUtf8(c.salary);
            card.contact =
                TContactPerson{QString::fromUtf8(c.contact), QString::fromUtf8(c.phone), QString::fromUtf8(c.email)};
            site.Serve(path.toLatin1(), OkResponse(CardPageHtml(card)));
        }
        const QByteArray target = "/vacancy/?query=companies";
        site.Serve(target, OkResponse(ListPageHtml(list)));
        return site.Url(QString::fromLatin1(target));
    }

    // The "Компании" sheet of the run's workbook.
    TReadSheet RunAndRead(const QStringList& args) {
        const TCliResult run = RunCli(dirs.Work(), QStringList{QStringLiteral("-d"), dirs.Files()} + args);
        EXPECT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        const QStringList paths = QString::fromUtf8(run.out).split(u'\n', Qt::SkipEmptyParts);
        if (paths.size() != 2) {
            ADD_FAILURE() << run.out.toStdString();
            return {};
        }
        const QList<TReadSheet> sheets =
            QByteArray(GetParam()) == "LibreOffice" ? ReadWithLibreOffice(paths[1]) : ReadWithOpenpyxl(paths[1]);
        for (const TReadSheet& sheet : sheets)
            if (sheet.name == QStringLiteral("Компании"))
                return sheet;
        ADD_FAILURE() << "no sheet \"Компании\"";
        return {};
    }

    void ExpectText(const TReadSheet& sheet, const char* ref, const QString& want) {
        const TReadCell cell = sheet.At(QString::fromLatin1(ref));
        EXPECT_TRUE(cell.IsText()) << ref;
        EXPECT_EQ(cell.value, want) << ref;
    }

    void ExpectNumber(const TReadSheet& sheet, const char* ref, double want) {
        const TReadCell cell = sheet.At(QString::fromLatin1(ref));
        EXPECT_TRUE(cell.IsNumber()) << ref << ": " << cell.value.toStdString();
        EXPECT_EQ(cell.number, want) << ref;
    }

    void ExpectEmpty(const TReadSheet& sheet, const char* ref) {
        EXPECT_EQ(sheet.At(QString::fromLatin1(ref)).type, TReadCell::EType::Other) << ref;
    }

    TCliWorkDirs dirs;
    TFixtureSite site;
};

TEST_P(CliCompaniesTest, OneRowPerCompanyAndAnOnlyNewRunStillShowsTheWholeMarket) {
    const QString search = Serve(QList<TCard>(std::begin(kFirstDay), std::end(kFirstDay)));
    const TReadSheet first = RunAndRead({search});
    ASSERT_EQ(first.At("A1").value, QStringLiteral("Название компании"));
    // Every card is new in the first run; the plant has most of them.
    ExpectText(first, "A2", QStringLiteral("ООО Завод"));
    ExpectNumber(first, "B2", 3);
    ExpectNumber(first, "C2", 3);
    ExpectNumber(first, "D2", 0);
    // Roubles on two cards against dollars on one: the least "от" and the greatest "до" in roubles.
    ExpectNumber(first, "E2", 35000);
    ExpectNumber(first, "F2", 60000);
    ExpectText(first, "G2", QStringLiteral("RUB"));
    ExpectText(first, "H2", QStringLiteral("Анна\nБорис"));
    ExpectText(first, "I2", QStringLiteral("+79001112233\n+79004445566"));
    ExpectText(first, "J2", QStringLiteral("hr@zavod.ru"));
    ExpectText(first, "A3", QStringLiteral("АО Верфь"));
    ExpectNumber(first, "B3", 1);
    ExpectNumber(first, "C3", 1);
    ExpectEmpty(first, "E3");
    ExpectEmpty(first, "F3");
    ExpectEmpty(first, "G3");
    ExpectText(first, "K3", QStringLiteral("Вакансия 3"));
    ExpectText(first, "L3", site.Url(QStringLiteral("/vacancy/3/")));
    ExpectEmpty(first, "A4");

    // The only-new run's file holds the new card alone; its companies are the whole market.
    QList<TCard> nextDay{kNewCard};
    nextDay.append(QList<TCard>(std::begin(kFirstDay), std::end(kFirstDay)));
    Serve(nextDay);
    const TReadSheet next = RunAndRead({QStringLiteral("--only-new"), search});
    ExpectText(next, "A2", QStringLiteral("ООО Завод"));
    ExpectNumber(next, "B2", 3);
    ExpectNumber(next, "C2", 0);
    ExpectText(next, "A3", QStringLiteral("АО Верфь"));
    ExpectNumber(next, "B3", 2);
    ExpectNumber(next, "C3", 1);
    ExpectNumber(next, "D3", 0);
    ExpectEmpty(next, "E3");
    ExpectNumber(next, "F3", 90000);
    ExpectText(next, "G3", QStringLiteral("RUB"));
    ExpectText(next, "H3", QStringLiteral("Вера\nГлеб"));
    ExpectText(next, "J3", QStringLiteral("ok@verf.ru\nhr@verf.ru"));
    // The newest vacancy is the card first delivered last.
    ExpectText(next, "K3", QStringLiteral("Вакансия 5"));
    ExpectText(next, "L3", site.Url(QStringLiteral("/vacancy/5/")));
    ExpectEmpty(next, "A4");
}

INSTANTIATE_TEST_SUITE_P(Readers, CliCompaniesTest, testing::Values("LibreOffice", "openpyxl"));

} // namespace
