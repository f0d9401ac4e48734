// One fuzzed text through the salary reader. Whatever it reads must be a salary it could have read
// from a plain text: amounts whole or from a multiplier, from no greater than to, currency, period and
// tax from their closed lists, nothing at all without numbers; and the same salary written back out in
// one of its forms must read the same again, so a form that reads differently in two spellings shows.
#include "FuzzSupport.h"

#include "site/SalaryText.h"

#include <QStringList>

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace {

// With `multiplier`, thousands are written as such; a range writes one only after its first amount
// has one, as the reader would otherwise take it for both.
QString Amount(double value, bool multiplier = true) {
    if (multiplier && value >= 1000 && std::fmod(value, 1000) == 0)
        return QString::number(value / 1000, 'f', 0) + QStringLiteral(" тыс.");
    return QString::number(value, 'f', 0);
}

QString Written(const TSalary& s) {
    QString text;
    if (s.from && s.to && *s.from == *s.to)
        text = Amount(*s.from);
    else if (s.from && s.to)
        text = QStringLiteral("от %1 до %2").arg(Amount(*s.from), Amount(*s.to, Amount(*s.from).endsWith(u'.')));
    else if (s.from)
        text = QStringLiteral("от ") + Amount(*s.from);
    else
        text = QStringLiteral("до ") + Amount(*s.to);
    // Every currency but the rouble is written as its code too.
    if (s.currency == u"RUB")
        text += QStringLiteral(" руб.");
    else if (!s.currency.isEmpty())
        text += u' ' + s.currency;
    if (s.tax == u"до вычета")
        text += QStringLiteral(" до вычета налогов");
    else if (!s.tax.isEmpty())
        text += u' ' + s.tax;
    const QStringList periods{QStringLiteral("месяц"), QStringLiteral("час"), QStringLiteral("смена"),
                              QStringLiteral("день"), QStringLiteral("год")};
    const QStringList periodTexts{QStringLiteral("в месяц"), QStringLiteral("в час"), QStringLiteral("за смену"),
                                  QStringLiteral("в день"), QStringLiteral("в год")};
    if (!s.period.isEmpty())
        text += u' ' + periodTexts.value(periods.indexOf(s.period));
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text = fuzz::Utf8(std::string(reinterpret_cast<const char*>(data), size));
    const TSalary s = ParseSalary(text);
    if (!s.HasNumbers()) {
        fuzz::Check(s == TSalary{}, "no numbers, nothing else either", text);
        return 0;
    }
    for (const std::optional<double>& amount : {s.from, s.to})
        if (amount)
            fuzz::Check(std::isfinite(*amount) && *amount >= 0 && *amount == std::floor(*amount),
                        "an amount is a whole number", text);
    fuzz::Check(!s.from || !s.to || *s.from <= *s.to, "from is no greater than to", text);
    fuzz::Check(QStringList{"", "RUB", "USD", "EUR", "KZT", "BYN", "UZS"}.contains(s.currency), "a listed currency",
                text);
    fuzz::Check(QStringList{"", "месяц", "час", "смена", "день", "год"}.contains(s.period), "a listed period", text);
    fuzz::Check(QStringList{"", "до вычета", "на руки"}.contains(s.tax), "a listed tax", text);
    // Amounts past a salary's twelve digits do not go back into a text the reader takes.
    if ((!s.from || *s.from < 1e11) && (!s.to || *s.to < 1e11)) {
        const QString again = Written(s);
        fuzz::Check(ParseSalary(again) == s, "the salary written back out reads the same",
                    text + QStringLiteral(" -> ") + again);
    }
    fuzz::Check(ParseSalary(QStringLiteral("  ") + text + QStringLiteral(" ")) == s, "spaces around change nothing",
                text);
    return 0;
}
