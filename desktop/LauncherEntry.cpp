#include "desktop/LauncherEntry.h"

#include <QDBusMessage>
#include <QVariantMap>

#include <algorithm>

namespace {

const QString kPath = QStringLiteral("/ru/velmora/ParserVelmora/LauncherEntry");
const QString kInterface = QStringLiteral("com.canonical.Unity.LauncherEntry");
// The menu entry the dock finds the program's icon by.
const QString kAppUri = QStringLiteral("application://ParserVelmora.desktop");

} // namespace

TLauncherEntry::TLauncherEntry(const QDBusConnection& bus) : m_bus(bus) {}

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
    QDBusMessage update = QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("Update"));
    update << kAppUri << properties;
    // Queued to the bus's own thread: it never waits for anyone.
    m_bus.send(update);
}
