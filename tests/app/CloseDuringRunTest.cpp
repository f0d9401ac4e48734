// Closing the window while a run is busy: whatever the worker is doing at that moment, the window
// must go within two seconds, the run must leave no log file and touch no control afterwards, and
// the site must hear nothing more from it.
#include "CloseLimit.h"
#include "app/WindowRunTest.h"
#include "app/controls/GradientProgressBar.h"
#include "support/FixtureSite.h"

#include <QElapsedTimer>
#include <QTimer>

using namespace testsupport;

namespace {

enum class TPhase {
    Request,    // the first card's request hangs on a server that never answers
    Pace,       // between the first card and the second, in the one-second wait
    ErrorPause, // the first card failed, and the run waits out its 30-second pause
    Export,     // the result file is being handed to the desktop
};

struct TCloseRow {
    const char* name;
    TPhase phase;
};

const TCloseRow kRows[] = {
    {"Request", TPhase::Request},
    {"Pace", TPhase::Pace},
    {"ErrorPause", TPhase::ErrorPause},
    {"Export", TPhase::Export},
};

class CloseDuringRunTest : public TWindowRunTest, public ::testing::WithParamInterface<TCloseRow> {
protected:
    // Closes the window the way the desktop does and says how long that took.
    qint64 CloseWindow() {
        QElapsedTimer timer;
        timer.start();
        form->close();
        return timer.elapsed();
    }
};

TEST_P(CloseDuringRunTest, TheWindowGoesAtOnceAndTheRunLeavesNothingBehind) {
    const TPhase phase = GetParam().phase;
    TFixtureSite site;
    const QByteArray listTarget = "/vacancy/?query=close";
    const QByteArray card1 = "/vacancy/301/";
    const QByteArray card2 = "/vacancy/302/";
    TListPage list;
    list.vacancyCount = QStringLiteral("2");
    list.items = {{site.Url(QString::fromLatin1(card1)), QStringLiteral("Кассир")},
                  {site.Url(QString::fromLatin1(card2)), QStringLiteral("Кассир")}};
    site.Serve(listTarget, OkResponse(ListPageHtml(list)));
    TCardPage card;
    card.title = QStringLiteral("Кассир");
    site.Serve(card2, OkResponse(CardPageHtml(card)));
    switch (phase) {
    case TPhase::Request:
        site.Serve(card1, {[](TTestConnection& c) { c.GoSilent(); }});
        break;
    case TPhase::ErrorPause:
        site.Serve(card1, StatusResponse("HTTP/1.1 500 Internal Server Error"));
        break;
    case TPhase::Pace:
    case TPhase::Export:
        site.Serve(card1, OkResponse(CardPageHtml(card)));
        break;
    }

    qint64 closeMs = -1;
    QString memoAtClose;
    if (phase == TPhase::Export) {
        // The desktop is asked to open the file on the main thread, inside the worker's final report.
        onShellOpen = [&](const QString&) {
            memoAtClose = form->LogsMemo->toPlainText();
            closeMs = CloseWindow();
        };
    }

    TypeAddressAndPressEnter(site.Url(QString::fromLatin1(listTarget)));
    const auto reached = [&] {
        switch (phase) {
        case TPhase::Request:
            return site.Targets().contains(card1);
        case TPhase::Pace:
            // The bar shows the second card just before the wait for it begins.
            return form->ProgressBar->Position() == 2;
        case TPhase::ErrorPause:
            return Scraper != nullptr && Scraper->Suspended() && form->ResumeTimer->isActive();
        case TPhase::Export:
            return closeMs >= 0;
        }
        return false;
    };
    ASSERT_TRUE(WaitUntil(reached, 20000)) << form->LogsMemo->toPlainText().toStdString();
    if (phase != TPhase::Export) {
        memoAtClose = form->LogsMemo->toPlainText();
        closeMs = CloseWindow();
    }

    EXPECT_LT(closeMs, CloseLimitMs());
    EXPECT_EQ(Scraper, nullptr);
    EXPECT_FALSE(form->isVisible());
    // A worker cut off while it was inside a hand-over frees itself as soon as that returns.
    EXPECT_TRUE(WaitUntil([] { return TThread::DetachedRunning() == 0; }, 5000));
    if (phase == TPhase::ErrorPause)
        form->ResumeTimerTimer(form->ResumeTimer); // the pause's tick finds no run to resume
    PumpFor(300);

    EXPECT_EQ(form->LogsMemo->toPlainText(), memoAtClose) << "a control was touched after the window closed";
    EXPECT_TRUE(LogDirFiles(QStringLiteral("log-*.txt")).isEmpty());
    QList<QByteArray> expectedTargets = {listTarget, card1};
    if (phase == TPhase::Export)
        expectedTargets.append(card2);
    EXPECT_EQ(site.Targets(), expectedTargets);

    const QStringList results = LogDirFiles(QStringLiteral("results-*.csv"));
    if (phase == TPhase::Export) {
        // The file was complete before the desktop was asked to open it, and stays so.
        ASSERT_EQ(results.size(), 1);
        const QByteArray csv = ReadAll(QDir(logDir.path()).filePath(results.first()));
        EXPECT_EQ(csv.count("\r\n"), 3);
        EXPECT_TRUE(csv.endsWith("\r\n"));
        EXPECT_TRUE(memoAtClose.endsWith(QStringLiteral(": Открываем файл с результатами")));
    } else {
        EXPECT_TRUE(results.isEmpty());
        EXPECT_TRUE(opened.isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(Phases, CloseDuringRunTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<TCloseRow>& info) { return info.param.name; });

} // namespace

namespace {

// Closing the window by mistake costs nothing: the next start of the same address takes the run up
// where it was and writes every row.
TEST_F(TWindowRunTest, AfterTheWindowIsClosedMidRunTheSameAddressResumes) {
    TFixtureSite site;
    const QByteArray listTarget = "/vacancy/?query=again";
    const QList<QByteArray> cards = {"/vacancy/401/", "/vacancy/402/", "/vacancy/403/"};
    TListPage list;
    list.vacancyCount = QStringLiteral("3");
    for (const QByteArray& target : cards)
        list.items.append({site.Url(QString::fromLatin1(target)), QStringLiteral("Кассир")});
    site.Serve(listTarget, OkResponse(ListPageHtml(list)));
    for (qsizetype i = 0; i < cards.size(); ++i) {
        TCardPage card;
        card.title = QStringLiteral("Кассир %1").arg(i + 1);
        QList<TTestHandler> answers;
        if (i == 1)
            answers.append([](TTestConnection& c) { c.GoSilent(); }); // the window closes during it
        answers.append(Respond(OkResponse(CardPageHtml(card))));
        site.Serve(cards.at(i), answers);
    }
    const QString address = site.Url(QString::fromLatin1(listTarget));

    TypeAddressAndPressEnter(address);
    ASSERT_TRUE(WaitUntil([&] { return site.Targets().contains(cards.at(1)); }, 20000));
    form->close();
    EXPECT_EQ(Scraper, nullptr);
    EXPECT_TRUE(LogDirFiles(QStringLiteral("*")).isEmpty());

    // The program is started again: a new window, the same address.
    const auto createWorker = form->CreateWorker;
    form = std::make_unique<TMainForm>();
    form->CreateWorker = createWorker;
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    TypeAddressAndPressEnter(address);
    ASSERT_TRUE(WaitRunEnded(30000)) << form->LogsMemo->toPlainText().toStdString();

    const QStringList texts = Texts();
    ASSERT_GE(texts.size(), 2);
    EXPECT_TRUE(texts.at(1).startsWith(QStringLiteral(": Продолжаем прерванный сбор от ")) &&
                texts.at(1).endsWith(QStringLiteral(", уже собрано вакансий: 1")))
        << form->LogsMemo->toPlainText().toStdString();
    EXPECT_EQ(site.Targets().count(cards.at(0)), 1) << "a collected card is not asked for again";
    const QStringList results = LogDirFiles(QStringLiteral("results-*.csv"));
    ASSERT_EQ(results.size(), 1);
    const QByteArray csv = ReadAll(QDir(logDir.path()).filePath(results.first()));
    const qsizetype first = csv.indexOf(Cp1251(QStringLiteral("\"Кассир 1\"")));
    const qsizetype second = csv.indexOf(Cp1251(QStringLiteral("\"Кассир 2\"")));
    const qsizetype third = csv.indexOf(Cp1251(QStringLiteral("\"Кассир 3\"")));
    EXPECT_TRUE(first > 0 && first < second && second < third) << FromCp1251(csv).toStdString();
    EXPECT_EQ(LogDirFiles(QStringLiteral("log-interrupted-*.txt")).size(), 1);
}

} // namespace
