#include "app/WindowSettings.h"

#include "platform/FileLocations.h"

#include <QByteArrayList>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>

namespace {

const QByteArray kHeader = QByteArrayLiteral("[window]");
const QString kOnlyNewKey = QStringLiteral("only_new");

// The key a line sets; empty for a group's header, a comment, a blank line and anything without "=".
QByteArray KeyOf(const QByteArray& line) {
    const QByteArray trimmed = line.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith(';') || trimmed.startsWith('#') || trimmed.startsWith('['))
        return {};
    const qsizetype equals = trimmed.indexOf('=');
    return equals < 0 ? QByteArray() : trimmed.left(equals).trimmed();
}

} // namespace

QByteArray WithWindowSettings(const QByteArray& file, const QList<TWindowSetting>& settings) {
    QByteArrayList lines;
    if (!file.isEmpty()) {
        lines = file.split('\n');
        if (file.endsWith('\n'))
            lines.removeLast(); // the piece after the last line's newline
    }
    // A file written on another system keeps its line ends in the lines added to it too.
    const QByteArray cr = !lines.isEmpty() && lines.first().endsWith('\r') ? QByteArrayLiteral("\r") : QByteArray();
    const auto lineOf = [](const TWindowSetting& setting) { return (setting.first + u'=' + setting.second).toUtf8(); };

    QByteArrayList out;
    out.reserve(lines.size() + settings.size() + 3);
    QList<bool> written(settings.size(), false);
    int windowGroups = 0;
    bool inWindow = false;
    // Where the keys the file lacks go: after the last setting of the first [window] group.
    qsizetype insertAt = -1;
    for (const QByteArray& line : lines) {
        const QByteArray trimmed = line.trimmed();
        if (trimmed.startsWith('[')) {
            inWindow = trimmed == kHeader;
            if (inWindow && ++windowGroups == 1)
                insertAt = out.size() + 1;
            out.append(line);
            continue;
        }
        const QByteArray key = inWindow ? KeyOf(line) : QByteArray();
        qsizetype given = -1;
        for (qsizetype i = 0; i < settings.size() && !key.isEmpty(); ++i)
            if (settings.at(i).first.toUtf8() == key)
                given = i;
        if (given < 0) {
            out.append(line);
        } else if (!written.at(given)) {
            written[given] = true;
            out.append(lineOf(settings.at(given)) + (line.endsWith('\r') ? QByteArrayLiteral("\r") : QByteArray()));
        } // else: a second line of a key given, which would be read instead of the one written
        if (!key.isEmpty() && windowGroups == 1)
            insertAt = out.size();
    }

    QByteArrayList added;
    for (qsizetype i = 0; i < settings.size(); ++i)
        if (!written.at(i))
            added.append(lineOf(settings.at(i)) + cr);
    bool endsWithNewline = file.isEmpty() || file.endsWith('\n');
    if (insertAt < 0 && !added.isEmpty()) {
        if (!out.isEmpty() && !out.last().trimmed().isEmpty())
            out.append(cr); // a blank line between the last group and the window's
        out.append(kHeader + cr);
        insertAt = out.size();
    }
    if (insertAt == out.size() && !added.isEmpty())
        endsWithNewline = true; // the last line is one written here, and whole
    for (qsizetype i = 0; i < added.size(); ++i)
        out.insert(insertAt + i, added.at(i));
    QByteArray text = out.join('\n');
    if (endsWithNewline && !out.isEmpty())
        text += '\n';
    return text;
}

void SaveWindowSettings(const QList<TWindowSetting>& settings) {
    const QString path = SettingsFilePath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QByteArray before;
    QFile existing(path);
    if (existing.open(QIODevice::ReadOnly))
        before = existing.readAll();
    // Not through QSettings, which would write the whole file again: the team database's connection
    // string, which its user wrote by hand, would become a list at its commas, and the comments around
    // it would go.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    if (file.write(WithWindowSettings(before, settings)) == -1)
        file.cancelWriting();
    file.commit();
}

bool OnlyNewSetting() {
    const QString path = SettingsFilePath();
    if (!QFileInfo::exists(path))
        return false;
    const QSettings settings(path, QSettings::IniFormat);
    return settings.value(QStringLiteral("window/") + kOnlyNewKey).toString() == QStringLiteral("true");
}

void SaveOnlyNewSetting(bool onlyNew) {
    SaveWindowSettings({{kOnlyNewKey, onlyNew ? QStringLiteral("true") : QStringLiteral("false")}});
}
