#pragma once

// A whole run as a user makes it: the address typed into the real window, the real worker and HTTPS
// client with the build's client certificate (support/RunFixture.h), against a local site. Only the
// worker's log directory and the desktop's "open" are redirected into the test. Header-only, so that
// every GUI test executable can take it without one more library.
#include "app/MainForm.h"
#include "app/controls/DotNetButton.h"
#include "app/controls/ShellOpen.h"
#include "scraper/Scraper.h"
#include "support/ExpectedFiles.h"
#include "support/RunFixture.h"
#include "support/TestWait.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <memory>
#include <string>

namespace testsupport {

class TWindowRunTest : public TRunFixture {
protected:
    void SetUp() override {
        TRunFixture::SetUp();
        if (HasFatalFailure())
            return;
        SetShellOpenHandler([this](const QString& path) {
            opened.append(path);
            if (onShellOpen)
                onShellOpen(path);
        });
        form = std::make_unique<TMainForm>();
        form->CreateWorker = [this] {
            auto worker = std::make_unique<TScraper>(Timings());
            worker->Settings.logDirectory = logDir.path();
            ConfigureWorker(*worker);
            return worker;
        };
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }

    void TearDown() override {
        // A failed expectation must not leave a run behind (or waiting out an error pause).
        if (Scraper != nullptr) {
            form->StopButtonClick(form->StopButton);
            EXPECT_TRUE(WaitUntil([] { return Scraper == nullptr; }, 20000));
        }
        form.reset();
        SetShellOpenHandler({});
        TRunFixture::TearDown();
    }

    // Settings of the worker a test needs beyond the log directory, and the timings it is made with.
    virtual void ConfigureWorker(TScraper& /*worker*/) {}
    virtual TRunTimings Timings() const { return {}; }

    // Clicks into the address field (which selects all of it), types over it and presses Enter.
    void TypeAddressAndPressEnter(const QString& address) {
        QTest::mouseClick(form->UrlEdit, Qt::LeftButton);
        QTest::keyClicks(form->UrlEdit, address);
        ASSERT_EQ(form->UrlEdit->text(), address);
        QTest::keyClick(form->UrlEdit, Qt::Key_Return);
        ASSERT_NE(Scraper, nullptr) << "Enter did not start a run";
    }

    // The memo's lines without their time stamps: everything from the first ": " on.
    QStringList Texts() const {
        QStringList texts;
        for (const QString& line : form->LogsMemo->toPlainText().split(u'\n')) {
            const qsizetype colon = line.indexOf(QStringLiteral(": "));
            texts.append(colon < 0 ? line : line.mid(colon));
        }
        return texts;
    }
    bool HasText(const QString& text) const { return Texts().contains(text); }

    bool WaitRunEnded(int timeoutMs) {
        return WaitUntil([this] { return Scraper == nullptr && form->StartButton->isEnabled(); }, timeoutMs);
    }

    // Lets the run go on after each error pause, as the timer's tick would 30 seconds later; counts
    // the pauses.
    int RunToTheEnd(int timeoutMs) {
        int pauses = 0;
        const bool ended = WaitUntil(
            [&] {
                if (Scraper == nullptr && form->StartButton->isEnabled())
                    return true;
                if (Scraper != nullptr && Scraper->Suspended() && form->ResumeTimer->isActive()) {
                    ++pauses;
                    form->ResumeTimerTimer(form->ResumeTimer);
                }
                return false;
            },
            timeoutMs);
        if (!ended)
            ADD_FAILURE() << "the run neither ended nor paused in time\n"
                          << form->LogsMemo->toPlainText().toStdString();
        return pauses;
    }

    QStringList LogDirFiles(const QString& pattern) const {
        return QDir(logDir.path()).entryList({pattern}, QDir::Files, QDir::Name);
    }

    void ClearLogDir() const {
        for (const QString& name : QDir(logDir.path()).entryList(QDir::Files))
            QFile::remove(QDir(logDir.path()).filePath(name));
    }

    // The log file holds the memo as it stood at the end of the run, every line ended by CR LF.
    void ExpectLogFileIsTheMemo() {
        const QStringList logs = LogDirFiles(QStringLiteral("log-*.txt"));
        ASSERT_EQ(logs.size(), 1) << logs.join(u' ').toStdString();
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^log--?\\d+\\.txt$")).match(logs.first()).hasMatch())
            << logs.first().toStdString();
        QByteArray expected;
        for (const QString& line : form->LogsMemo->toPlainText().split(u'\n'))
            expected += line.toUtf8() + "\r\n";
        EXPECT_EQ(ReadAll(QDir(logDir.path()).filePath(logs.first())), expected);
    }

    // Every path the run asked the desktop to open, and what the test does on top of recording it.
    QStringList opened;
    std::function<void(const QString&)> onShellOpen;
    std::unique_ptr<TMainForm> form;
};

} // namespace testsupport
