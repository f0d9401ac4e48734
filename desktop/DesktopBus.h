#pragma once

#include <QDBusConnection>

#include <optional>

// The bus the front ends talk to the desktop on: the user's session bus. Without one (cron, a server)
// the connection is simply not connected, and whoever uses it sends nothing.
QDBusConnection DesktopBus();

// Puts another bus in its place (a test's private one); nothing restores the session bus.
void SetDesktopBus(std::optional<QDBusConnection> bus);
