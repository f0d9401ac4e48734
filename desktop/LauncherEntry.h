#pragma once

#include <QDBusConnection>
#include <QString>

#include <optional>

// The program's entry on the taskbar or dock, through com.canonical.Unity.LauncherEntry, which KDE
// Plasma's task manager and the GNOME docks honour: a progress bar over the icon and an urgent mark.
// Signals only go out when something changes, so a run may report as often as it likes.
class TLauncherEntry {
public:
    explicit TLauncherEntry(const QDBusConnection& bus);

    // `progress` from 0 to 1 (kept within), or nothing to hide the bar.
    void Show(std::optional<double> progress, bool urgent);
    // Neither bar nor mark: at the end of a run, whatever was shown before.
    void Clear();

private:
    struct TState {
        std::optional<double> progress;
        bool urgent = false;
        bool operator==(const TState&) const = default;
    };
    void Send(const TState& state);

    QDBusConnection m_bus;
    QString m_path;
    std::optional<TState> m_sent;
};
