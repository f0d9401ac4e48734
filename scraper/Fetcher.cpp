#include "scraper/Fetcher.h"

#include "platform/FileLocations.h"
#include "scraper/ErrorPause.h"
#include "scraper/RunStop.h"

#include <QDir>
#include <QFile>
#include <QUrl>

#include <utility>

TFetcher::TFetcher(TFetchWorker& worker, const TRunTimings& timings, TRunPace::TReport report)
    : m_worker(worker), m_timings(timings), m_pace(timings.cardPaceMs), m_slotLateness(timings.TeamSlotLatenessMs()),
      m_teamPace(timings, std::move(report)) {}

void TFetcher::Start() {
    m_lastCardEnd.reset();
    m_lastRequestEnd.reset();
    m_carried = {};
}

void TFetcher::CarryOver(const TPendingRequest& pending) {
    // The site was promised a pace; a break must not cut it short.
    m_lastCardEnd = m_lastRequestEnd = TClock::now();
    m_carried = pending;
}

int TFetcher::CarriedAttempts(const QString& target, bool card) {
    // A break at a card outlasts the list page fetched again before it.
    if (m_carried.card != card)
        return 0;
    const TPendingRequest at = std::exchange(m_carried, TPendingRequest{});
    return at.target == target ? at.failedAttempts : 0;
}

bool TFetcher::Attempts(const QString& target, bool card, const std::function<void()>& attempt) {
    // Fetch counts the attempts, so only an attempt that reached the site uses one up.
    m_used = CarriedAttempts(target, card);
    m_pending = TPendingRequest{target, card, m_used, 0};
    m_worker.SavePending(m_pending);
    while (m_used < kMaxAttempts) {
        try {
            attempt();
            return true;
        } catch (const std::exception& e) {
            // Anything that is not a std::exception (a stop, the front end going away) passes through.
            const TRunFailure failure = FailureOf(e);
            // Before the report, which starts this run's own pause: the colleagues stop asking at once.
            if (m_shared && (failure.httpStatus == 429 || failure.httpStatus == 503))
                m_shared->HoldTeam(m_host, ErrorPauseMs(m_timings, failure.PauseSeconds()));
            m_pending.failedAttempts = m_used;
            m_worker.SavePending(m_pending);
            m_worker.ReportFailure(failure);
        }
    }
    return false;
}

void TFetcher::StopCheck() const {
    if (m_worker.StopRequested())
        throw TRunStopped{};
}

QByteArrayView TFetcher::Fetch(const QString& address, TPageKind kind) {
    if (m_paceEveryRequest && m_lastRequestEnd && TClock::now() < *m_lastRequestEnd + m_pace) {
        m_worker.PaceUntil(*m_lastRequestEnd + m_pace);
        // A stop during the wait sends nothing more.
        StopCheck();
    }
    ++m_used;
    // A paused worker sends nothing.
    m_worker.HoldWhilePaused();
    m_host = QUrl(address).host();
    WaitForTeamSlot(m_host);
    try {
        m_worker.Get(address, kind == TPageKind::FirstList);
    } catch (...) {
        m_lastRequestEnd = TClock::now();
        throw;
    }
    m_lastRequestEnd = TClock::now();
    if (kind == TPageKind::Card)
        m_lastCardEnd = m_lastRequestEnd;
    StopCheck();
    return QByteArrayView(m_worker.Body());
}

void TFetcher::WaitForTeamSlot(const QString& host) {
    if (!m_shared)
        return;
    for (;;) {
        const std::optional<TSharedPace::TDuration> wait = m_shared->TakeSlot(host);
        // A slot that is due at once already lies past any hold.
        if (!wait || wait->count() <= 0)
            return;
        const TClock::time_point due = TClock::now() + *wait;
        // A colleague may have met a 429 since the slot was given. Asked a moment before the slot, so
        // that the database's answer is in when the slot comes and the request leaves on time.
        m_worker.PaceUntil(due - kHoldLookAhead);
        StopCheck();
        if (TClock::now() > due + m_slotLateness)
            continue;
        const std::optional<TSharedPace::TDuration> held = m_shared->HoldLeft(host);
        if (held && held->count() > 0) {
            m_worker.PaceUntil(TClock::now() + *held);
            StopCheck();
            continue;
        }
        m_worker.PaceUntil(due);
        StopCheck();
        if (TClock::now() <= due + m_slotLateness)
            return;
    }
}

void TFetcher::WaitPace() {
    // One wait that ends when the pace has passed, not on the next tick of a poll after it; a stop
    // ends it at once.
    if (m_lastCardEnd && TClock::now() < *m_lastCardEnd + m_pace && !m_worker.StopRequested())
        m_worker.PaceUntil(*m_lastCardEnd + m_pace);
}

QString TFetcher::Host() const {
    return m_worker.Host();
}

void TFetcher::KeepFirstPage(QByteArrayView raw) {
    SaveFirstPageBody(raw);
}

void SaveFirstPageBody(QByteArrayView raw) {
    QFile file(QStringLiteral("response.html"));
    const auto save = [&file, raw] {
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
               file.write(raw.data(), raw.size()) == raw.size() && file.flush();
    };
    bool saved = save();
    // Started from a directory that is not the user's, the page goes where the results go, instead of
    // failing the first list page five times over.
    if (!saved && !CanCreateFilesIn(QDir::currentPath())) {
        file.close();
        file.setFileName(QDir(DocumentsFallbackDirectory()).filePath(QStringLiteral("response.html")));
        saved = save();
    }
    if (!saved)
        throw ERunFailure(TRunFailure{QStringLiteral("Cannot create file \"%1\". %2")
                                          .arg(QDir::current().absoluteFilePath(file.fileName()), file.errorString()),
                                      0, std::nullopt});
}
