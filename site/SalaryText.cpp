#include "site/SalaryText.h"

#include <array>
#include <cmath>

namespace {

// Spaces a number's groups or the words may be separated by, as the site's cleaning leaves them.
bool IsSpace(QChar c) {
    const char16_t u = c.unicode();
    return u == u' ' || u == u'\t' || u == u'\n' || u == u'\r' || u == 0x00A0 || u == 0x2009 || u == 0x202F;
}

bool IsDigit(QChar c) {
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}

struct TPhrase {
    const char16_t* text;
    const char16_t* value;
};

// Longer spellings come before the shorter ones they begin with ("бел. руб." before "руб.").
constexpr std::array kCurrencies{
    TPhrase{u"бел. руб.", u"BYN"}, TPhrase{u"бел.руб.", u"BYN"}, TPhrase{u"руб.", u"RUB"}, TPhrase{u"руб", u"RUB"},
    TPhrase{u"р.", u"RUB"},        TPhrase{u"₽", u"RUB"},      TPhrase{u"USD", u"USD"},  TPhrase{u"$", u"USD"},
    TPhrase{u"EUR", u"EUR"},       TPhrase{u"€", u"EUR"},        TPhrase{u"KZT", u"KZT"},  TPhrase{u"₸", u"KZT"},
    TPhrase{u"тенге", u"KZT"},     TPhrase{u"BYN", u"BYN"},      TPhrase{u"UZS", u"UZS"},  TPhrase{u"сум", u"UZS"},
};

constexpr std::array kPeriods{
    TPhrase{u"в месяц", u"месяц"}, TPhrase{u"в час", u"час"}, TPhrase{u"за смену", u"смена"},
    TPhrase{u"в день", u"день"},   TPhrase{u"в год", u"год"},
};

constexpr std::array kTaxes{
    TPhrase{u"до вычета налогов", u"до вычета"},
    TPhrase{u"на руки", u"на руки"},
};

// Digits beyond this are no salary but a phone or an identifier; it also keeps the sum exact.
constexpr int kMaxDigits = 12;

// Reads the text left to right; every step either consumes what it recognises or leaves the
// position where it was, so a failed alternative costs nothing to undo.
class TReader {
public:
    explicit TReader(QStringView text) : Text(text) {}

    bool AtEnd() const { return Pos >= Text.size(); }

    // Skips spaces; true when there were any (words must be apart, a sign may stick to a number).
    bool SkipSpaces() {
        const qsizetype start = Pos;
        while (Pos < Text.size() && IsSpace(Text[Pos]))
            ++Pos;
        return Pos > start;
    }

    // A spelling matches only as a whole word: "руб" is not the start of "рубеж". A space inside a
    // spelling stands for any run of spaces.
    bool Word(QStringView word) {
        qsizetype at = Pos;
        for (qsizetype i = 0; i < word.size(); ++i) {
            if (word[i] == u' ') {
                if (at >= Text.size() || !IsSpace(Text[at]))
                    return false;
                while (at < Text.size() && IsSpace(Text[at]))
                    ++at;
                continue;
            }
            if (at >= Text.size() || Text[at].toCaseFolded() != word[i].toCaseFolded())
                return false;
            ++at;
        }
        if (word.back().isLetter() && at < Text.size() && Text[at].isLetter())
            return false;
        Pos = at;
        return true;
    }

    const char16_t* OneOf(const auto& phrases) {
        for (const TPhrase& phrase : phrases)
            if (Word(QStringView(phrase.text)))
                return phrase.value;
        return nullptr;
    }

    // An amount: digits in groups of three apart by single spaces ("120 000"), or unbroken, and an
    // optional multiplier. A fraction is read only before a multiplier ("1,5 тыс."): alone, "1,500"
    // could be either a thousand and a half or one and a half.
    std::optional<double> Amount(bool& multiplied) {
        const qsizetype start = Pos;
        qsizetype at = Pos;
        double whole = 0;
        int digits = 0;
        int groupDigits = 0;
        while (at < Text.size() && IsDigit(Text[at])) {
            whole = whole * 10 + (Text[at].unicode() - u'0');
            ++digits;
            ++groupDigits;
            ++at;
        }
        if (digits == 0)
            return std::nullopt;
        if (groupDigits <= 3) {
            // A further group: one space, exactly three digits, then no digit.
            while (at + 3 < Text.size() && IsSpace(Text[at]) && IsDigit(Text[at + 1]) && IsDigit(Text[at + 2]) &&
                   IsDigit(Text[at + 3]) && (at + 4 >= Text.size() || !IsDigit(Text[at + 4]))) {
                for (int k = 1; k <= 3; ++k)
                    whole = whole * 10 + (Text[at + k].unicode() - u'0');
                digits += 3;
                at += 4;
            }
        }
        double fraction = 0;
        if (at + 1 < Text.size() && (Text[at] == u',' || Text[at] == u'.') && IsDigit(Text[at + 1])) {
            ++at;
            double scale = 0.1;
            while (at < Text.size() && IsDigit(Text[at])) {
                fraction += scale * (Text[at].unicode() - u'0');
                scale /= 10;
                ++digits;
                ++at;
            }
            if (digits > kMaxDigits)
                return std::nullopt;
            Pos = at;
            SkipSpaces();
            multiplied = Multiplier();
            if (!multiplied) {
                Pos = start;
                return std::nullopt;
            }
            return std::round((whole + fraction) * 1000);
        }
        if (digits > kMaxDigits)
            return std::nullopt;
        Pos = at;
        const qsizetype afterDigits = Pos;
        SkipSpaces();
        multiplied = Multiplier();
        if (!multiplied)
            Pos = afterDigits;
        return multiplied ? whole * 1000 : whole;
    }

    bool Dash() {
        if (Pos < Text.size() && (Text[Pos] == u'-' || Text[Pos] == u'\u2013' || Text[Pos] == u'\u2014')) {
            ++Pos;
            return true;
        }
        return false;
    }

    bool Comma() {
        if (Pos < Text.size() && Text[Pos] == u',') {
            ++Pos;
            return true;
        }
        return false;
    }

    qsizetype Position() const { return Pos; }
    void Rewind(qsizetype to) { Pos = to; }

private:
    bool Multiplier() {
        // "k" sticks to its number or stands apart; "тыс." too, with or without its full stop.
        return Word(u"тыс.") || Word(u"тыс") || Word(u"k");
    }

    QStringView Text;
    qsizetype Pos = 0;
};

// The amounts: "от A", "до B", "от A до B", "A – B" or a single "A". A multiplier written only after
// the second amount is the way both are meant ("от 80 до 120 тыс."), so it applies to the first too.
bool ReadAmounts(TReader& in, TSalary& salary) {
    bool firstMultiplied = false;
    bool secondMultiplied = false;
    if (in.Word(u"от")) {
        in.SkipSpaces();
        salary.from = in.Amount(firstMultiplied);
        if (!salary.from)
            return false;
        const qsizetype afterFrom = in.Position();
        in.SkipSpaces();
        if (in.Word(u"до")) {
            in.SkipSpaces();
            salary.to = in.Amount(secondMultiplied);
        }
        if (!salary.to)
            in.Rewind(afterFrom); // "от 50 000 до вычета налогов": that "до" is the tax's
    } else if (in.Word(u"до")) {
        in.SkipSpaces();
        salary.to = in.Amount(secondMultiplied);
        return salary.to.has_value();
    } else {
        salary.from = in.Amount(firstMultiplied);
        if (!salary.from)
            return false;
        const qsizetype afterFrom = in.Position();
        in.SkipSpaces();
        if (in.Dash()) {
            in.SkipSpaces();
            salary.to = in.Amount(secondMultiplied);
            if (!salary.to)
                return false;
        } else {
            in.Rewind(afterFrom);
            salary.to = salary.from;
            return true;
        }
    }
    if (salary.from && salary.to && secondMultiplied && !firstMultiplied)
        *salary.from *= 1000;
    return true;
}

// What may follow the amounts: the currency, the tax and the period, each at most once, in any
// order, apart by spaces or a comma. Anything else makes the whole text no salary form.
bool ReadQualifiers(TReader& in, TSalary& salary) {
    for (;;) {
        in.SkipSpaces();
        if (in.AtEnd())
            return true;
        if (in.Comma()) {
            in.SkipSpaces();
        }
        if (const char16_t* currency = in.OneOf(kCurrencies)) {
            if (!salary.currency.isEmpty())
                return false;
            salary.currency = QString::fromUtf16(currency);
        } else if (const char16_t* tax = in.OneOf(kTaxes)) {
            if (!salary.tax.isEmpty())
                return false;
            salary.tax = QString::fromUtf16(tax);
        } else if (const char16_t* period = in.OneOf(kPeriods)) {
            if (!salary.period.isEmpty())
                return false;
            salary.period = QString::fromUtf16(period);
        } else {
            return false;
        }
    }
}

} // namespace

TSalary ParseSalary(const QString& text) {
    TReader in(text);
    TSalary salary;
    in.SkipSpaces();
    if (!ReadAmounts(in, salary) || !ReadQualifiers(in, salary))
        return {};
    if (salary.from && salary.to && *salary.from > *salary.to)
        return {};
    return salary;
}
