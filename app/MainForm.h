#pragma once

#include "app/WindowRunView.h"
#include "desktop/DesktopBus.h"
#include "desktop/DesktopRunView.h"
#include "scraper/RunFrontEnd.h"

#include <QLineEdit>
#include <QWidget>

#include <functional>
#include <memory>

class QCheckBox;
class QCompleter;
class QLabel;
class QPlainTextEdit;
class QTimer;
class TJvDotNetButton;
class TJvGradientProgressBar;
class TMainForm;
class TScraper;

// The window, created at start-up and living until the program ends.
extern TMainForm* MainForm;
// The worker of the current run; null when there is none. Used on the main thread only, and cleared
// there before the worker is freed, so a non-null value always names a worker that exists.
extern TScraper* Scraper;

// A single-line edit with the desktop's click and key-press events. Click fires on release, after
// the edit's own mouse handling, so that whatever the handler selects stays selected.
class TEdit : public QLineEdit {
    Q_OBJECT
public:
    using QLineEdit::QLineEdit;

signals:
    void Click();
    // A character key, before the edit handles it; setting key to 0 swallows it.
    void KeyPress(QChar& key);

protected:
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
};

class TMainForm : public QWidget {
    Q_OBJECT
public:
    explicit TMainForm(QWidget* parent = nullptr);
    ~TMainForm() override;

    TJvGradientProgressBar* ProgressBar = nullptr;
    QPlainTextEdit* LogsMemo = nullptr;
    QLabel* Label2 = nullptr;
    TJvDotNetButton* StartButton = nullptr;
    TJvDotNetButton* StopButton = nullptr;
    TJvDotNetButton* PauseButton = nullptr;
    TJvGradientProgressBar* StagesProgressBar = nullptr;
    QTimer* ResumeTimer = nullptr;
    QLabel* Label1 = nullptr;
    TEdit* UrlEdit = nullptr;
    // Offers the addresses of earlier delivered searches as the user types, newest first.
    QCompleter* UrlCompleter = nullptr;
    // Checked, a run asks only for the cards no earlier run of its search delivered. Kept in the
    // settings file from one start to the next.
    QCheckBox* OnlyNewBox = nullptr;

    void FormShow(QObject* Sender);
    void StartButtonClick(QObject* Sender);
    void StopButtonClick(QObject* Sender);
    void PauseButtonClick(QObject* Sender);
    void ResumeTimerTimer(QObject* Sender);
    void UrlEditClick(QObject* Sender);
    void UrlEditKeyPress(QObject* Sender, QChar& Key);

    // Makes the worker for a run. Tests put their own worker here; the program keeps the default.
    std::function<std::unique_ptr<TScraper>()> CreateWorker;

    // How every run of this window is shown: on the controls above.
    TWindowRunView RunView;
    // The same, passed on through what the desktop is told: notifications while the user looks
    // elsewhere, and the progress on the taskbar entry.
    TDesktopRunView DesktopView{RunView, DesktopBus(), DesktopSettings()};

protected:
    void showEvent(QShowEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    // The constructor's steps, in this order.
    void SetUpWindow();
    void CreateControls();
    void ConnectRuns();
    void ConnectHandlers();
    void PlaceControls();

    // What the desktop is told of this window's runs, and how it reaches the window.
    TDesktopRunSettings DesktopSettings();
    void ApplyAnchors();
    void AbandonRun();
    // Reads the delivered searches from the journal into UrlCompleter.
    void LoadEarlierSearches();

    // Hands runs to their workers, keeps ResumeTimer and hears of a worker's end; declared after
    // DesktopView, which it shows every run on, so that it goes first.
    TRunFrontEnd m_run{DesktopView};
};
