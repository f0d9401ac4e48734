#pragma once

#include <QString>

// The text after `startMarker` (or, when `secondMarker` is not empty, after the first
// `secondMarker` behind it) up to the next `endMarker`. Any marker that is searched for and
// missing gives an empty text. An empty start marker means "from the first character", an empty
// end marker "to the end of the text". Case-sensitive; first occurrences only.
QString ParseBetween(const QString& text, const QString& startMarker, const QString& secondMarker,
                     const QString& endMarker);
