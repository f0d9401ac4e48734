#include "app/MainForm.h"

#include "app/WindowPlace.h"
#include "app/WindowSettings.h"
#include "app/controls/DotNetButton.h"
#include "app/controls/GradientProgressBar.h"
#include "app/controls/ShellOpen.h"
#include "journal/Journal.h"
#include "scraper/Scraper.h"
#include "site/ListAddress.h"
#include "team/TeamSettings.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCompleter>
#include <QFontMetrics>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QShowEvent>
#include <QStringListModel>
#include <QTimer>

#include <algorithm>

TMainForm* MainForm = nullptr;
TScraper* Scraper = nullptr;

namespace {

// The window was designed at this client size; anchored controls keep their distance to the right
// and bottom edges as they had it here.
constexpr int kDesignWidth = 644;
constexpr int kDesignHeight = 417;

const char kServiceName[] = "«Янтарный циркуль»";

const char kInitialUrl[] = "https://www.velmora.ru/vacancy/"
                           "?query=%D0%B4%D0%B8%D1%80%D0%B5%D0%BA%D1%82%D0%BE%D1%80"
                           "&location.kind%3Dregion&location.radius=any&location.regionId=295"
                           "&location.name=%D0%A2%D0%B2%D0%B5%D1%80%D1%8C&sort=relevance";

// Tahoma is what the window was drawn with; where it is missing a sans-serif with Cyrillic stands in.
QFont WindowFont(int pixelHeight) {
    QFont font(QStringList{QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelHeight);
    return font;
}

// The labels were sized to their captions in Tahoma. A stand-in face is usually wider, so narrow it
// just enough for the caption to fit the designed width instead of cutting the caption off.
void FitCaption(QLabel* label) {
    QFont font = label->font();
    for (int stretch = 100; stretch >= 70; stretch -= 1) {
        font.setStretch(stretch);
        if (QFontMetrics(font).horizontalAdvance(label->text()) <= label->width())
            break;
    }
    if (font.stretch() != 100)
        label->setFont(font);
}

QIcon ApplicationIcon() {
    QIcon icon;
    for (int size : {16, 24, 32, 48, 256})
        icon.addFile(QStringLiteral(":/icons/parservelmora-%1.png").arg(size), QSize(size, size));
    return icon;
}

} // namespace

// Resources of a static library are only linked in when something refers to them.
static void InitResources() {
    Q_INIT_RESOURCE(ParserVelmora);
}

void TEdit::mouseReleaseEvent(QMouseEvent* e) {
    QLineEdit::mouseReleaseEvent(e);
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
        emit Click();
}

void TEdit::keyPressEvent(QKeyEvent* e) {
    QChar key;
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)
        key = QChar(13);
    else if (e->text().size() == 1)
        key = e->text().at(0);
    if (!key.isNull()) {
        emit KeyPress(key);
        if (key.isNull()) {
            e->accept();
            return;
        }
    }
    QLineEdit::keyPressEvent(e);
}

TMainForm::TMainForm(QWidget* parent) : QWidget(parent) {
    InitResources();
    SetUpWindow();
    CreateControls();
    ConnectRuns();
    ConnectHandlers();
    PlaceControls();
    UrlEdit->setFocus();
}

void TMainForm::SetUpWindow() {
    setWindowTitle(TWindowRunView::Title());
    setWindowIcon(ApplicationIcon());
    setFont(WindowFont(11));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Button));
    setPalette(pal);
    setAutoFillBackground(true);
}

void TMainForm::CreateControls() {
    ProgressBar = new TJvGradientProgressBar(this);
    ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    ProgressBar->SetBarColorFrom(QColor(0, 128, 0));
    ProgressBar->SetBarColorTo(QColor(192, 220, 192));

    LogsMemo = new QPlainTextEdit(this);
    LogsMemo->setObjectName(QStringLiteral("LogsMemo"));
    LogsMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
    LogsMemo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    LogsMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    LogsMemo->setTabChangesFocus(true);

    Label2 = new QLabel(QStringLiteral("Логи"), this);
    Label2->setObjectName(QStringLiteral("Label2"));

    StartButton = new TJvDotNetButton(QStringLiteral("СТАРТ"), this);
    StartButton->setObjectName(QStringLiteral("StartButton"));
    StartButton->setFont(WindowFont(19));

    StopButton = new TJvDotNetButton(QStringLiteral("стоп"), this);
    StopButton->setObjectName(QStringLiteral("StopButton"));

    PauseButton = new TJvDotNetButton(QStringLiteral("пауза"), this);
    PauseButton->setObjectName(QStringLiteral("PauseButton"));

    StagesProgressBar = new TJvGradientProgressBar(this);
    StagesProgressBar->setObjectName(QStringLiteral("StagesProgressBar"));
    StagesProgressBar->SetBarColorFrom(QColor(0, 0, 128));
    StagesProgressBar->SetBarColorTo(QColor(166, 202, 240));

    // The front end keeps the timer, so that the window and the command line arm it alike.
    ResumeTimer = &m_run.ResumeTimer();
    ResumeTimer->setObjectName(QStringLiteral("ResumeTimer"));

    Label1 = new QLabel(QStringLiteral("Ссылка на список вакансий на сайте Velmora (настройте фильтры в браузере и "
                                       "скопируйте ссылку из браузера):"),
                        this);
    Label1->setObjectName(QStringLiteral("Label1"));

    UrlEdit = new TEdit(QString::fromUtf8(kInitialUrl), this);
    UrlEdit->setObjectName(QStringLiteral("UrlEdit"));

    UrlEdit->setCursorPosition(0); // show the start of the address, as a fresh edit does

    // A part of the address finds it: the user may remember the query rather than the address's start.
    UrlCompleter = new QCompleter(this);
    UrlCompleter->setModel(new QStringListModel(UrlCompleter));
    UrlCompleter->setObjectName(QStringLiteral("UrlCompleter"));
    UrlCompleter->setCaseSensitivity(Qt::CaseInsensitive);
    UrlCompleter->setFilterMode(Qt::MatchContains);
    UrlCompleter->setModelSorting(QCompleter::UnsortedModel);
    UrlEdit->setCompleter(UrlCompleter);
    LoadEarlierSearches();

    OnlyNewBox = new QCheckBox(QStringLiteral("только новые вакансии"), this);
    OnlyNewBox->setObjectName(QStringLiteral("OnlyNewBox"));
    OnlyNewBox->setChecked(OnlyNewSetting());
}

void TMainForm::LoadEarlierSearches() {
    QStringList searches;
    try {
        searches = TJournal::Open(TJournal::DefaultPath())->DeliveredSearches();
    } catch (const EJournalError&) {
        // A journal that cannot be opened only means no suggestions; a run will say what is wrong.
    }
    static_cast<QStringListModel*>(UrlCompleter->model())->setStringList(searches);
}

// Every run shows on the controls, and the worker's end clears Scraper.
void TMainForm::ConnectRuns() {
    RunView.Window = this;
    RunView.LogsMemo = LogsMemo;
    RunView.UrlEdit = UrlEdit;
    RunView.ProgressBar = ProgressBar;
    RunView.StagesProgressBar = StagesProgressBar;
    RunView.StartButton = StartButton;
    RunView.OnlyNewBox = OnlyNewBox;
    RunView.OnErrorPause = [this](int pauseMs) { m_run.ArmErrorPause(pauseMs); };
    // Runs on the main thread just before the worker is freed.
    m_run.OnWorkerEnded = [this](TScraper& worker) {
        if (Scraper == &worker)
            Scraper = nullptr;
        // The run may have delivered a search the field does not offer yet.
        LoadEarlierSearches();
    };
}

TDesktopRunSettings TMainForm::DesktopSettings() {
    TDesktopRunSettings desktop;
    // The user who looks at the window sees it all already.
    desktop.userLooking = [this] { return isActiveWindow(); };
    desktop.openResult = [](const QString& path) { ShellOpen(path); };
    desktop.taskbarProgress = true;
    desktop.nothingNewNotice = true;
    return desktop;
}

// The tab order, and each control's event to its handler.
void TMainForm::ConnectHandlers() {
    setTabOrder(UrlEdit, StartButton);
    setTabOrder(StartButton, PauseButton);
    setTabOrder(PauseButton, StopButton);
    setTabOrder(StopButton, LogsMemo);
    setTabOrder(LogsMemo, OnlyNewBox);

    connect(StartButton, &QPushButton::clicked, this, [this] { StartButtonClick(StartButton); });
    connect(StopButton, &QPushButton::clicked, this, [this] { StopButtonClick(StopButton); });
    connect(PauseButton, &QPushButton::clicked, this, [this] { PauseButtonClick(PauseButton); });
    connect(ResumeTimer, &QTimer::timeout, this, [this] { ResumeTimerTimer(ResumeTimer); });
    connect(UrlEdit, &TEdit::Click, this, [this] { UrlEditClick(UrlEdit); });
    connect(UrlEdit, &TEdit::KeyPress, this, [this](QChar& key) { UrlEditKeyPress(UrlEdit, key); });
}

// At the design size, the anchors applied once, and the captions fitted to their labels.
void TMainForm::PlaceControls() {
    resize(kDesignWidth, kDesignHeight);
    RestoreWindowPlace(*this);
    ApplyAnchors();
    for (QLabel* label : {Label1, Label2}) {
        label->setTextFormat(Qt::PlainText);
        FitCaption(label);
    }
}

TMainForm::~TMainForm() {
    AbandonRun();
    if (MainForm == this)
        MainForm = nullptr;
}

void TMainForm::ApplyAnchors() {
    const int w = width();
    const int h = height();
    const int dw = w - kDesignWidth;
    const int dh = h - kDesignHeight;
    Label1->setGeometry(8, 8, 589, 13);
    UrlEdit->setGeometry(4, 27, std::max(0, 632 + dw), 21);
    PauseButton->setGeometry(484 + dw, 54, 75, 25);
    StopButton->setGeometry(565 + dw, 54, 75, 25);
    StartButton->setGeometry(127, 110, 358, 37);
    OnlyNewBox->setGeometry(8, 58, 220, 17);
    Label2->setGeometry(8, 157, 24, 13);
    LogsMemo->setGeometry(8, 176, std::max(0, 632 + dw), std::max(0, 201 + dh));
    // Both bars sit on the bottom edge, the overall one lowest, and span the whole width.
    StagesProgressBar->setGeometry(0, h - 17, w, 17);
    ProgressBar->setGeometry(0, h - 17 - 17, w, 17);
}

void TMainForm::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    ApplyAnchors();
}

void TMainForm::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    if (!e->spontaneous())
        FormShow(this);
}

void TMainForm::closeEvent(QCloseEvent* e) {
    AbandonRun();
    SaveWindowPlace(*this);
    // The user's own choice, not the mode of a run taken up from the journal that the box may show.
    SaveOnlyNewSetting(RunView.OnlyNewChoice());
    QWidget::closeEvent(e);
}

void TMainForm::AbandonRun() {
    // The user who looks at the window sees it all already; a run given up leaves the taskbar clean.
    DesktopView.RunAbandoned();
    // Cleared first: a worker given up frees itself, now or when a request lets go.
    Scraper = nullptr;
    m_run.AbandonRun();
}

void TMainForm::FormShow(QObject*) {
    LogsMemo->appendPlainText(QStringLiteral("Спасибо, что пользуетесь парсером от сервиса ") +
                              QString::fromUtf8(kServiceName) + u'!');
}

void TMainForm::StartButtonClick(QObject*) {
    const QString url = UrlEdit->text();
    if (!LooksLikeListAddress(url)) {
        LogsMemo->appendPlainText(ListAddressWarning());
        return;
    }

    std::unique_ptr<TScraper> worker = CreateWorker ? CreateWorker() : m_run.NewWorker();
    // Read at every start, so that a team database set while the window is open counts from the next run.
    worker->Settings.teamDatabase = TeamDatabaseSetting();
    worker->Settings.sharedPace = TeamSharedPaceSetting();
    worker->Settings.onlyNew = OnlyNewBox->isChecked();
    SaveOnlyNewSetting(OnlyNewBox->isChecked());
    Scraper = &m_run.StartRun(std::move(worker));
}

void TMainForm::PauseButtonClick(QObject*) {
    if (!m_run.HasLiveWorker())
        return;
    if (Scraper->Suspended())
        Scraper->ResumeRun();
    else
        Scraper->PauseRun();
}

void TMainForm::ResumeTimerTimer(QObject*) {
    // Only the error pause is the timer's to end: a pause the user or a soft block started waits for
    // the pause button, even when an earlier error pause left the timer running.
    m_run.EndErrorPause();
}

void TMainForm::StopButtonClick(QObject*) {
    if (!m_run.HasLiveWorker())
        return;
    Scraper->StopRun();
    ProgressBar->SetPosition(0);
    StagesProgressBar->SetPosition(0);
}

void TMainForm::UrlEditClick(QObject*) {
    UrlEdit->selectAll();
}

void TMainForm::UrlEditKeyPress(QObject*, QChar& Key) {
    if (Key == QChar(13))
        StartButton->click();
}
