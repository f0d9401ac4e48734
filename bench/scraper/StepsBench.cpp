/*
 * Times three scraper steps on synthetic input: pulling one vacancy row out of a card page of
 * about 300,000 characters, collecting card links and the next-page link from a list page of 2,000
 * items, and writing 100,000 rows to a CSV file. Filler supplies the bulk of both pages, so the
 * markers that the steps search for appear only where CardPage and ListPage place them. Each
 * benchmark builds its input once, outside the timed loop.
 */
#include "scraper/CardExtraction.h"
#include "scraper/LinkHarvest.h"
#include "scraper/ResultFile.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// Filler that looks like a page's markup and Russian prose, without any of the markers.
QString Filler(qsizetype chars) {
    const QString chunk =
        QStringLiteral("<div class=\"row\"><p>Компания приглашает сотрудников, опыт работы от года.</p>"
                       "<span data-x=\"1\">График 5/2</span></div>\n");
    // The loop can overshoot by up to one chunk before truncating, so reserving that much extra
    // avoids a reallocation on the final append.
    QString out;
    out.reserve(chars + chunk.size());
    while (out.size() < chars)
        out += chunk;
    // Cuts to exactly `chars`, even in the middle of a tag or word.
    out.truncate(chars);
    return out;
}

QString CardPage() {
    // With three fillers of 102,400 characters each, the heading block sits after the first third
    // and the script after the second, so the page is a little over 300,000 characters.
    const qsizetype third = 100 * 1024;
    return QStringLiteral("<html><head><title>Вакансия</title></head><body>") + Filler(third) +
           QStringLiteral("<h1 class=\"title\">Кладовщик &laquo;ночь&raquo;</h1>"
                          "<h3 itemprop=\"baseSalary\">45&nbsp;000 руб.</h3><h2>Контакты</h2>") +
           Filler(third) +
           QStringLiteral("<script>window.__DATA__={short_description:\"Приёмка\\u002Fразгрузка товара\","
                          "company:{id:991,name:\"ТК \\\"Север\\\"\",url:\"x\"},"
                          "contact_person:{name:\"Ольга\",number_international:\"+7 912 000 11 22\","
                          "email:\"hr@sever.ru\"}}</script>") +
           Filler(third) + QStringLiteral("</body></html>");
}

void BM_ExtractCard(benchmark::State& state) {
    const QString page = CardPage();
    const QString url = QStringLiteral("https://example.ru/vacancy/1/");
    for (auto _ : state) {
        const bool contacts = HasContactsHeading(page);
        VacancyRow row = ExtractCard(url, page);
        benchmark::DoNotOptimize(contacts);
        benchmark::DoNotOptimize(row);
    }
    // QString stores UTF-16, so each character counts as two bytes.
    state.SetBytesProcessed(state.iterations() * page.size() * 2);
}
BENCHMARK(BM_ExtractCard)->Unit(benchmark::kMicrosecond);

QString ListPage(int items, qsizetype totalChars) {
    const QString marker = QString::fromUtf16(kVacancyItemMarker);
    // 5 MiB in UTF-16 is 2,621,440 characters, and split over 2,000 items that gives 1,310 per
    // item. Each item then gets two fillers of 655 characters around its link.
    const qsizetype perItem = totalChars / items;
    QString page;
    // The extra 200 characters per item covers the marker and link markup around the fillers.
    page.reserve(totalChars + items * 200);
    for (int i = 0; i < items; ++i) {
        page += QStringLiteral("<div ") + marker + QStringLiteral(" class=\"card\">") + Filler(perItem / 2) +
                QStringLiteral("<h3><a href=\"/vacancy/") + QString::number(1000 + i) +
                QStringLiteral("/?from=list\">Вакансия</a></h3>") + Filler(perItem / 2);
    }
    // The similar-vacancies heading comes after every item and the next link comes after the
    // heading. The links are harvested from the page cut before the heading, while the next link
    // is searched for in the whole page.
    page += QStringLiteral("<h2>Похожие вакансии</h2><link rel=\"next\" href=\"/search/?page=2&amp;q=1\">");
    return page;
}

void BM_HarvestListPage(benchmark::State& state) {
    const QString page = ListPage(2000, 5 * 1024 * 1024 / 2);
    const QString host = QStringLiteral("example.ru");
    for (auto _ : state) {
        QStringList links = HarvestCardLinks(CutBeforeSimilarVacancies(page), host);
        QString next = NextPageLink(page);
        benchmark::DoNotOptimize(links);
        benchmark::DoNotOptimize(next);
    }
    state.SetBytesProcessed(state.iterations() * page.size() * 2);
}
BENCHMARK(BM_HarvestListPage)->Unit(benchmark::kMillisecond);

void BM_WriteResultFile(benchmark::State& state) {
    QList<VacancyRow> rows;
    rows.reserve(state.range(0));
    for (qsizetype i = 0; i < state.range(0); ++i) {
        rows.append({QStringLiteral("https://example.ru/vacancy/%1/").arg(100000 + i),
                     QStringLiteral("Водитель-экспедитор категории C"), QStringLiteral("ООО \"Северная логистика\""),
                     QStringLiteral("Доставка грузов по городу и области; погрузка и разгрузка; оформление "
                                    "документов; поддержание автомобиля в порядке."),
                     QStringLiteral("от 60 000 до 90 000 руб."), QStringLiteral("Мария Иванова"),
                     QStringLiteral("+79001234567"), QStringLiteral("hr@example.ru")});
    }
    QTemporaryDir dir;
    // Every iteration rewrites the same file, and the temporary directory removes it when it goes
    // out of scope.
    const QString path = dir.filePath(QStringLiteral("results.csv"));
    for (auto _ : state)
        WriteResultFile(path, rows);
    // Items are the rows written, so the rate reads as rows per second.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WriteResultFile)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace
