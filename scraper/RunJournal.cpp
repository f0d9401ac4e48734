#include "scraper/RunJournal.h"

#include <utility>

namespace {

const QString kCardLine = QStringLiteral(": Загружаем вакансию: ");
const QString kListLine = QStringLiteral(": Загружаем страницу списка: ");
const QString kErrorLine = QStringLiteral(": Ошибка: ");
// The error pause's line names its seconds: 30, or what the site asked for in Retry-After.
const QString kErrorPauseLine = QStringLiteral(": Включаем паузу на ");
const QString kPauseEndLine = QStringLiteral(": Отключаем паузу, продолжаем работу");

// The text after `marker` when the line carries it right after its time stamp.
std::optional<QString> After(const QString& line, const QString& marker) {
    const qsizetype at = line.indexOf(marker);
    if (at < 0 || line.indexOf(QStringLiteral(": ")) != at)
        return std::nullopt;
    return line.mid(at + marker.size());
}

const QString kUnavailable = QStringLiteral(": Журнал сбора недоступен, работаем без него: ");

} // namespace

TBreakPoint BreakPointOf(const QStringList& logLines) {
    TBreakPoint at;
    for (const QString& line : logLines) {
        if (const auto card = After(line, kCardLine)) {
            at = TBreakPoint{*card, true, 0, 0};
        } else if (const auto list = After(line, kListLine)) {
            at = TBreakPoint{*list, false, 0, 0};
        } else if (After(line, kErrorLine) && !at.target.isEmpty()) {
            ++at.failedAttempts;
        } else if (const auto pause = After(line, kErrorPauseLine)) {
            at.pauseSeconds = qMax(0, pause->section(u' ', 0, 0).toInt());
        } else if (After(line, kPauseEndLine)) {
            at.pauseSeconds = 0;
        }
    }
    return at;
}

QString InterruptedLogFileName(const QDateTime& startedAt, qint64 runId) {
    return QStringLiteral("log-interrupted-%1-%2.txt")
        .arg(startedAt.toString(QStringLiteral("yyyyMMddhhmmss")))
        .arg(runId);
}

TRunJournal::TRunJournal(TReport report) : m_report(std::move(report)) {}

TRunJournal::~TRunJournal() = default;

void TRunJournal::DropLocked(const EJournalError& e, QString& report, bool removeRun) {
    // A crawl the journal can no longer follow holds all its rows in memory and writes them at its
    // end; its record must not be taken up later as if the run had broken off there. Removing it
    // may fail as well, and then it is only released.
    if (removeRun && m_journal && m_runId != 0) {
        try {
            m_journal->RemoveRun(m_runId);
        } catch (const EJournalError&) {
        }
    }
    m_journal.reset();
    m_runId = 0;
    report = kUnavailable + e.Message();
}

std::optional<TTakenRun> TRunJournal::Start(const QString& path, const QString& address, bool resume) {
    QString report;
    std::optional<TTakenRun> taken;
    {
        const std::lock_guard lock(m_lock);
        try {
            m_journal = TJournal::Open(path);
            std::optional<TJournalRun> run;
            if (resume)
                run = m_journal->TakeResumable(address);
            if (run) {
                m_runId = run->id;
                taken.emplace();
                taken->kind =
                    run->state == TRunState::ExportFailed ? TTakenRun::TKind::Export : TTakenRun::TKind::Crawl;
                taken->startedAt = run->startedAt;
                taken->position = run->position;
                taken->rows = std::move(run->rows);
                taken->logLines = std::move(run->logLines);
                // A repeated export that is broken off again stays an export to repeat.
                m_exportFailed = taken->kind == TTakenRun::TKind::Export;
                if (!m_exportFailed)
                    m_journal->SetState(m_runId, TRunState::Running);
            } else {
                m_runId = m_journal->BeginRun(address, QDateTime::currentDateTime());
            }
        } catch (const EJournalError& e) {
            // A run taken up keeps its rows for a later start: they are in no other place.
            DropLocked(e, report, !taken.has_value());
            taken.reset();
        }
    }
    if (!report.isEmpty())
        m_report(report);
    return taken;
}

qint64 TRunJournal::RunId() const {
    const std::lock_guard lock(m_lock);
    return m_runId;
}

void TRunJournal::Write(const std::function<void(TJournal&, qint64)>& write, TEnd end) {
    QString report;
    {
        const std::lock_guard lock(m_lock);
        if (!m_journal || m_runId == 0)
            return;
        try {
            write(*m_journal, m_runId);
            if (end != TEnd::GoesOn)
                m_runId = 0;
        } catch (const EJournalError& e) {
            DropLocked(e, report, end == TEnd::GoesOn);
        }
    }
    // Outside the lock: the report adds a log line, which comes back here and finds no journal.
    if (!report.isEmpty())
        m_report(report);
}

void TRunJournal::AttachLog(const QStringList& earlierLines) {
    Write([&](TJournal& journal, qint64 id) {
        for (const QString& line : earlierLines)
            journal.AppendLog(id, line);
    });
    const std::lock_guard lock(m_lock);
    m_logAttached = true;
}

void TRunJournal::AppendLog(const QString& line) {
    {
        const std::lock_guard lock(m_lock);
        if (!m_logAttached)
            return;
    }
    Write([&](TJournal& journal, qint64 id) { journal.AppendLog(id, line); });
}

void TRunJournal::CommitCard(const VacancyRow& row, const TCrawlPosition& next) {
    Write([&](TJournal& journal, qint64 id) { journal.CommitCard(id, row, next); });
}

void TRunJournal::SavePosition(const TCrawlPosition& position) {
    Write([&](TJournal& journal, qint64 id) { journal.SavePosition(id, position); });
}

void TRunJournal::Remove() {
    Write([](TJournal& journal, qint64 id) { journal.RemoveRun(id); }, TEnd::Ends);
}

void TRunJournal::MarkExportFailed() {
    Write([](TJournal& journal, qint64 id) { journal.SetState(id, TRunState::ExportFailed); });
    const std::lock_guard lock(m_lock);
    m_exportFailed = m_runId != 0;
}

void TRunJournal::Release() {
    bool exportFailed = false;
    {
        const std::lock_guard lock(m_lock);
        exportFailed = m_exportFailed;
    }
    Write(
        [exportFailed](TJournal& journal, qint64 id) {
            if (!exportFailed)
                journal.SetState(id, TRunState::Interrupted);
            journal.ReleaseRun(id);
        },
        TEnd::Ends);
}
