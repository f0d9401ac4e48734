/*
 * Builds long synthetic inputs once per benchmark and times the HTML-to-text cleanup, the
 * reference decoding and the marker search over them. Each timed loop keeps its result alive with
 * DoNotOptimize so the call is not dropped, and reports throughput as the input's size in bytes of
 * UTF-16 per iteration.
 */
#include "text/HtmlText.h"
#include "text/ParseBetween.h"

#include <benchmark/benchmark.h>

#include <QString>

namespace {

// 100,000 ten-character pieces: one tag each, with references, a <br> and a line break in
// between, so that decoding, several replacement steps and the tag removal all have work.
QString TaggedFragment() {
    // Static, so the four pieces are built once however often the function is called.
    static const QString pieces[] = {
        QStringLiteral("<b>&#65;ab"),
        QStringLiteral("<i>&amp;cd"),
        QStringLiteral("<br>x\r\nyz"),
        QStringLiteral("</b>&nbsp;"),
    };
    QString html;
    // Room for at most ten characters a piece, so appending never reallocates.
    html.reserve(1'000'000);
    // Cycles through the pieces with i % 4, so each of the four appears 25,000 times in order.
    for (int i = 0; i < 100'000; ++i)
        html += pieces[i % 4];
    return html;
}

void BM_CleanHtmlText_1MB_100kTags(benchmark::State& state) {
    const QString html = TaggedFragment();
    for (auto _ : state) {
        QString plain = CleanHtmlText(html);
        benchmark::DoNotOptimize(plain);
    }
    // Bytes rather than characters: each QChar is two bytes, so the reported rate counts the
    // UTF-16 data the call reads.
    state.SetBytesProcessed(state.iterations() * html.size() * qsizetype(sizeof(QChar)));
}
BENCHMARK(BM_CleanHtmlText_1MB_100kTags)->Unit(benchmark::kMillisecond);

void BM_HtmlDecode_1MB_100kTags(benchmark::State& state) {
    const QString html = TaggedFragment();
    for (auto _ : state) {
        QString decoded = HtmlDecode(html);
        benchmark::DoNotOptimize(decoded);
    }
    state.SetBytesProcessed(state.iterations() * html.size() * qsizetype(sizeof(QChar)));
}
BENCHMARK(BM_HtmlDecode_1MB_100kTags)->Unit(benchmark::kMillisecond);

// A 500,000-character page full of near misses for the markers, which stand near its end.
void BM_ParseBetween_500KB_MarkersAtEnd(benchmark::State& state) {
    QString page;
    page.reserve(500'000);
    // Stops at the first repeat that reaches 499,000 characters, so the page can run slightly past
    // it before the markers go on.
    while (page.size() < 499'000)
        page += QStringLiteral("<div class=\"vacancy-item\"><h1 class=\"other\">noise</h1><span>x</span></div>\n");
    // The only real match: every earlier h1 has another class and every earlier span lacks the
    // itemprop, so the search must pass over all of them.
    page += QStringLiteral("<h1 class=\"vacancy-title\"><span itemprop=\"title\">Developer</span></h1>");
    const QString start = QStringLiteral("<h1 class=\"vacancy-title\">");
    const QString second = QStringLiteral("<span itemprop=\"title\">");
    const QString end = QStringLiteral("</span>");
    for (auto _ : state) {
        QString value = ParseBetween(page, start, second, end);
        benchmark::DoNotOptimize(value);
        // Checks every iteration, so a search that stops matching fails the benchmark instead of
        // timing an early miss.
        if (value != QStringLiteral("Developer"))
            state.SkipWithError("markers not found");
    }
    state.SetBytesProcessed(state.iterations() * page.size() * qsizetype(sizeof(QChar)));
}
BENCHMARK(BM_ParseBetween_500KB_MarkersAtEnd)->Unit(benchmark::kMicrosecond);

} // namespace
