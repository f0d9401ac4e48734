#pragma once

#include "desktop/DesktopNotifier.h"
#include "desktop/LauncherEntry.h"
#include "scraper/RunView.h"

#include <QDBusConnection>
#include <QString>

#include <functional>
#include <optional>

// What a front end asks of the desktop.
struct TDesktopRunSettings {
    // Whether the user is looking at the front end right now; the desktop is told nothing the user
    // sees anyway. Empty: nobody looks (the command line), every notification goes out.
    std::function<bool()> userLooking;
    // Opens a result file, as the end of a run does; empty: the end notification offers no action.
    std::function<void(const QString& path)> openResult;
    // Whether the program's taskbar entry shows the run's progress and its soft block.
    bool taskbarProgress = false;
    // Whether a run that found nothing new ends with a notice. The window's user waits for the run's
    // end either way; a command line run from a daily timer would send one every quiet morning.
    bool nothingNewNotice = false;
};

// Stands between the engine and a front end's own view: passes every call on unchanged and tells the
// desktop what the user should know without looking: the natural end of a run, a soft block that
// holds it, an export that failed, a search with nothing new, and the run's progress on the taskbar
// entry. It learns all that from what the view is shown, so the engine knows nothing of the desktop.
class TDesktopRunView final : public TRunView {
public:
    TDesktopRunView(TRunView& shown, const QDBusConnection& bus, TDesktopRunSettings settings);

    void RunStarted() override;
    QString ListAddress() override;
    void RunModeKnown(bool onlyNew) override;
    void LogLineAdded(const QString& line) override;
    void ShowProgress(qint32 max, qint32 position) override;
    void ShowStagesProgress(qint32 max, qint32 position) override;
    void ListPageStarted(qint32 number) override;
    void ErrorPauseStarted(int pauseMs) override;
    void ShowRunProgress(const TRunProgress& progress) override;
    void ResultFileWritten(const QString& path) override;
    bool OpensResultFile() const override;
    void OpenResultFile(const QString& path) override;
    void RunEnded() override;
    void SoftBlockHeld(bool held) override;
    void ExportFailed(const QString& errorText) override;
    void RunCounted(const TRunTally& tally) override;
    void NothingNew() override;

    // The run was given up without an end of its own (the window closed mid-run).
    void RunAbandoned();
    // For a program about to end: lets the notifications on their way reach the bus, waiting at most
    // `maxMs`.
    void Flush(int maxMs) { m_notifier.Flush(maxMs); }

private:
    void Notify(TDesktopNotification notification);
    void ShowOnTaskbar();
    void EndOnTaskbar();

    TRunView& m_shown;
    TDesktopRunSettings m_settings;
    TDesktopNotifier m_notifier;
    TLauncherEntry m_launcher;

    bool m_running = false;
    bool m_softBlocked = false;
    bool m_nothingNew = false;
    qint32 m_rows = 0;
    qint32 m_newRows = 0;
    QStringList m_resultFiles;
    QString m_opened;
    std::optional<TRunProgress> m_progress;
};

// The end notification's body: "Собрано вакансий: N, новых: X. Файл: <name>".
QString RunEndText(qint32 rows, qint32 newRows, const QString& fileName);
