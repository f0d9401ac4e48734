/*
 * Wraps another run view, forwarding each call to it unchanged and keeping the state it needs to
 * tell the desktop about the run: the running flag, the soft block, the tally, the files written
 * and opened, the latest progress and the nothing-new flag. RunStarted clears that state and must
 * come before the rest. ShowRunProgress and SoftBlockHeld refresh the taskbar entry, and RunEnded
 * picks the file to report, notifies, then clears the taskbar. Notifications are dropped while
 * userLooking answers true.
 */
#include "desktop/DesktopRunView.h"

#include <QFileInfo>

#include <utility>

// Each arg fills the lowest remaining placeholder, so (120, 7, "a.xlsx") gives "Собрано вакансий:
// 120, новых: 7. Файл: a.xlsx".
QString RunEndText(qint32 rows, qint32 newRows, const QString& fileName) {
    return QStringLiteral("Собрано вакансий: %1, новых: %2. Файл: %3").arg(rows).arg(newRows).arg(fileName);
}

TDesktopRunView::TDesktopRunView(TRunView& shown, const QDBusConnection& bus, TDesktopRunSettings settings)
    : m_shown(shown), m_settings(std::move(settings)), m_notifier(bus), m_launcher(bus) {}

void TDesktopRunView::RunStarted() {
    m_running = true;
    m_softBlocked = false;
    m_rows = 0;
    m_newRows = 0;
    m_resultFiles.clear();
    m_opened.clear();
    // Without progress the taskbar shows nothing until the first ShowRunProgress of this run.
    m_progress.reset();
    m_nothingNew = false;
    m_shown.RunStarted();
}

QString TDesktopRunView::ListAddress() {
    return m_shown.ListAddress();
}

void TDesktopRunView::RunModeKnown(bool onlyNew) {
    m_shown.RunModeKnown(onlyNew);
}

void TDesktopRunView::LogLineAdded(const QString& line) {
    m_shown.LogLineAdded(line);
}

void TDesktopRunView::SoftBlockHeld(bool held) {
    m_shown.SoftBlockHeld(held);
    // Stored before ShowOnTaskbar so the urgent mark follows the held state; with no progress yet
    // the taskbar stays unchanged.
    m_softBlocked = held;
    ShowOnTaskbar();
    if (held)
        Notify({QStringLiteral("Парсер Velmora: сайт ограничил доступ"),
                QStringLiteral("Откройте сайт в браузере, проверьте его и нажмите «пауза», чтобы продолжить."),
                TUrgency::Critical,
                {}});
}

void TDesktopRunView::ExportFailed(const QString& errorText) {
    m_shown.ExportFailed(errorText);
    Notify({QStringLiteral("Парсер Velmora: файл не сохранён"), errorText, TUrgency::Critical, {}});
}

void TDesktopRunView::RunCounted(const TRunTally& tally) {
    m_shown.RunCounted(tally);
    m_rows = tally.rows;
    m_newRows = tally.newRows;
}

void TDesktopRunView::NothingNew() {
    m_shown.NothingNew();
    m_nothingNew = true;
}

void TDesktopRunView::ListPageStarted(qint32 number) {
    m_shown.ListPageStarted(number);
}

void TDesktopRunView::ShowProgress(qint32 max, qint32 position) {
    m_shown.ShowProgress(max, position);
}

void TDesktopRunView::ShowStagesProgress(qint32 max, qint32 position) {
    m_shown.ShowStagesProgress(max, position);
}

void TDesktopRunView::ErrorPauseStarted(int pauseMs) {
    m_shown.ErrorPauseStarted(pauseMs);
}

void TDesktopRunView::ShowRunProgress(const TRunProgress& progress) {
    m_shown.ShowRunProgress(progress);
    m_progress = progress;
    ShowOnTaskbar();
}

void TDesktopRunView::ResultFileWritten(const QString& path) {
    // Kept in writing order; RunEnded falls back on the last one when none was opened.
    m_resultFiles.append(path);
    m_shown.ResultFileWritten(path);
}

bool TDesktopRunView::OpensResultFile() const {
    return m_shown.OpensResultFile();
}

void TDesktopRunView::OpenResultFile(const QString& path) {
    m_opened = path;
    m_shown.OpenResultFile(path);
}

void TDesktopRunView::RunEnded() {
    // Reading and clearing in one step means the taskbar is cleared only once, even if
    // RunAbandoned follows.
    const bool wasRunning = std::exchange(m_running, false);
    // The workbook comes after the CSV and is the file the user gets, unless it failed.
    const QString result = !m_opened.isEmpty() ? m_opened : m_resultFiles.isEmpty() ? QString() : m_resultFiles.last();
    if (!result.isEmpty()) {
        TDesktopNotification end{QStringLiteral("Парсер Velmora: сбор завершён"),
                                 RunEndText(m_rows, m_newRows, QFileInfo(result).fileName()),
                                 TUrgency::Normal,
                                 {}};
        if (m_settings.openResult)
            end.onDefaultAction = [open = m_settings.openResult, result] { open(result); };
        Notify(std::move(end));
    } else if (m_nothingNew && m_settings.nothingNewNotice) {
        Notify({QStringLiteral("Парсер Velmora: новых вакансий нет"),
                QStringLiteral("Все вакансии поиска уже собраны раньше"),
                TUrgency::Low,
                {}});
    }
    // After the notification: whoever sees the taskbar's end has seen everything the run sent.
    if (wasRunning)
        EndOnTaskbar();
    m_shown.RunEnded();
}

void TDesktopRunView::RunAbandoned() {
    if (std::exchange(m_running, false))
        EndOnTaskbar();
}

void TDesktopRunView::Notify(TDesktopNotification notification) {
    // An empty userLooking counts as nobody looking, so the notification is sent.
    if (m_settings.userLooking && m_settings.userLooking())
        return;
    m_notifier.Send(notification);
}

void TDesktopRunView::ShowOnTaskbar() {
    if (!m_settings.taskbarProgress || !m_running || !m_progress)
        return;
    std::optional<double> share;
    // A zero total leaves the share empty, which hides the bar; done 30 of 120 gives 0.25.
    if (m_progress->total > 0)
        share = double(m_progress->done) / double(m_progress->total);
    m_launcher.Show(share, m_softBlocked);
}

void TDesktopRunView::EndOnTaskbar() {
    // Guarded like ShowOnTaskbar, so a disabled taskbar entry is never touched.
    if (m_settings.taskbarProgress)
        m_launcher.Clear();
}
