#pragma once

#include "scraper/Scraper.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>

// What a test worker reports back. Shared, so that it outlives a worker that frees itself.
struct WorkerProbe {
    std::atomic<int> steps{0};
    std::atomic<int> exports{0};
    std::atomic<bool> afterError{false};
    std::atomic<bool> destroyed{false};
    std::atomic<bool> release{false};
    std::mutex m;
    std::condition_variable cv;
    bool aborted = false;
    // When the front end aborted the worker's requests, which it does right before it waits for the run.
    std::chrono::steady_clock::time_point abortedAt;
};

// A worker whose crawl is a script given by the test; everything around the crawl is the real frame.
class TestScraper : public TScraper {
public:
    using Script = std::function<void(TestScraper&)>;

    TestScraper(std::shared_ptr<WorkerProbe> probe, Script crawl, std::function<void()> exportResults = {})
        : probe(std::move(probe)), m_crawl(std::move(crawl)), m_export(std::move(exportResults)) {}
    ~TestScraper() override { probe->destroyed = true; }

    void AbortRequests() override {
        {
            std::lock_guard lk(probe->m);
            probe->aborted = true;
            probe->abortedAt = std::chrono::steady_clock::now();
        }
        probe->cv.notify_all();
    }

    // --- for scripts, on the worker's thread: the engine's own reports ---
    using TScraper::Log;
    QString Url() const { return ListAddress(); }
    // A failed attempt as the client reports it: an answer's status, or 0 for any other failure.
    void Fail(const QString& message, int httpStatus = 0) {
        ReportFailure(TRunFailure{message, httpStatus, std::nullopt});
    }
    void Bar(int max, int position) { ShowPageBar(max, position); }
    void StagesBar(int max, int position) { ShowStagesBar(max, position); }
    void AddCard(const QString& url) { AppendRow(VacancyRow{url, url, url, url, url, url, url, url}); }
    // Steps until stopped (or until the test releases it), holding at every pause.
    void BusyUntilStopped() {
        while (!StopRequested() && !probe->release) {
            ++probe->steps;
            SleepChecked(2);
        }
    }
    // Stands for a request in progress: it ends only when the window aborts it.
    void RequestUntilAborted() {
        std::unique_lock lk(probe->m);
        probe->cv.wait_for(lk, std::chrono::seconds(10), [this] { return probe->aborted; });
        throw std::runtime_error("Request aborted");
    }

    // --- for tests that call the main-thread procedures directly ---
    void SetProgress(int max, int position, int stagesMax, int stagesPosition) {
        ProgressBarMax = max;
        ProgressBarPosition = position;
        StagesProgressBarMax = stagesMax;
        StagesProgressBarPosition = stagesPosition;
    }
    using TScraper::UpdateProgressBar;
    using TScraper::UpdateStagesProgressBar;

    std::shared_ptr<WorkerProbe> probe;

protected:
    void Crawl() override {
        if (m_crawl)
            m_crawl(*this);
    }
    void ExportResults() override {
        ++probe->exports;
        if (m_export)
            m_export();
    }

private:
    Script m_crawl;
    std::function<void()> m_export;
};
