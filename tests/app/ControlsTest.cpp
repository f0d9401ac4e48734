/*
 * Checks the custom progress bar and button widgets and how the scraper worker hands its progress
 * to them. The bar tests cover clamping of maximum and position, painting of the done share, and a
 * tooltip gated by SetShowHint. The button test checks that clicks behave like a QPushButton. The
 * last test points a TWindowRunView at two bars, feeds the worker progress through SetProgress,
 * and reads back the hint each Update call writes.
 */
#include "TestScraper.h"
#include "app/WindowRunView.h"
#include "app/controls/DotNetButton.h"
#include "app/controls/GradientProgressBar.h"

#include <QApplication>
#include <QHelpEvent>
#include <QImage>
#include <QPlainTextEdit>
#include <QTest>
#include <QToolTip>
#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(GradientProgressBarTest, KeepsPositionWithinZeroAndMaximum) {
    struct Step {
        const char* what;
        int max;      // applied when set
        int position; // applied after max
        int wantMax;
        int wantPosition;
    };
    // Each step sets the maximum, then the position, on the same bar, like the worker does.
    const Step steps[] = {
        {"plain", 10, 4, 10, 4},
        {"position beyond the maximum", 10, 15, 10, 10},
        {"negative position", 10, -3, 10, 0},
        {"lower maximum pulls the position down", 6, 6, 6, 6},
        {"maximum below zero", -5, 3, 0, 0},
        {"maximum zero", 0, 0, 0, 0},
        {"raised again", 1000, 999, 1000, 999},
    };
    // One bar serves every step, so each step starts from the state the previous one left. For
    // example, maximum -5 is held at 0, and then position 3 is held at that 0.
    TJvGradientProgressBar bar;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        bar.SetMax(s.max);
        bar.SetPosition(s.position);
        EXPECT_EQ(bar.Max(), s.wantMax);
        EXPECT_EQ(bar.Position(), s.wantPosition);
    }
    // Position 80 is set before the maximum drops to 30, so only SetMax can bring it down to 30.
    bar.SetMax(100);
    bar.SetPosition(80);
    bar.SetMax(30);
    EXPECT_EQ(bar.Position(), 30) << "lowering the maximum alone lowers the position";
}

TEST(GradientProgressBarTest, PaintsTheDoneShareAsAGradientOverTheWindowColour) {
    TJvGradientProgressBar bar;
    bar.resize(202, 17);
    bar.SetBarColorFrom(QColor(0, 0, 128));
    bar.SetBarColorTo(QColor(166, 202, 240));
    // With maximum 4 and position 3, about three quarters of the 202 pixel width is filled. So
    // x=100 lies inside the gradient and x=190 lies past it, on the window colour.
    bar.SetMax(4);
    bar.SetPosition(3);
    const QImage image = bar.grab().toImage();
    const QColor start = image.pixelColor(2, 8);
    const QColor middle = image.pixelColor(100, 8);
    const QColor empty = image.pixelColor(190, 8);
    // The left edge should stay within 4 of the From colour.
    EXPECT_LE(start.blue() - 128, 4);
    EXPECT_LE(start.red(), 4);
    EXPECT_GT(middle.red(), start.red() + 40); // a gradient, not one colour
    EXPECT_EQ(empty, bar.palette().color(QPalette::Window));
}

TEST(GradientProgressBarTest, ShowsItsHintAsATooltipOnlyWhenAskedTo) {
    TJvGradientProgressBar bar;
    bar.resize(200, 17);
    bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    bar.SetHint(QStringLiteral("3 из 7, осталось 4"));

    // A hint alone is not enough: with ShowHint still off, the tooltip event must not show it.
    QHelpEvent hidden(QEvent::ToolTip, QPoint(5, 5), bar.mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(&bar, &hidden);
    EXPECT_FALSE(QToolTip::isVisible());

    bar.SetShowHint(true);
    QHelpEvent shown(QEvent::ToolTip, QPoint(5, 5), bar.mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(&bar, &shown);
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), QStringLiteral("3 из 7, осталось 4"));
    // Hidden here so the tooltip does not stay visible into later tests.
    QToolTip::hideText();
}

TEST(DotNetButtonTest, ClicksLikeAPushButton) {
    TJvDotNetButton button(QStringLiteral("СТАРТ"));
    button.resize(100, 30);
    button.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&button));
    int clicks = 0;
    QObject::connect(&button, &QPushButton::clicked, [&] { ++clicks; });
    QTest::mouseClick(&button, Qt::LeftButton);
    // The click after disabling must not reach the counter, so the count stays at 1.
    button.setEnabled(false);
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(button.grab().toImage().isNull());
}

TEST(ProgressHandOverTest, HintReadsBackWhatTheBarHolds) {
    struct Case {
        int max;
        int position;
        const char* hint;
    };
    const Case cases[] = {
        {10, 4, "4 из 10, осталось 6"}, {0, 0, "0 из 0, осталось 0"},          {5, 9, "5 из 5, осталось 0"},
        {-3, 2, "0 из 0, осталось 0"},  {4123, 0, "0 из 4123, осталось 4123"},
    };
    TJvGradientProgressBar page;
    TJvGradientProgressBar stages;
    TWindowRunView view;
    view.ProgressBar = &page;
    view.StagesProgressBar = &stages;
    // The worker's View is the only link to the bars, and both bars are set on the view before any
    // update.
    auto worker = std::make_unique<TestScraper>(std::make_shared<WorkerProbe>(), nullptr);
    worker->View = &view;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hint);
        // The same maximum and position go to both pairs. Case {5, 9} reads back as 5 of 5 with 0
        // left, and a negative maximum reads back as 0.
        worker->SetProgress(c.max, c.position, c.max, c.position);
        worker->UpdateProgressBar();
        worker->UpdateStagesProgressBar();
        for (TJvGradientProgressBar* bar : {&page, &stages}) {
            EXPECT_EQ(bar->Hint(), QString::fromUtf8(c.hint));
            EXPECT_TRUE(bar->ShowHint());
        }
    }
}

} // namespace
