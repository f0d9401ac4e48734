/*
 * Opens a path through a replaceable handler kept in a function-local static; while that handler
 * is empty, the desktop is asked to open the file instead.
 */
#include "app/controls/ShellOpen.h"

#include <QDesktopServices>
#include <QUrl>

#include <utility>

namespace {

std::function<void(const QString&)>& Handler() {
    static std::function<void(const QString&)> handler;
    return handler;
}

} // namespace

void ShellOpen(const QString& path) {
    if (const auto& handler = Handler()) {
        handler(path);
        return;
    }
    (void)QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void SetShellOpenHandler(std::function<void(const QString&)> handler) {
    Handler() = std::move(handler);
}
