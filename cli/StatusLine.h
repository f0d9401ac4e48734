#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

// The one line that a run on a terminal keeps below its log, rewritten in place.

// Where the run stands, as its view was last told.
struct TRunStatus {
    qint32 listPage = 0;   // 1 for the first list page; 0 before the list is known
    qint32 cardOfPage = 0; // the card being fetched, counted from 1; 0 between pages
    qint32 cardsOnPage = 0;
    qint64 collected = 0;
    qint32 vacancyCount = 0; // what the site reports for the search; 0 when it does not say
    qint64 elapsedMs = 0;
    // The engine's estimate of the time left (the window's title shows the same); when there is
    // none, the line makes its own from the cards collected.
    std::optional<qint64> leftMs;
};

// The time the rest of the search will take: the average time per card collected so far, times the
// cards still to collect. Nothing while that cannot be told (no card yet, no vacancy count).
std::optional<qint64> EstimateTimeLeftMs(qint64 elapsedMs, qint64 collected, qint64 vacancyCount);

// "0:04:07": hours, minutes and seconds, so that the clock visibly runs.
QString FormatElapsed(qint64 ms);
// "12 мин", or from an hour up "1 ч 5 мин"; a started minute counts as a whole one.
QString FormatTimeLeft(qint64 ms);

// The status text, e.g. "страница 2 | карточка 5 из 20 | собрано 27 из 312 | прошло 0:04:07 | осталось ~12 мин".
QString StatusLineText(const TRunStatus& status);

// The text cut to fit a terminal line of `columns`, leaving the last column free: a character written
// there makes some terminals wrap, and the line could no longer be rewritten in place.
QString FitToColumns(const QString& text, int columns);
