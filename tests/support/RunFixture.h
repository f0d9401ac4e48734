#pragma once

// The set-up of every test that makes whole runs with the real worker and HTTPS client: HTTPS requests
// read the build's client certificate and its key from the working directory, and the first list
// page's body lands there too, so each test runs in a directory of its own that holds the pair; the
// result and log files go to another. TEngineRunFixture adds the engine without a window, watched by
// a recording view; the window's runs build on TRunFixture in app/WindowRunTest.h. Header-only, so
// that every test executable can take it without one more library.
#include "scraper/Scraper.h"
#include "support/ClientCertificate.h"
#include "support/RecordingRunView.h"
#include "support/TestWait.h"

#include <QDir>
#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

namespace testsupport {

class TRunFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(workDir.isValid());
        ASSERT_TRUE(logDir.isValid());
        const QString certificate = CopyClientCertificateInto(workDir.path());
        ASSERT_TRUE(certificate.isEmpty()) << certificate.toStdString();
        previousDir = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(workDir.path()));
    }
    void TearDown() override {
        if (!previousDir.isEmpty())
            QDir::setCurrent(previousDir);
    }

    QTemporaryDir workDir;
    QTemporaryDir logDir;
    QString previousDir;
};

class TEngineRunFixture : public TRunFixture {
protected:
    void TearDown() override {
        // A failed expectation must not leave a run behind.
        if (worker != nullptr) {
            worker->StopRun();
            EXPECT_TRUE(WaitEnded(30000));
        }
        TRunFixture::TearDown();
    }

    // Shows the run of `address` on the view and lets it go; `worker` is null again once it has ended.
    void StartWorker(std::unique_ptr<TScraper> w, const QString& address) {
        w->View = &view;
        w->OnTerminate = [this](TThread*) {
            worker = nullptr;
            view.run = nullptr;
        };
        view.address = address;
        worker = w.release();
        view.run = worker;
        worker->Resume();
    }
    bool WaitEnded(int ms = 20000) {
        return WaitUntil([this] { return worker == nullptr; }, ms);
    }

    TRecordingRunView view;
    TScraper* worker = nullptr;
};

} // namespace testsupport
