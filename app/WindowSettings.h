#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <utility>

// The window's own group of the program's settings file (SettingsFilePath(), group [window]): where
// the window stood, and the only-new switch. They are saved at different moments, so the one writer
// of the group changes only the keys it is given; every other line of the file, the team database's
// hand-written connection string and its comments included, stays byte for byte.

// A key of the group and its value as the file holds it, e.g. {"only_new", "true"}.
using TWindowSetting = std::pair<QString, QString>;

// The file's text with `settings` in its [window] group: a key's line is replaced where it stands (a
// second line of the same key goes, so that the value written is the one read back), a key the group
// lacks is added after its last setting, and a file without the group gets it at its end.
QByteArray WithWindowSettings(const QByteArray& file, const QList<TWindowSetting>& settings);

// Writes `settings` into the settings file as above, whole or not at all. A file that cannot be
// written keeps what it held: the next start only misses what was saved here.
void SaveWindowSettings(const QList<TWindowSetting>& settings);

// The only-new switch as last saved: off without a file or a key, and for anything but "true".
bool OnlyNewSetting();
void SaveOnlyNewSetting(bool onlyNew);
