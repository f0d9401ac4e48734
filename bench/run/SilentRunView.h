#pragma once

#include "scraper/RunView.h"

#include <QString>

// A view that shows nothing and opens nothing, so that a benchmark times the run and not a window.
class TSilentView final : public TRunView {
public:
    QString address;
    void RunStarted() override {}
    QString ListAddress() override { return address; }
    void LogLineAdded(const QString&) override {}
    void ShowProgress(qint32, qint32) override {}
    void ShowStagesProgress(qint32, qint32) override {}
    void ErrorPauseStarted(int) override {}
    void ShowRunProgress(const TRunProgress&) override {}
    void ResultFileWritten(const QString&) override {}
    bool OpensResultFile() const override { return false; }
    void OpenResultFile(const QString&) override {}
    void RunEnded() override {}
};
