#pragma once

#include "scraper/RunView.h"

#include <functional>

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QWidget;
class TJvGradientProgressBar;

// A run as the window shows it: the log memo, the two bars, the address field, the start button and
// the only-new switch that a run locks, and the window's title, which the taskbar shows too. The
// window owns the controls.
class TWindowRunView : public TRunView {
public:
    // The window's title: the program's name, and while a run goes on where it stands, e.g.
    // "Парсер Velmora — 12 из 57, осталось ≈ 1 ч 5 мин" or "Парсер Velmora — пауза".
    static QString Title(const TRunProgress& progress = {});

    QWidget* Window = nullptr;
    TJvGradientProgressBar* ProgressBar = nullptr;
    TJvGradientProgressBar* StagesProgressBar = nullptr;
    QPushButton* StartButton = nullptr;
    QPlainTextEdit* LogsMemo = nullptr;
    QLineEdit* UrlEdit = nullptr;
    // Shows the running run's mode, which a run taken up from the journal brings along, and the user's
    // own choice again once the run is over.
    QCheckBox* OnlyNewBox = nullptr;
    // Arms the timer at whose tick the error pause is over.
    std::function<void(int pauseMs)> OnErrorPause;

    void RunStarted() override;
    QString ListAddress() override;
    void RunModeKnown(bool onlyNew) override;
    void LogLineAdded(const QString& line) override;
    void ShowProgress(qint32 max, qint32 position) override;
    void ShowStagesProgress(qint32 max, qint32 position) override;
    void ErrorPauseStarted(int pauseMs) override;
    void ShowRunProgress(const TRunProgress& progress) override;
    void ResultFileWritten(const QString& path) override;
    bool OpensResultFile() const override;
    void OpenResultFile(const QString& path) override;
    void RunEnded() override;

    // Whether the user wants only new cards: the box as the user left it, whatever mode it shows while
    // a run goes.
    bool OnlyNewChoice() const;

private:
    bool m_running = false;
    bool m_ownChoice = false;
};
