/*
 * Shows a run on the window's controls and keeps the only-new box honest across it. RunStarted
 * locks the address field, start button and box, and remembers the user's choice before
 * RunModeKnown may switch the box to the run's own mode. RunEnded unlocks everything and puts that
 * choice back. Progress goes to the two bars, each with a hint, and the title carries the run's
 * progress text. An error pause is passed to OnErrorPause, which arms the timer.
 */
#include "app/WindowRunView.h"

#include "app/controls/GradientProgressBar.h"
#include "app/controls/ShellOpen.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>

#include <utility>

namespace {

void ShowOnBar(TJvGradientProgressBar* bar, int max, int position) {
    bar->SetMax(max);
    bar->SetPosition(position);
    // Read back what the bar holds, so the hint never shows a position beyond the maximum.
    const int p = bar->Position();
    const int m = bar->Max();
    // E.g. max 57 and position 12 give "12 из 57, осталось 45".
    bar->SetHint(QStringLiteral("%1 из %2, осталось %3").arg(p).arg(m).arg(m - p));
    bar->SetShowHint(true);
}

} // namespace

QString TWindowRunView::Title(const TRunProgress& progress) {
    const QString name = QStringLiteral("Парсер Velmora");
    const QString where = progress.Text();
    return where.isEmpty() ? name : name + QStringLiteral(" — ") + where;
}

void TWindowRunView::RunStarted() {
    Window->setWindowTitle(Title());
    LogsMemo->clear();
    UrlEdit->setEnabled(false);
    StartButton->setEnabled(false);
    // Taken before any RunModeKnown can change the box, so OnlyNewChoice returns the user's choice
    // while the run goes.
    m_ownChoice = OnlyNewBox->isChecked();
    m_running = true;
    OnlyNewBox->setEnabled(false);
}

QString TWindowRunView::ListAddress() {
    return UrlEdit->text();
}

void TWindowRunView::RunModeKnown(bool onlyNew) {
    OnlyNewBox->setChecked(onlyNew);
}

void TWindowRunView::LogLineAdded(const QString& line) {
    LogsMemo->appendPlainText(line);
}

void TWindowRunView::ShowProgress(qint32 max, qint32 position) {
    ShowOnBar(ProgressBar, max, position);
}

void TWindowRunView::ShowStagesProgress(qint32 max, qint32 position) {
    ShowOnBar(StagesProgressBar, max, position);
}

void TWindowRunView::ErrorPauseStarted(int pauseMs) {
    // Unset, no timer is armed here for the pause.
    if (OnErrorPause)
        OnErrorPause(pauseMs);
}

void TWindowRunView::ShowRunProgress(const TRunProgress& progress) {
    Window->setWindowTitle(Title(progress));
}

void TWindowRunView::ResultFileWritten(const QString&) {}

bool TWindowRunView::OpensResultFile() const {
    return true;
}

void TWindowRunView::OpenResultFile(const QString& path) {
    ShellOpen(path);
}

void TWindowRunView::RunEnded() {
    Window->setWindowTitle(Title());
    UrlEdit->setEnabled(true);
    StartButton->setEnabled(true);
    // The choice is restored only once after a RunStarted; a RunEnded without a run before it
    // leaves the box's tick as it is.
    if (std::exchange(m_running, false))
        OnlyNewBox->setChecked(m_ownChoice);
    OnlyNewBox->setEnabled(true);
}

bool TWindowRunView::OnlyNewChoice() const {
    return m_running ? m_ownChoice : OnlyNewBox->isChecked();
}
