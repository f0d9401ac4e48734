// The run's hold on the journal without a thread: what it keeps of the request in hand for a resume.
#include "scraper/RunJournal.h"

#include <QDateTime>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>

namespace {

const QString kAddress = QStringLiteral("https://velmora.test/vacancy/?q=x");
const QString kCard1 = QStringLiteral("https://velmora.test/vacancy/1/");
const QString kCard2 = QStringLiteral("https://velmora.test/vacancy/2/");

// What a resume takes from a pending request: its failed attempts and its pause. One with neither
// does nothing, whatever page it names.
TPendingRequest WhatAResumeUses(const TPendingRequest& pending) {
    return pending.failedAttempts == 0 && pending.pauseSeconds == 0 ? TPendingRequest{} : pending;
}

// The pending request is written only when it changes what a resume would do: requests with no
// failed attempt and no pause write nothing at all, a failure and its pause are kept at once, and
// the request after them clears them, so a resume neither carries attempts over to another page nor
// waits out a pause that is over.
TEST(RunJournalTest, ThePendingRequestIsKeptWhenItChangesWhatAResumeDoes) {
    using TStep = std::function<void(TRunJournal&)>;
    const TStep card1 = [](TRunJournal& j) { j.SavePending({kCard1, true, 0, 0}); };
    const TStep card1Failed = [](TRunJournal& j) { j.SavePending({kCard1, true, 1, 0}); };
    const TStep pause = [](TRunJournal& j) { j.SavePause(30); };
    const TStep pauseOver = [](TRunJournal& j) { j.SavePause(0); };
    const TStep card2 = [](TRunJournal& j) { j.SavePending({kCard2, true, 0, 0}); };
    const struct {
        const char* name;
        QList<TStep> steps;
        TPendingRequest used;
        bool nothingWritten = false;
    } cases[] = {
        {"requests that go well", {card1, card2}, {}, true},
        {"a failed attempt", {card1, card1Failed}, {kCard1, true, 1, 0}},
        {"a failed attempt and its pause", {card1, card1Failed, pause}, {kCard1, true, 1, 30}},
        {"the pause over", {card1, card1Failed, pause, pauseOver}, {kCard1, true, 1, 0}},
        {"the next request after them", {card1, card1Failed, pause, pauseOver, card2}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString path = QDir(dir.path()).filePath(QStringLiteral("journal.sqlite"));
        QStringList failures;
        {
            TRunJournal journal([&failures](const QString& text) { failures.append(text); });
            journal.Start(path, kAddress, QDateTime::currentDateTime(), true);
            for (const TStep& step : c.steps)
                step(journal);
            journal.Release();
        }
        EXPECT_TRUE(failures.isEmpty()) << failures.join(u'\n').toStdString();
        const std::optional<TJournalRun> run = TJournal::Open(path)->TakeResumable(kAddress);
        ASSERT_TRUE(run.has_value() && run->pending.has_value());
        EXPECT_EQ(WhatAResumeUses(*run->pending), c.used);
        if (c.nothingWritten) {
            EXPECT_EQ(*run->pending, TPendingRequest{});
        }
    }
}

} // namespace
