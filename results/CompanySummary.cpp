#include "results/CompanySummary.h"

#include "site/SalaryText.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <map>

namespace {

struct TCard {
    const VacancyRow* row = nullptr;
    QDateTime firstDelivered;
    TRowStatus status = TRowStatus::Same;
};

// What a company's cards add up to while they are being read.
struct TCompany {
    TXlsxCompanyRow row;
    QDateTime newestAt;
    QSet<QString> contacts, phones, emails;
    // Per currency: how many of its cards have numbers in it, their least "от" and greatest "до".
    struct TRange {
        qint32 cards = 0;
        std::optional<double> from, to;
    };
    std::map<QString, TRange> ranges;
};

void AddDistinct(QStringList& list, QSet<QString>& seen, const QString& value) {
    if (!value.isEmpty() && !seen.contains(value)) {
        seen.insert(value);
        list.append(value);
    }
}

void Add(TCompany& company, const TCard& card) {
    const VacancyRow& row = *card.row;
    ++company.row.open;
    if (card.status == TRowStatus::New)
        ++company.row.newRows;
    else if (card.status == TRowStatus::Changed)
        ++company.row.changedRows;
    AddDistinct(company.row.contacts, company.contacts, row.FIO);
    AddDistinct(company.row.phones, company.phones, row.Phone);
    AddDistinct(company.row.emails, company.emails, row.Site);
    // Among cards first delivered at once, the one met first stands: the record's order is stable.
    if (company.row.newestUrl.isEmpty() || card.firstDelivered > company.newestAt) {
        company.newestAt = card.firstDelivered;
        company.row.newestTitle = row.VacName;
        company.row.newestUrl = row.CardUrl;
    }
    const TSalary salary = ParseSalary(row.Salary);
    if (!salary.HasNumbers())
        return;
    TCompany::TRange& range = company.ranges[salary.currency];
    ++range.cards;
    if (salary.from)
        range.from = range.from ? std::min(*range.from, *salary.from) : *salary.from;
    if (salary.to)
        range.to = range.to ? std::max(*range.to, *salary.to) : *salary.to;
}

void Finish(TCompany& company) {
    // On a tie the currency first in the alphabet wins, so the same cards always give the same row.
    const TCompany::TRange* best = nullptr;
    for (const auto& [currency, range] : company.ranges) {
        if (!best || range.cards > best->cards) {
            best = &range;
            company.row.currency = currency;
        }
    }
    if (best) {
        company.row.salaryFrom = best->from;
        company.row.salaryTo = best->to;
    }
}

} // namespace

QList<TXlsxCompanyRow> SummariseCompanies(const QList<TOpenVacancy>& open, const QList<VacancyRow>& rows,
                                          const QList<TRowStatus>& statuses, const QDateTime& runAt) {
    // The record's cards first, in its order; the run's rows replace their values and add the cards
    // the record does not hold yet.
    QList<TCard> cards;
    cards.reserve(open.size() + rows.size());
    QHash<QString, qsizetype> byUrl;
    byUrl.reserve(open.size() + rows.size());
    for (const TOpenVacancy& vacancy : open) {
        byUrl.insert(vacancy.row.CardUrl, cards.size());
        cards.append({&vacancy.row, vacancy.firstDelivered, TRowStatus::Same});
    }
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const TRowStatus status = statuses.value(i, TRowStatus::Same);
        const auto known = byUrl.constFind(rows.at(i).CardUrl);
        if (known != byUrl.cend()) {
            cards[*known].row = &rows.at(i);
            cards[*known].status = status;
        } else {
            byUrl.insert(rows.at(i).CardUrl, cards.size());
            cards.append({&rows.at(i), runAt, status});
        }
    }

    QHash<QString, qsizetype> byName;
    QList<TCompany> companies;
    for (const TCard& card : cards) {
        const QString& name = card.row->FirmName;
        auto found = byName.constFind(name);
        if (found == byName.cend()) {
            found = byName.insert(name, companies.size());
            companies.emplaceBack();
            companies.last().row.company = name;
        }
        Add(companies[*found], card);
    }

    QList<TXlsxCompanyRow> result;
    result.reserve(companies.size());
    for (TCompany& company : companies) {
        Finish(company);
        result.append(std::move(company.row));
    }
    std::stable_sort(result.begin(), result.end(), [](const TXlsxCompanyRow& a, const TXlsxCompanyRow& b) {
        if (a.open != b.open)
            return a.open > b.open;
        return a.company < b.company;
    });
    return result;
}
