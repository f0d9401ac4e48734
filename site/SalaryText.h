#pragma once

#include <QString>

#include <optional>

// A card's salary as numbers, read from the text the site shows ("от 80 000 до 120 000 руб. на руки").
// Every part the text does not state is empty; a text that is not wholly one of the site's forms gives
// no numbers at all, never a guess, and then no currency, period or tax either: a text the reader could
// not make out says nothing it could be trusted on.
struct TSalary {
    // Whole amounts in the currency's units ("тыс." and "k" already multiplied out); both the same for a
    // single amount, one of them empty for "от A" or "до B".
    std::optional<double> from;
    std::optional<double> to;
    // "RUB", "USD", "EUR", "KZT", "BYN" or "UZS"; empty when the text names none.
    QString currency;
    // "месяц", "час", "смена", "день" or "год"; empty when the text names none.
    QString period;
    // "до вычета" or "на руки"; empty when the text names neither.
    QString tax;

    bool HasNumbers() const { return from.has_value() || to.has_value(); }
    bool operator==(const TSalary&) const = default;
};

// Reads `text` as the card's value gives it, after the cleaning every value gets. Pure; any thread.
TSalary ParseSalary(const QString& text);
