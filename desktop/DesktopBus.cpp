/*
 * Hands out the session bus unless SetDesktopBus has stored a replacement, which is kept in a
 * function-local static.
 */
#include "desktop/DesktopBus.h"

#include <utility>

namespace {

std::optional<QDBusConnection>& Replacement() {
    static std::optional<QDBusConnection> bus;
    return bus;
}

} // namespace

QDBusConnection DesktopBus() {
    if (const auto& bus = Replacement())
        return *bus;
    return QDBusConnection::sessionBus();
}

void SetDesktopBus(std::optional<QDBusConnection> bus) {
    Replacement() = std::move(bus);
}
