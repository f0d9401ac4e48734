#include "scraper/RunFrontEnd.h"

#include "platform/FileLocations.h"
#include "scraper/Scraper.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

TRunFrontEnd::TRunFrontEnd(TRunView& view) : m_view(view) {
    // A coarse timer may fire a second and a half early at 30 s; the site is promised the full pause.
    m_resumeTimer.setTimerType(Qt::PreciseTimer);
    m_resumeTimer.setSingleShot(true);
}

TRunFrontEnd::~TRunFrontEnd() {
    AbandonRun();
}

std::unique_ptr<TScraper> TRunFrontEnd::NewWorker() const {
    return std::make_unique<TScraper>(Timings, ProgramOutputDirectory(), Settings);
}

TScraper& TRunFrontEnd::StartRun(std::unique_ptr<TScraper> worker) {
    if (!worker)
        worker = NewWorker();
    worker->View = &m_view;
    // Runs on the main thread just before the worker is freed.
    worker->OnTerminate = [this, alive = std::weak_ptr<char>(m_alive)](TThread* sender) {
        if (alive.expired() || sender != m_worker)
            return;
        TScraper* ended = std::exchange(m_worker, nullptr);
        if (OnWorkerEnded)
            OnWorkerEnded(*ended);
    };
    // From here on the worker owns itself: it is freed when its thread ends.
    m_worker = worker.release();
    m_worker->Resume();
    return *m_worker;
}

bool TRunFrontEnd::HasLiveWorker() const {
    return m_worker != nullptr && !m_worker->Finished();
}

void TRunFrontEnd::AbandonRun(int waitMs) {
    if (TScraper* worker = std::exchange(m_worker, nullptr))
        worker->AbandonRun(waitMs);
}

int TRunFrontEnd::ProgramEnd(int status) {
    if (TThread::DetachedRunning() > 0) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}

void TRunFrontEnd::ArmErrorPause(int pauseMs) {
    if (m_resumeTimer.interval() != pauseMs)
        m_resumeTimer.setInterval(pauseMs);
    if (!m_resumeTimer.isActive())
        m_resumeTimer.start();
}

void TRunFrontEnd::EndErrorPause() {
    m_resumeTimer.stop();
    if (HasLiveWorker())
        m_worker->EndErrorPause();
}
