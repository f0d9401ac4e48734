#pragma once

#include <QString>

// How a row stands against what earlier runs of the same search delivered.
enum class TRowStatus { Same, New, Changed };

// "новая", "изменилась" or "" (Same).
QString RowStatusText(TRowStatus status);
