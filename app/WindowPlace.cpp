#include "app/WindowPlace.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QRect>
#include <QSaveFile>
#include <QScreen>
#include <QSettings>
#include <QStringList>
#include <QWidget>

#include <algorithm>

namespace {

const QString kGroup = QStringLiteral("window");
const QString kSizeKey = QStringLiteral("size");
const QString kPositionKey = QStringLiteral("position");

// A window that shows less than this of itself on every screen is as good as lost to its user.
constexpr int kLeastVisible = 40;

bool PlacesItsOwnWindows() {
    return !QGuiApplication::platformName().startsWith(QStringLiteral("wayland"));
}

bool OnSomeScreen(const QRect& frame) {
    const QList<QScreen*> screens = QGuiApplication::screens();
    return std::any_of(screens.begin(), screens.end(), [&](const QScreen* screen) {
        const QRect seen = screen->geometry().intersected(frame);
        return seen.width() >= kLeastVisible && seen.height() >= kLeastVisible;
    });
}

// `file` (an INI file) with the group `group` holding just `entries` ("key=value" lines): the group's
// old lines go and its new ones stand where it stood (or at the end); every other line stays as it was.
QByteArray WithGroup(const QByteArray& file, const QString& group, const QStringList& entries) {
    const QByteArray header = '[' + group.toUtf8() + ']';
    QByteArrayList section{header};
    for (const QString& entry : entries)
        section.append(entry.toUtf8());
    section.append(QByteArray()); // a blank line before whatever group follows

    QByteArrayList lines = file.split('\n');
    if (lines.last().isEmpty())
        lines.removeLast(); // the piece after the last line's newline
    QByteArrayList out;
    bool inGroup = false;
    bool written = false;
    for (const QByteArray& line : lines) {
        const QByteArray trimmed = line.trimmed();
        if (trimmed.startsWith('[')) {
            inGroup = trimmed == header;
            if (inGroup && !written) {
                out += section;
                written = true;
            }
        }
        if (!inGroup)
            out.append(line);
    }
    if (!written) {
        if (!out.isEmpty() && !out.last().trimmed().isEmpty())
            out.append(QByteArray());
        out += section;
    }
    while (!out.isEmpty() && out.last().trimmed().isEmpty())
        out.removeLast();
    return out.join('\n') + '\n';
}

} // namespace

void RestoreWindowPlace(QWidget& window) {
    const QString path = SettingsFilePath();
    if (!QFileInfo::exists(path))
        return;
    QSettings settings(path, QSettings::IniFormat);
    settings.beginGroup(kGroup);
    const QSize size = settings.value(kSizeKey).toSize();
    if (size.isValid() && !size.isEmpty())
        window.resize(size.expandedTo(window.minimumSize()).boundedTo(window.maximumSize()));
    const QVariant position = settings.value(kPositionKey);
    if (!PlacesItsOwnWindows() || !position.isValid())
        return;
    const QPoint topLeft = position.toPoint();
    if (OnSomeScreen(QRect(topLeft, window.size())))
        window.move(topLeft);
}

void SaveWindowPlace(const QWidget& window) {
    // A maximised window comes back at the size it had before, not filling a screen it may no longer have.
    const QRect normal = window.isMaximized() || window.isFullScreen() ? window.normalGeometry() : window.geometry();
    QStringList entries{QStringLiteral("%1=@Size(%2 %3)").arg(kSizeKey).arg(normal.width()).arg(normal.height())};
    // Where the window system put the frame; move() takes the same point back.
    if (PlacesItsOwnWindows()) {
        const QPoint topLeft = window.isMaximized() || window.isFullScreen() ? normal.topLeft() : window.pos();
        entries.append(QStringLiteral("%1=@Point(%2 %3)").arg(kPositionKey).arg(topLeft.x()).arg(topLeft.y()));
    }
    const QString path = SettingsFilePath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QByteArray before;
    QFile existing(path);
    if (existing.open(QIODevice::ReadOnly))
        before = existing.readAll();
    // Written in QSettings' own form, but only the window's group is touched: QSettings would write
    // the whole file again, turning the team database's connection string, which its user wrote by
    // hand, into a list at its commas, and dropping the comments around it.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    // A place that cannot be saved costs the next start its place, nothing more: the file stays as it was.
    if (file.write(WithGroup(before, kGroup, entries)) == -1)
        file.cancelWriting();
    file.commit();
}
