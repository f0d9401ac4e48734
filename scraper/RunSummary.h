#pragma once

#include <QString>
#include <QtGlobal>

// How a run went, counted by the engine as the cards come in.
struct TRunTally {
    qint32 rows = 0;        // rows collected
    qint32 newRows = 0;     // of them, rows whose card no earlier run of the search delivered
    qint32 changedRows = 0; // of them, rows whose values differ from those last delivered
    qint32 closedRows = 0;  // delivered cards gone from the search, reported by this run's workbook
    qint32 noContacts = 0;  // cards without the contacts heading
    qint32 blank = 0;       // cards that gave no value at all besides their address
    qint32 failed = 0;      // cards whose every attempt failed
};

// The line that ends every run's log right before its last line, ": " included:
// ": Итого: собрано вакансий N, новых X, изменилось Y, закрылось Z, без контактов K, без данных E, не
// загружено F, время работы H:MM:SS".
QString SummaryText(const TRunTally& tally, qint64 runMs);

// A run's length as H:MM:SS: hours as many as there are (no padding, no day), minutes and seconds in
// two digits; whole seconds, rounded down.
QString RunTimeText(qint64 ms);
