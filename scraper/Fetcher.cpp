#include "scraper/Fetcher.h"

#include "platform/FileLocations.h"
#include "platform/TickCount.h"
#include "scraper/RunStop.h"

#include <QDir>
#include <QFile>

#include <utility>

namespace {

constexpr int kPaceStepMs = 100;

} // namespace

TFetcher::TFetcher(TFetchWorker& worker, const TRunTimings& timings) : m_worker(worker), m_paceMs(timings.cardPaceMs) {}

void TFetcher::Start() {
    m_lastCardTick = 0;
    m_carried = {};
}

void TFetcher::CarryOver(const TPendingRequest& pending) {
    // The site was promised a pace between cards; a break must not cut it short.
    m_lastCardTick = GetTickCount();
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
    ++m_used;
    // A paused worker sends nothing.
    m_worker.HoldWhilePaused();
    m_worker.Get(address, kind == TPageKind::FirstList);
    if (kind == TPageKind::Card)
        m_lastCardTick = GetTickCount();
    StopCheck();
    return QByteArrayView(m_worker.Body());
}

void TFetcher::WaitPace() {
    // Polled in short steps rather than one long sleep, so that a stop ends the wait at once.
    while (quint32(GetTickCount() - m_lastCardTick) < quint32(m_paceMs)) {
        if (m_worker.StopRequested())
            return;
        m_worker.SleepFor(kPaceStepMs);
    }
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
