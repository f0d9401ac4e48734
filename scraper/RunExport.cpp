#include "scraper/RunExport.h"

#include "results/CompanySummary.h"
#include "results/ResultFile.h"
#include "results/XlsxFile.h"
#include "scraper/ResultFiles.h"
#include "scraper/RunTrend.h"
#include "scraper/TeamExport.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <utility>

TRunExport::TRunExport(TRunJournal& journal, TLog log, TRunTeam::TReport teamReport, const TOutputDirectory& output)
    : m_journal(journal), m_log(std::move(log)), m_team(std::move(teamReport)),
      m_fallbackDirectory(output.fallback ? output.path : QString()) {}

QString TRunExport::FreeResultName(const QDateTime& at, QSet<QString>* taken) {
    QDateTime stamp = at;
    QString name = ResultFileName(stamp);
    if (taken == nullptr)
        return name;
    while (taken->contains(name)) {
        stamp = stamp.addSecs(1);
        name = ResultFileName(stamp);
    }
    taken->insert(name);
    return name;
}

void TRunExport::StartTeam(const QString& conninfo, const QString& journalPath, const QString& search, qint64 token) {
    m_team.Start(conninfo, journalPath, search, token);
}

QList<TRowStatus> TRunExport::StatusesOf(const QList<VacancyRow>& rows) {
    return m_team.Decides() ? m_team.StatusesOf(rows) : m_journal.StatusesOf(rows);
}

bool TRunExport::WasDelivered(const QString& cardUrl) {
    return m_team.Decides() ? m_team.WasDelivered(cardUrl) : m_journal.WasDelivered(cardUrl);
}

TClosedJudge& TRunExport::ClosedJudge() {
    if (m_team.Decides())
        return m_team;
    return m_journal;
}

namespace {

TTeamObservation TeamObservation(const TTeamTag& tag, const TSearchObservation& seen) {
    return {tag, seen.search, seen.startedAt, seen.links, seen.full, {}, seen.figures};
}

} // namespace

void TRunExport::JudgeClosed(TRunRecord& record) {
    if (record.closed)
        return;
    TClosedNews news;
    // A run that did not see the whole search may have missed what is still there: it closes nothing
    // and is no complete run.
    if (record.seen.WholeSearch()) {
        const TClosedVerdict verdict = ClosedJudge().JudgeClosed(m_journal.Observation(record.seen.Links()));
        const auto closing = std::count_if(verdict.closed.cbegin(), verdict.closed.cend(),
                                           [](const TClosedCard& card) { return !card.closedBefore; });
        if (2 * closing > verdict.open) {
            m_log(QStringLiteral(": Пропало больше половины вакансий поиска, закрытыми их не считаем"));
        } else {
            news.complete = true;
            const QSet<QString> reported = m_journal.ReportedClosed();
            for (const TClosedCard& card : verdict.closed)
                if (!reported.contains(card.row.CardUrl))
                    news.cards.append(card);
        }
    }
    record.closed = std::move(news);
}

void TRunExport::Export(const QList<VacancyRow>& rows, const TRunSettings& settings, TRunRecord& record,
                        TRunView& view) {
    JudgeClosed(record);
    const TClosedNews& closed = *record.closed;
    const QString name = FreeResultName(QDateTime::currentDateTime(), settings.resultNamesTaken);
    const QString path = QDir(settings.logDirectory).filePath(name);
    // Nobody looks in the documents folder for a file that belongs beside the program: say where it is.
    const bool elsewhere = !m_fallbackDirectory.isEmpty() && settings.logDirectory == m_fallbackDirectory;
    m_log(SavingLine(path, elsewhere));

    // Judged before this run's own delivery counts among the earlier ones.
    const QList<TRowStatus> statuses = StatusesOf(rows);
    record.CountStatuses(statuses);
    WriteResultFile(path, rows);
    // The rows stand in the file now: they are delivered, and the journal need not keep the run.
    TSearchObservation observation = m_journal.Observation(record.seen.Links());
    observation.full = !record.onlyNew;
    if (closed.complete)
        observation.figures =
            RunFigures(rows, qint32(observation.links.size()), record.tally.newRows, record.tally.changedRows);
    Deliver(path, rows, record.tally, closed.complete ? &observation : nullptr);
    view.ResultFileWritten(path);

    TXlsxSummary summary;
    summary.companies = Companies(rows, statuses, closed.cards);
    summary.trend = Trend(observation, qint32(closed.cards.size()));
    bool workbookWritten = false;
    const QString opened = WriteWorkbook(settings.logDirectory, name, elsewhere, rows, statuses, closed.cards, summary,
                                         view, workbookWritten);
    // Reported only where the user can see them: a workbook that failed leaves them for the next run.
    QStringList cardUrls;
    if (workbookWritten) {
        for (const TClosedCard& card : closed.cards)
            cardUrls.append(card.row.CardUrl);
    }
    // Also lets the delivery kept for the team go, with the count beside it: it was kept unpushable until
    // now, so that no push could tell the team of fewer closed cards than this.
    m_journal.ReportClosed(cardUrls);
    if (!cardUrls.isEmpty()) {
        record.tally.closedRows = qint32(cardUrls.size());
        // What the journal keeps for the team reads the count from the history; a delivery it could
        // not keep carries it here.
        if (m_teamPush && m_teamPush->delivery)
            m_teamPush->delivery->run.closedRows = record.tally.closedRows;
        if (m_teamPush && m_teamPush->seen && m_teamPush->seen->figures)
            m_teamPush->seen->figures->closedRows = record.tally.closedRows;
    }
    if (view.OpensResultFile()) {
        m_log(QStringLiteral(": Открываем файл с результатами"));
        view.OpenResultFile(opened);
    }
}

void TRunExport::RecordNothingNew(const TRunRecord& record) {
    if (!record.closed || !record.closed->complete)
        return;
    TSearchObservation seen = m_journal.Observation(record.seen.Links());
    seen.full = !record.onlyNew;
    seen.figures = RunFigures({}, qint32(seen.links.size()), 0, 0);
    const std::optional<TTeamTag> tag = m_team.Tag();
    const std::optional<EJournalError> notKept = m_journal.RecordComplete(seen, tag);
    if (tag)
        m_teamPush = TTeamPush{std::nullopt, TeamObservation(*tag, seen), !notKept.has_value()};
}

void TRunExport::Deliver(const QString& path, const QList<VacancyRow>& rows, const TRunTally& tally,
                         const TSearchObservation* complete) {
    const TDeliveredRun delivered =
        m_journal.Delivery(QFileInfo(path).absoluteFilePath(), qint32(rows.size()), tally.newRows, tally.changedRows);
    const std::optional<TTeamTag> tag = m_team.Tag();
    const std::optional<EJournalError> notKept = m_journal.Deliver(delivered, rows, tag, complete);
    if (tag) {
        std::optional<TTeamObservation> seen;
        if (complete)
            seen = TeamObservation(*tag, *complete);
        m_teamPush = TTeamPush{TTeamDelivery{*tag, delivered, rows}, std::move(seen), !notKept.has_value()};
    }
}

QList<TXlsxCompanyRow> TRunExport::Companies(const QList<VacancyRow>& rows, const QList<TRowStatus>& statuses,
                                              const QList<TClosedCard>& closed) {
    // The whole market whatever the run's mode: the record's open cards, less those this run closes;
    // the run's own rows join them with their values and statuses.
    QSet<QString> closing;
    for (const TClosedCard& card : closed)
        closing.insert(card.row.CardUrl);
    QList<TOpenVacancy> open = m_team.Decides() ? m_team.OpenVacancies() : m_journal.OpenVacancies();
    open.removeIf([&](const TOpenVacancy& card) { return closing.contains(card.row.CardUrl); });
    return SummariseCompanies(open, rows, statuses, QDateTime::currentDateTime());
}

QList<TXlsxTrendRow> TRunExport::Trend(const TSearchObservation& run, qint32 closedRows) {
    // In a team the team's complete runs make the trend, whoever ran them; this one's comes last all the same,
    // since the team hears of it only once its workbook stands.
    QList<TXlsxTrendRow> trend = m_team.Decides() ? TeamTrendRows(m_team.Trend()) : TrendRows(m_journal.Trend());
    // This run's row comes from what it found itself, whether or not the journal could record it.
    trend.removeIf([&](const TXlsxTrendRow& row) { return row.at == run.startedAt; });
    if (run.figures) {
        TRunFigures own = *run.figures;
        own.closedRows = closedRows;
        trend.append(TrendRow(run.startedAt, own));
    }
    return trend;
}

QString TRunExport::WriteWorkbook(const QString& directory, const QString& csvName, bool fullPath,
                                  const QList<VacancyRow>& rows, const QList<TRowStatus>& statuses,
                                  const QList<TClosedCard>& closed, const TXlsxSummary& summary, TRunView& view,
                                  bool& written) {
    // The workbook is the file a desktop opens without an import dialog and without losing a
    // character; the CSV already stands, so a workbook that fails costs the user nothing but a line,
    // and the CSV is opened instead.
    const QString xlsxPath = QDir(directory).filePath(XlsxFileName(csvName));
    QList<TXlsxClosedRow> closedRows;
    closedRows.reserve(closed.size());
    for (const TClosedCard& card : closed)
        closedRows.append({card.row, card.lastSeen});
    written = WriteLoggedWorkbook(xlsxPath, fullPath, rows, statuses, closedRows, m_log, summary);
    if (!written)
        return QDir(directory).filePath(csvName);
    view.ResultFileWritten(xlsxPath);
    return xlsxPath;
}

void TRunExport::PushToTeam() {
    if (const std::optional<TTeamPush> push = std::exchange(m_teamPush, std::nullopt))
        m_team.Push(push->delivery, push->seen, push->kept);
}
