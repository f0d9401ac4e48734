#include "team/TeamText.h"

QString TeamCopy(const QString& value) {
    QString copy;
    copy.reserve(value.size());
    const qsizetype size = value.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = value.at(i);
        if (c.unicode() == 0)
            continue;
        if (c.isHighSurrogate() && i + 1 < size && value.at(i + 1).isLowSurrogate()) {
            copy.append(c);
            copy.append(value.at(++i));
        } else if (c.isSurrogate()) {
            copy.append(QChar(QChar::ReplacementCharacter));
        } else {
            copy.append(c);
        }
    }
    return copy;
}

VacancyRow TeamCopy(const VacancyRow& row) {
    return {TeamCopy(row.CardUrl), TeamCopy(row.VacName), TeamCopy(row.FirmName), TeamCopy(row.Duty),
            TeamCopy(row.Salary),  TeamCopy(row.FIO),     TeamCopy(row.Phone),    TeamCopy(row.Site)};
}

QList<TRowStatus> TeamStatusesOf(const TTeamCards& cards, const QList<VacancyRow>& rows) {
    QList<TRowStatus> statuses;
    statuses.reserve(rows.size());
    for (const VacancyRow& row : rows) {
        const VacancyRow copy = TeamCopy(row);
        const auto found = cards.constFind(copy.CardUrl);
        if (found == cards.constEnd()) {
            statuses.append(TRowStatus::New);
            continue;
        }
        // The address is the key and matches by construction: the other seven values decide.
        statuses.append(*found == copy ? TRowStatus::Same : TRowStatus::Changed);
    }
    return statuses;
}
