#pragma once

#include "platform/FileLocations.h"

class QWidget;

// Where the window stood and how big it was when it last closed, kept in the program's settings file
// (SettingsFilePath(), group [window], keys size and position). Saving changes those two keys alone
// (app/WindowSettings.h): the rest of the file stays as its user wrote it.

// Gives the window its saved size and place before it is first shown. Without a settings file the
// window keeps the place and size it was made with. A saved place that no screen shows today is
// dropped, and so is every place on Wayland, where a program cannot place its own window.
void RestoreWindowPlace(QWidget& window);
void SaveWindowPlace(const QWidget& window);
