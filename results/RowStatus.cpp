/*
 * Maps a row status to the Russian word shown for it; Same gives an empty string.
 */
#include "results/RowStatus.h"

QString RowStatusText(TRowStatus status) {
    switch (status) {
    case TRowStatus::New:
        return QStringLiteral("новая");
    case TRowStatus::Changed:
        return QStringLiteral("изменилась");
    case TRowStatus::Same:
        break;
    }
    return QString();
}
