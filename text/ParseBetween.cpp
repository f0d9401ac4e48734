/*
 * Finds the start marker, then the second marker behind it when one is given, then the end marker
 * behind whichever was found last. Every search goes through text::IndexOf, so each one is
 * case-sensitive and bounded by its start position.
 */
#include "text/ParseBetween.h"

#include "text/TextRules.h"

QString ParseBetween(const QString& text, const QString& startMarker, const QString& secondMarker,
                     const QString& endMarker) {
    qsizetype markerPos = startMarker.isEmpty() ? 0 : text::IndexOf(text, startMarker);
    if (markerPos < 0)
        return {};
    qsizetype lastMarkerLength = startMarker.size();

    if (!secondMarker.isEmpty()) {
        markerPos = text::IndexOf(text, secondMarker, markerPos + lastMarkerLength);
        if (markerPos < 0)
            return {};
        lastMarkerLength = secondMarker.size();
    }

    const qsizetype valueStart = markerPos + lastMarkerLength;
    qsizetype endPos = text.size();
    if (!endMarker.isEmpty()) {
        // The search starts at valueStart, so the end marker cannot overlap a marker already
        // found. For "abab" with start "ab", the search for "b" begins at 2 and gives "a".
        endPos = text::IndexOf(text, endMarker, valueStart);
        if (endPos < 0)
            return {};
    }
    return text.mid(valueStart, endPos - valueStart);
}
