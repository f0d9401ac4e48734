/*
 * Benchmarks the crawl's per-page steps on synthetic pages: reading a card from decoded text,
 * three ways of reading a card from its raw UTF-8 response body, harvesting links from a large
 * list page, and writing a result file. The card-body benchmarks share RunCardStep. It builds one
 * body, runs the step once under the allocation counter and checks its output against the expected
 * row before the timed loop starts, so a step that reads the card wrongly aborts the run instead
 * of reporting a time. Throughput is given in bytes: QString pages count two bytes per character,
 * raw bodies one byte per byte.
 */
#include "AllocationCounter.h"

#include "platform/BodyText.h"
#include "results/ResultFile.h"
#include "site/CardExtraction.h"
#include "site/LinkHarvest.h"
#include "site/VelmoraSite.h"

#include <QStringDecoder>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Filler that looks like a page's markup and Russian prose, without any of the markers.
QString Filler(qsizetype chars) {
    // The chunk contains no title heading, contacts heading or data script, so every marker the
    // benchmarked code finds comes from the text placed between the fillers.
    const QString chunk =
        QStringLiteral("<div class=\"row\"><p>Компания приглашает сотрудников, опыт работы от года.</p>"
                       "<span data-x=\"1\">График 5/2</span></div>\n");
    QString out;
    // Reserving one extra chunk covers the last append, which can pass `chars` by up to a chunk
    // less one character before truncate trims it. For example, with `chars` 100 and a
    // 120-character chunk, one append reaches 120 and truncate cuts it back to 100.
    out.reserve(chars + chunk.size());
    while (out.size() < chars)
        out += chunk;
    out.truncate(chars);
    return out;
}

// About 300 K characters with the title, salary and contacts block after the first third and the
// embedded data script after the second, so each extractor must scan through filler to reach its
// marker.
QString CardPage() {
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
    // page.size() counts UTF-16 units, so doubling it gives the bytes the QString occupies.
    state.SetBytesProcessed(state.iterations() * page.size() * 2);
}
BENCHMARK(BM_ExtractCard)->Unit(benchmark::kMicrosecond);

// --- The card step on the response body ---------------------------------------------------------

// Whole chunks appended until `out` would pass `size` bytes.
void AppendRepeated(QByteArray& out, const QByteArray& chunk, qsizetype size) {
    // Unlike Filler this never truncates, so `out` can stop up to chunk.size() - 1 bytes short of
    // `size`; if `out` is already past `size`, nothing is added. `size` is a running total for the
    // whole body, which is why each call below passes a larger fraction.
    while (out.size() + chunk.size() <= size)
        out += chunk;
}

// A 232 KB card body built like the site's: a head full of style and script data, then markup,
// the title, salary and contacts heading near 40% of the body, more markup and data, the
// vacancy's embedded data near 80%, and markup to the end.
QByteArray RealCardBody() {
    // The fractions below are offsets into this total: 237568 bytes gives about 11878 after the
    // style, 35635 after the catalog, 95027 before the title, 142540 after the markup and 190054
    // before the vacancy data.
    constexpr qsizetype kSize = 232 * 1024;
    const QByteArray style = ".vacancy-card{color:#333;margin:0 auto;padding:12px}.company-logo{width:48px}\n";
    const QByteArray data = QStringLiteral("{id:12345,title:\"Менеджер по продажам\",city:{id:1,name:\"Москва\"},"
                                           "salary:{from:40000,to:60000,currency:\"RUR\"},short:true,"
                                           "company_id:77,tags:[\"склад\",\"доставка\"]},\n")
                                .toUtf8();
    const QByteArray markup = QStringLiteral("<div class=\"row\"><p>Компания приглашает сотрудников, опыт работы "
                                             "от года.</p><span data-x=\"1\">График 5/2</span></div>\n"
                                             "<section class=\"card\"><h4 class=\"sub\">Условия</h4><ul><li>"
                                             "Официальное оформление</li><li>Соцпакет</li></ul></section>\n")
                                  .toUtf8();
    QByteArray body =
        QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Вакансия</title>").toUtf8();
    body += "<style>";
    AppendRepeated(body, style, kSize * 5 / 100);
    body += "</style><script>window.__CATALOG__=[";
    AppendRepeated(body, data, kSize * 15 / 100);
    body += "]</script></head><body>";
    AppendRepeated(body, markup, kSize * 40 / 100);
    body += QStringLiteral("<h1 class=\"vacancy-title\">Кладовщик &laquo;ночь&raquo;</h1>"
                           "<h3 itemprop=\"baseSalary\">45&nbsp;000 руб.</h3><h2>Контакты</h2>")
                .toUtf8();
    AppendRepeated(body, markup, kSize * 60 / 100);
    body += "<script>window.__SIMILAR__=[";
    AppendRepeated(body, data, kSize * 80 / 100);
    body += QStringLiteral("]</script><script>window.__DATA__={vacancy:{short_description:\"Приёмка\\u002F"
                           "разгрузка товара\",company:{id:991,name:\"ТК \\\"Север\\\"\",url:\"x\"},"
                           "contact_person:{name:\"Ольга\",number_international:\"+7 912 000 11 22\","
                           "email:\"hr@sever.ru\"}}}</script>")
                .toUtf8();
    // The 14 bytes held back fit the closing "</body></html>", so the body ends at or before
    // kSize.
    AppendRepeated(body, markup, kSize - 14);
    body += "</body></html>";
    return body;
}

// Shared by all three steps and by the expected row in CountOneStep, so the URL always matches.
const QString kCardUrl = QStringLiteral("https://example.ru/vacancy/1/");

// The step as the crawl ran it before: Qt's stateless decoder over the whole body, then the text.
CardFromBody DecoderThenText(const QByteArray& body) {
    // Stateless makes the call keep no state for a later one, so the whole body is decoded in a
    // single call.
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::ConvertInitialBom | QStringConverter::Flag::Stateless);
    const QString page = decoder.decode(body);
    return {ExtractCard(kCardUrl, page), HasContactsHeading(page)};
}

// The whole-body text as the crawl still needs it for list pages, then the text reading.
CardFromBody FromUtf8ThenText(const QByteArray& body) {
    const QString page = DecodeBodyBytes(body);
    return {ExtractCard(kCardUrl, page), HasContactsHeading(page)};
}

// The byte-view overload returns the row and the contacts flag together and is given no whole-page
// QString.
CardFromBody FromBytes(const QByteArray& body) {
    return ExtractCard(kCardUrl, QByteArrayView(body));
}

// Runs one step outside the timing with the heap counted, and shows its peak extra memory and
// allocations as counters; also stops the benchmark if the step reads the card wrongly.
template <typename Step> void CountOneStep(benchmark::State& state, const QByteArray& body, Step step) {
    const CardFromBody expected{{kCardUrl, QStringLiteral("Кладовщик «ночь»"), QStringLiteral("ТК 'Север'"),
                                 QStringLiteral("Приёмка/разгрузка товара"), QStringLiteral("45 000 руб."),
                                 QStringLiteral("Ольга"), QStringLiteral("+79120001122"),
                                 QStringLiteral("hr@sever.ru")},
                                true};
    // Start and Stop bracket only the one call, so the figures leave out the body's own
    // construction.
    alloc_count::Start();
    const CardFromBody card = step(body);
    const alloc_count::Figures figures = alloc_count::Stop();
    // The check runs before any timing, so a wrong step can never leave numbers behind.
    if (card.row != expected.row || card.hasContacts != expected.hasContacts) {
        std::fprintf(stderr, "the step read the benchmark card wrongly\n");
        std::abort();
    }
    state.counters["body_KB"] = double(body.size()) / 1024;
    // body_KB is always reported, but the heap figures only when counting is available.
    if (alloc_count::Available()) {
        state.counters["peak_extra_KB"] = double(figures.peakBytes) / 1024;
        state.counters["allocs"] = double(figures.allocations);
    }
}

template <typename Step> void RunCardStep(benchmark::State& state, Step step) {
    // The body is built once, and every iteration reads the same bytes.
    const QByteArray body = RealCardBody();
    CountOneStep(state, body, step);
    for (auto _ : state) {
        CardFromBody card = step(body);
        benchmark::DoNotOptimize(card);
    }
    state.SetBytesProcessed(state.iterations() * body.size());
}

void BM_CardStep_DecoderThenText(benchmark::State& state) {
    RunCardStep(state, DecoderThenText);
}
BENCHMARK(BM_CardStep_DecoderThenText)->Unit(benchmark::kMicrosecond);

void BM_CardStep_FromUtf8ThenText(benchmark::State& state) {
    RunCardStep(state, FromUtf8ThenText);
}
BENCHMARK(BM_CardStep_FromUtf8ThenText)->Unit(benchmark::kMicrosecond);

void BM_CardStep_FromBytes(benchmark::State& state) {
    RunCardStep(state, FromBytes);
}
BENCHMARK(BM_CardStep_FromBytes)->Unit(benchmark::kMicrosecond);

// Each of `items` cards puts a link /vacancy/N/?from=list, with N counting up from 1000, between
// two filler halves. The page ends with the similar-vacancies heading and then the next-page link.
// The extra 200 characters reserved per item cover the markup around the fillers.
QString ListPage(int items, qsizetype totalChars) {
    const QString marker = velmora_site::VacancyItemMarker();
    const qsizetype perItem = totalChars / items;
    QString page;
    page.reserve(totalChars + items * 200);
    for (int i = 0; i < items; ++i) {
        page += QStringLiteral("<div ") + marker + QStringLiteral(" class=\"card\">") + Filler(perItem / 2) +
                QStringLiteral("<h3><a href=\"/vacancy/") + QString::number(1000 + i) +
                QStringLiteral("/?from=list\">Вакансия</a></h3>") + Filler(perItem / 2);
    }
    page += QStringLiteral("<h2>Похожие вакансии</h2><link rel=\"next\" href=\"/search/?page=2&amp;q=1\">");
    return page;
}

void BM_HarvestListPage(benchmark::State& state) {
    // 2000 items in 2621440 characters, which is 5 MiB as UTF-16, gives perItem 1310 and fillers
    // of 655 characters each.
    const QString page = ListPage(2000, 5 * 1024 * 1024 / 2);
    const QString host = QStringLiteral("example.ru");
    for (auto _ : state) {
        // The next-page link comes after the similar-vacancies heading, so it is read from the
        // whole page rather than from the cut one.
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
        // Each URL's number is distinct, so no two rows share a card link.
        rows.append({QStringLiteral("https://example.ru/vacancy/%1/").arg(100000 + i),
                     QStringLiteral("Водитель-экспедитор категории C"), QStringLiteral("ООО \"Северная логистика\""),
                     QStringLiteral("Доставка грузов по городу и области; погрузка и разгрузка; оформление "
                                    "документов; поддержание автомобиля в порядке."),
                     QStringLiteral("от 60 000 до 90 000 руб."), QStringLiteral("Мария Иванова"),
                     QStringLiteral("+79001234567"), QStringLiteral("hr@example.ru")});
    }
    // The temporary directory is removed when it goes out of scope, and every iteration writes to
    // the same path inside it.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("results.csv"));
    for (auto _ : state)
        WriteResultFile(path, rows);
    // Items are rows written, state.range(0) per iteration.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WriteResultFile)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace
