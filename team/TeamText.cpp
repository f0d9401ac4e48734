/*
 * Readies collected text for the team database and judges it against what the team holds.
 * TeamStatusesOf puts every row through the row TeamCopy before looking it up, so a row is
 * compared with the team's card in the same cleaned form the team stored. TeamTextShown and
 * IsTeamSearchAddress stand apart: one escapes stored text for printing, the other vets a search
 * address before it is accepted.
 */
#include "team/TeamText.h"

#include "text/TextRules.h"

#include <QUrl>

QString TeamCopy(const QString& value) {
    QString copy;
    copy.reserve(value.size());
    const qsizetype size = value.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = value.at(i);
        if (c.unicode() == 0)
            continue;
        // A valid pair is copied whole and `i` skips its low half. A high surrogate at the end, or
        // one followed by anything else, becomes U+FFFD. Example: "a\0b" becomes "ab".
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
        // The lookup uses the cleaned copy, so a row whose address holds a NUL still finds the
        // card stored under the cleaned key.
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

QString TeamTextShown(const QString& text) {
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'\\')
            shown += QStringLiteral("\\\\");
        else if (u == u'\t')
            shown += QStringLiteral("\\t");
        else if (u == u'\n')
            shown += QStringLiteral("\\n");
        else if (u < 0x20 || u == 0x7f)
            shown += QStringLiteral("\\x%1").arg(u, 2, 16, QChar(u'0'));
        else if (u >= 0x80 && u <= 0x9f)
            shown += QStringLiteral("\\u%1").arg(u, 4, 16, QChar(u'0'));
        else
            shown += c;
    }
    return shown;
}

bool IsTeamSearchAddress(const QString& given, const QStringList& hosts) {
    // Blanks around it are the user's, as for every search: the team keeps it trimmed.
    const QString address = text::Trim(given);
    for (const QChar c : address) {
        if (c.unicode() <= 0x20 || (c.unicode() >= 0x7f && c.unicode() <= 0x9f) || c.isSpace())
            return false;
    }
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QStringLiteral("https") || !url.userInfo().isEmpty() || url.host().isEmpty())
        return false;
    return hosts.contains(url.host(), Qt::CaseInsensitive);
}
