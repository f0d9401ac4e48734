/*
 * Builds a million salary strings from eighteen forms once, then times ParseSalary over all of
 * them. It counts how many texts the parser reports as carrying numbers, so that result can be
 * checked against the mix of forms.
 */
#include "site/SalaryText.h"

#include <QList>
#include <QString>

#include <benchmark/benchmark.h>

namespace {

// A million salary texts of every form the site writes, and of texts that are none, with their
// numbers varied so that no two neighbours are alike.
QList<QString> SalaryTexts() {
    // Two of the forms have no placeholder and stay fixed text.
    const QList<QString> forms{
        QStringLiteral("от %1 000 руб."),
        QStringLiteral("до %1 000 руб. на руки"),
        QStringLiteral("от %1 000 до %2 000 руб. в месяц"),
        QStringLiteral("%1 000 - %2 000 ₽"),
        QStringLiteral("%1\u00A0000 – %2\u00A0000 ₽ до вычета налогов"),
        QStringLiteral("%1 000 — %2 000 руб. за смену"),
        QStringLiteral("%1 000 руб."),
        QStringLiteral("от %1 тыс. руб."),
        QStringLiteral("от %1 до %2 тыс. руб."),
        QStringLiteral("%1k-%2k USD в год"),
        QStringLiteral("до %1 000 €"),
        QStringLiteral("от 1 0%1 000 тенге"),
        QStringLiteral("от %1 000 бел. руб."),
        QStringLiteral("%1 000 000 сум в месяц"),
        QStringLiteral("%1 руб. в час"),
        QStringLiteral("договорная"),
        QStringLiteral("по договорённости"),
        QStringLiteral("от %1 000 руб., премия %2 000"),
    };
    QList<QString> texts;
    texts.reserve(1000000);
    for (int i = 0; i < 1000000; ++i) {
        // low runs from 20 to 99, and the upper figure is low + 10 + i % 50. For example, i = 2
        // picks the third form with low 22 and upper 34, which gives "от 22 000 до 34 000 руб. в
        // месяц".
        const int low = 20 + i % 80;
        QString text = forms[i % forms.size()];
        if (text.contains(u"%2"))
            text = text.arg(low).arg(low + 10 + i % 50);
        else if (text.contains(u"%1"))
            text = text.arg(low);
        texts.append(text);
    }
    return texts;
}

void BM_ParseSalaryMillion(benchmark::State& state) {
    const QList<QString> texts = SalaryTexts();
    qsizetype withNumbers = 0;
    for (auto _ : state) {
        // Reset on each pass so the counter reports a single pass over the million texts.
        withNumbers = 0;
        for (const QString& text : texts)
            withNumbers += ParseSalary(text).HasNumbers() ? 1 : 0;
        benchmark::DoNotOptimize(withNumbers);
    }
    state.counters["texts"] = double(texts.size());
    state.counters["with_numbers"] = double(withNumbers);
}
BENCHMARK(BM_ParseSalaryMillion)->Unit(benchmark::kMillisecond);

} // namespace
