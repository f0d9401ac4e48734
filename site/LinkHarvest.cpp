#include "site/LinkHarvest.h"

#include "site/VelmoraSite.h"
#include "text/ParseBetween.h"
#include "text/TextRules.h"

#include <limits>

namespace {

QString CardLink(const QString& block, const QString& hostname) {
    QString link = ParseBetween(block, QStringLiteral("href=\""), QString(), QStringLiteral("\""));
    const qsizetype query = link.indexOf(u'?');
    if (query >= 0)
        link.truncate(query);
    if (link.startsWith(u'/'))
        link = QStringLiteral("https://") + hostname + link;
    return link;
}

} // namespace

QString CutBeforeSimilarVacancies(const QString& page) {
    const qsizetype heading = text::IndexOf(page, QStringLiteral("<h2>Похожие вакансии</h2>"));
    return heading < 0 ? page : page.left(heading);
}

QStringList HarvestCardLinks(const QString& page, const QString& hostname) {
    const QString& marker = velmora_site::VacancyItemMarker();
    const QString itemEnd = QStringLiteral("</h3>");
    QStringList links;
    // Each item's block runs from its marker to two characters before the next "</h3>", and the
    // search for the next item starts at that "</h3>". Walking a position through the page gives
    // the same links as cutting the page's head off after every item, without copying the rest of
    // a multi-megabyte page once per item.
    qsizetype pos = 0;
    for (;;) {
        const qsizetype itemStart = text::IndexOf(page, marker, pos);
        if (itemStart < 0)
            break;
        const qsizetype blockEnd = text::IndexOf(page, itemEnd, itemStart + marker.size());
        // An item that is never closed has no block to read a link from: it yields no link, and
        // since no later "</h3>" exists either, no later item could yield one; the harvest ends.
        if (blockEnd < 0)
            break;
        links.append(CardLink(page.mid(itemStart, blockEnd - 1 - itemStart), hostname));
        pos = blockEnd;
    }
    return links;
}

QString NextPageLink(const QString& page) {
    return ParseBetween(page, QStringLiteral("rel=\"next\" href=\""), QString(), QStringLiteral("\""));
}

qint32 VacancyCount(const QString& page) {
    const QString number =
        ParseBetween(page, QStringLiteral("<span class=\"vacancy-search-form-smart__vacancy-text\">"), QString(),
                     QStringLiteral(" вак"));
    qsizetype i = 0;
    while (i < number.size() && number.at(i) == u' ')
        ++i;
    bool negative = false;
    if (i < number.size() && (number.at(i) == u'+' || number.at(i) == u'-')) {
        negative = number.at(i) == u'-';
        ++i;
    }
    if (i == number.size())
        return 0;
    // Magnitude of the most negative 32-bit number; anything beyond it is out of range either way.
    constexpr qint64 limit = qint64(std::numeric_limits<qint32>::max()) + 1;
    qint64 value = 0;
    for (; i < number.size(); ++i) {
        const char16_t c = number.at(i).unicode();
        if (c < u'0' || c > u'9')
            return 0;
        value = value * 10 + (c - u'0');
        if (value > limit)
            return 0;
    }
    if (negative)
        value = -value;
    if (value > std::numeric_limits<qint32>::max())
        return 0;
    return qint32(value);
}
