#include "desktop/LauncherEntry.h"

#include <QDBusMessage>
#include <QVariantMap>

#include <algorithm>
#include <cstdio>

#include <unistd.h>

namespace {

const QString kInterface = QStringLiteral("com.canonical.Unity.LauncherEntry");
// The menu entry the dock finds the program's icon by.
const QString kAppUri = QStringLiteral("application://ParserVelmora.desktop");

// The signals' object path: one of this process's own, as libunity gives each of its programs, so
// that two programs (two windows) never send as the same object. Made with the C library's formatting
// into a fixed buffer, which the fortified build checks against the buffer's size.
QString ObjectPath() {
    char path[64];
    std::snprintf(path, sizeof path, "/ru/velmora/ParserVelmora/LauncherEntry/%ld", long(::getpid()));
    return QString::fromLatin1(path);
}

} // namespace

TLauncherEntry::TLauncherEntry(const QDBusConnection& bus) : m_bus(bus), m_path(ObjectPath()) {}

void TLauncherEntry::Show(std::optional<double> progress, bool urgent) {
    TState state;
    if (progress)
        state.progress = std::clamp(*progress, 0.0, 1.0);
    state.urgent = urgent;
    if (m_sent == state)
        return;
    Send(state);
}

void TLauncherEntry::Clear() {
    Send(TState{});
}

void TLauncherEntry::Send(const TState& state) {
    m_sent = state;
    if (!m_bus.isConnected())
        return;
    QVariantMap properties;
    if (state.progress)
        properties.insert(QStringLiteral("progress"), *state.progress);
    properties.insert(QStringLiteral("progress-visible"), state.progress.has_value());
    properties.insert(QStringLiteral("urgent"), state.urgent);
    QDBusMessage update = QDBusMessage::createSignal(m_path, kInterface, QStringLiteral("Update"));
    update << kAppUri << properties;
    // Queued to the bus's own thread: it never waits for anyone.
    m_bus.send(update);
}
