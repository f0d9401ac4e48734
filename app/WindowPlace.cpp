#include "app/WindowPlace.h"

#include "app/WindowSettings.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QSettings>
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
    QList<TWindowSetting> place{{kSizeKey, QStringLiteral("@Size(%1 %2)").arg(normal.width()).arg(normal.height())}};
    // Where the window system put the frame; move() takes the same point back.
    if (PlacesItsOwnWindows()) {
        const QPoint topLeft = window.isMaximized() || window.isFullScreen() ? normal.topLeft() : window.pos();
        place.append({kPositionKey, QStringLiteral("@Point(%1 %2)").arg(topLeft.x()).arg(topLeft.y())});
    }
    // Written in QSettings' own form, beside whatever else the group and the file hold.
    SaveWindowSettings(place);
}
