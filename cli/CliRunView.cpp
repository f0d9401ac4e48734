#include "cli/CliRunView.h"

#include "scraper/RunLog.h"
#include "scraper/Scraper.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// Back to the start of the line, and clear it from there to its end.
constexpr char kLineStart[] = "\r";
constexpr char kClearToEnd[] = "\033[K";
constexpr int kTickMs = 1000;
// When the terminal will not tell its width.
constexpr int kDefaultColumns = 80;

int TerminalColumns(std::FILE* stream) {
    winsize size{};
    if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return kDefaultColumns;
}

} // namespace

QByteArray LogLineBytes(const QString& line) {
    QString text;
    text.reserve(line.size() + 1);
    for (qsizetype i = 0; i < line.size(); ++i) {
        const char16_t c = line.at(i).unicode();
        if (c == u'\r' && i + 1 < line.size() && line.at(i + 1) == u'\n')
            continue; // CR LF breaks the line once
        if (c == u'\n' || c == u'\r' || c == u'\u2029' || c == u'\uFDD0' || c == u'\uFDD1')
            text += u'\n';
        else if ((c < 0x20 && c != u'\t') || (c >= 0x7F && c <= 0x9F))
            text += QChar(QChar::ReplacementCharacter);
        else
            text += QChar(c);
    }
    text += u'\n';
    return text.toUtf8();
}

TCliRunView::TCliRunView(std::FILE* err, std::FILE* out, bool statusLine, bool quiet)
    : m_err(err), m_out(out), m_statusLine(statusLine && !quiet), m_quiet(quiet) {
    m_tick.setInterval(kTickMs);
    QObject::connect(&m_tick, &QTimer::timeout, [this] { Redraw(); });
}

TCliRunView::~TCliRunView() {
    EraseStatus();
}

void TCliRunView::RunStarted() {
    m_running = true;
    m_status = TRunStatus{};
    m_stoppedMs = 0;
    m_clock.start();
    if (m_statusLine)
        m_tick.start();
}

QString TCliRunView::ListAddress() {
    return Address;
}

void TCliRunView::LogLineAdded(const QString& line) {
    if (m_quiet && !IsFailureLine(line))
        return;
    WriteLine(line);
}

// Called only from the run's hand-overs, while its worker waits: the one time the worker's count of
// collected cards may be read.
void TCliRunView::ShowProgress(qint32 max, qint32 position) {
    m_status.cardsOnPage = max;
    m_status.cardOfPage = position;
    if (Run != nullptr)
        m_status.collected = Run->CollectedCards();
    Redraw();
}

void TCliRunView::ShowStagesProgress(qint32 max, qint32 position) {
    Q_UNUSED(position)
    m_status.vacancyCount = max;
    if (Run != nullptr)
        m_status.collected = Run->CollectedCards();
    Redraw();
}

void TCliRunView::ListPageStarted(qint32 number) {
    // Drawn with the overall bar's report, which comes next.
    m_status.listPage = number;
}

void TCliRunView::ErrorPauseStarted(int pauseMs) {
    if (OnErrorPause)
        OnErrorPause(pauseMs);
}

void TCliRunView::ShowRunProgress(const TRunProgress& progress) {
    // A pause leaves the last estimate standing; the line has no word for a pause of its own.
    if (progress.paused)
        return;
    if (progress.leftMs >= 0)
        m_status.leftMs = progress.leftMs;
    else
        m_status.leftMs.reset();
    Redraw();
}

void TCliRunView::ResultFileWritten(const QString& path) {
    m_resultFiles.append(path);
    if (Run != nullptr)
        m_status.collected = Run->CollectedCards();
    // Standard output may be the same terminal: the status line steps aside for the path.
    if (m_statusShown)
        WriteErr(QByteArray(kLineStart) + kClearToEnd);
    m_statusShown = false;
    std::fputs((path + u'\n').toUtf8().constData(), m_out);
    std::fflush(m_out);
    Redraw();
}

bool TCliRunView::OpensResultFile() const {
    return false;
}

void TCliRunView::OpenResultFile(const QString&) {}

void TCliRunView::RunEnded() {
    m_running = false;
    EraseStatus();
}

void TCliRunView::NothingNew() {
    m_nothingNew = true;
}

void TCliRunView::Notice(const QString& text) {
    WriteLine(text);
}

void TCliRunView::Stopping() {
    m_stoppedSince.start();
    if (m_statusShown)
        WriteErr(QByteArray(kLineStart) + kClearToEnd);
    m_statusShown = false;
}

void TCliRunView::Continued() {
    if (m_stoppedSince.isValid())
        m_stoppedMs += m_stoppedSince.elapsed();
    m_stoppedSince.invalidate();
    Redraw();
}

void TCliRunView::EraseStatus() {
    m_tick.stop();
    if (m_statusShown)
        WriteErr(QByteArray(kLineStart) + kClearToEnd);
    m_statusShown = false;
}

void TCliRunView::WriteLine(const QString& line) {
    // In one write, so that the line never shows with the status line run into it.
    QByteArray bytes;
    if (m_statusShown)
        bytes = QByteArray(kLineStart) + kClearToEnd;
    bytes += LogLineBytes(line);
    if (m_statusShown)
        bytes += StatusBytes();
    WriteErr(bytes);
}

void TCliRunView::WriteErr(const QByteArray& bytes) {
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), m_err);
    std::fflush(m_err);
}

void TCliRunView::Redraw() {
    if (!m_statusLine || !m_running || m_stoppedSince.isValid())
        return;
    WriteErr(StatusBytes());
    m_statusShown = true;
}

QByteArray TCliRunView::StatusBytes() const {
    TRunStatus status = m_status;
    status.elapsedMs = RunTimeMs();
    return kLineStart + FitToColumns(StatusLineText(status), TerminalColumns(m_err)).toUtf8() + kClearToEnd;
}

qint64 TCliRunView::RunTimeMs() const {
    return m_clock.isValid() ? m_clock.elapsed() - m_stoppedMs : 0;
}
