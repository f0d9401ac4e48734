// The only-new switch through the real window, engine and client against the local fixture site: a
// second run of a search asks for its list pages and its new cards only; nothing new writes and opens
// nothing; the switch is locked while a run goes; and a run taken up from the journal shows its own
// mode there until it ends, when the user's choice comes back.
#include "app/MainForm.h"
#include "app/WindowRunTest.h"
#include "app/WindowSettings.h"
#include "support/FixtureSite.h"

#include <QCheckBox>
#include <QTextBlock>
#include <QTextDocument>

using namespace testsupport;

namespace {

const QString kCardLine = QStringLiteral(": Загружаем вакансию: ");

class OnlyNewRunTest : public TWindowRunTest {
protected:
    TRunTimings Timings() const override { return TRunTimings{.cardPaceMs = 50}; }

    // Serves the search at `target`: one list page for each list of card ids, each page linking the
    // next, every card answering with its own title.
    void ServeSearch(TFixtureSite& site, const QByteArray& target, const QList<QList<int>>& pages) {
        qsizetype total = 0;
        for (const QList<int>& ids : pages)
            total += ids.size();
        for (qsizetype p = 0; p < pages.size(); ++p) {
            TListPage list;
            list.vacancyCount = QString::number(total);
            for (int id : pages.at(p)) {
                const QString path = QStringLiteral("/vacancy/%1/").arg(id);
                list.items.append({site.Url(path), QStringLiteral("Кассир")});
                TCardPage card;
                card.title = QStringLiteral("Кассир %1").arg(id);
                site.Serve(path.toLatin1(), OkResponse(CardPageHtml(card)));
            }
            if (p + 1 < pages.size())
                list.nextHref = site.Url(QString::fromLatin1(PageTarget(target, p + 1)));
            site.Serve(PageTarget(target, p), OkResponse(ListPageHtml(list)));
        }
    }
    static QByteArray PageTarget(const QByteArray& target, qsizetype index) {
        return index == 0 ? target : target + "&page=" + QByteArray::number(index + 1);
    }

    // Sets the switch as the user does, with a click.
    void SetOnlyNew(bool on) {
        if (form->OnlyNewBox->isChecked() != on)
            QTest::mouseClick(form->OnlyNewBox, Qt::LeftButton, {}, QPoint(5, form->OnlyNewBox->height() / 2));
        ASSERT_EQ(form->OnlyNewBox->isChecked(), on);
    }

    // The switch as it stood at each request line of the run: checked and enabled.
    struct TBoxSeen {
        bool checked;
        bool enabled;
        bool operator==(const TBoxSeen&) const = default;
    };
    void WatchTheBox() {
        boxSeen.clear();
        QObject::connect(form->LogsMemo, &QPlainTextEdit::textChanged, form.get(), [this] {
            if (form->LogsMemo->document()->lastBlock().text().contains(QStringLiteral(": Загружаем ")))
                boxSeen.append({form->OnlyNewBox->isChecked(), form->OnlyNewBox->isEnabled()});
        });
    }
    QList<TBoxSeen> boxSeen;
};

// The morning run of a search with the switch on: every list page, and only the card that is new.
TEST_F(OnlyNewRunTest, ASecondRunAsksForTheListPagesAndTheNewCardsOnly) {
    TFixtureSite site;
    const QByteArray target = "/vacancy/?query=cashier";
    const QString address = site.Url(QString::fromLatin1(target));
    ServeSearch(site, target, {{1, 2}, {3}});
    TypeAddressAndPressEnter(address);
    ASSERT_TRUE(WaitRunEnded(20000)) << form->LogsMemo->toPlainText().toStdString();
    ASSERT_EQ(LogDirFiles(QStringLiteral("results-*.csv")).size(), 1);
    ClearLogDir();
    opened.clear();

    // Overnight a card joins the second page.
    ServeSearch(site, target, {{1, 2}, {3, 4}});
    const qsizetype before = site.Targets().size();
    SetOnlyNew(true);
    WatchTheBox();
    TypeAddressAndPressEnter(address);
    ASSERT_TRUE(WaitRunEnded(20000)) << form->LogsMemo->toPlainText().toStdString();

    EXPECT_EQ(site.Targets().mid(before), (QList<QByteArray>{target, PageTarget(target, 1), "/vacancy/4/"}));
    const QStringList results = LogDirFiles(QStringLiteral("results-*.csv"));
    ASSERT_EQ(results.size(), 1);
    const QString csvPath = QDir(logDir.path()).filePath(results.first());
    const QByteArray csv = ReadAll(csvPath);
    EXPECT_EQ(csv.mid(csv.indexOf("\r\n") + 2),
              Cp1251(QStringLiteral("\"%1\";\"Кассир 4\";\"\";\"\";\"\";\"\";\"'\";\"\"\r\n")
                         .arg(site.Url(QStringLiteral("/vacancy/4/")))));
    EXPECT_EQ(opened, QStringList{XlsxPathOf(csvPath)});
    QStringList expectedLog = {
        QStringLiteral(": Начинаем работу."),
        QStringLiteral(": Запускаем поиск ссылок на карточки вакансий"),
        QStringLiteral(": Загружаем страницу списка: ") + address,
        QStringLiteral(": Найдено вакансий: 4"),
        QStringLiteral(": Пропускаем уже собранные вакансии: 2"),
        QStringLiteral(": Загружаем страницу списка: ") + site.Url(QString::fromLatin1(PageTarget(target, 1))),
        QStringLiteral(": Пропускаем уже собранные вакансии: 1"),
        kCardLine + site.Url(QStringLiteral("/vacancy/4/")),
        QStringLiteral(": Сбор данных завершен"),
    };
    expectedLog += ExportLines(results.first());
    expectedLog += {ExpectedSummary(1, 0, 0, 0), QStringLiteral(": Работа завершена")};
    EXPECT_EQ(Lines(WithRunTimeMasked(Texts())), Lines(expectedLog));

    // Locked, and showing the run's mode, at every request; the user's again at the end.
    EXPECT_EQ(boxSeen, QList<TBoxSeen>(3, TBoxSeen{true, false}));
    EXPECT_TRUE(form->OnlyNewBox->isChecked());
    EXPECT_TRUE(form->OnlyNewBox->isEnabled());
    EXPECT_TRUE(OnlyNewSetting()) << "saved when the run started";
}

// Nothing new since the last run: the log says so, no file is written or opened, and the window is
// as before the run, its log file aside.
TEST_F(OnlyNewRunTest, NothingNewOpensNothingAndLeavesNoFile) {
    TFixtureSite site;
    const QByteArray target = "/vacancy/?query=quiet";
    const QString address = site.Url(QString::fromLatin1(target));
    ServeSearch(site, target, {{11, 12}});
    TypeAddressAndPressEnter(address);
    ASSERT_TRUE(WaitRunEnded(20000)) << form->LogsMemo->toPlainText().toStdString();
    ClearLogDir();
    opened.clear();

    const qsizetype before = site.Targets().size();
    SetOnlyNew(true);
    WatchTheBox();
    TypeAddressAndPressEnter(address);
    ASSERT_TRUE(WaitRunEnded(20000)) << form->LogsMemo->toPlainText().toStdString();

    EXPECT_EQ(site.Targets().mid(before), QList<QByteArray>{target});
    EXPECT_EQ(Lines(WithRunTimeMasked(Texts())), Lines({
                                                     QStringLiteral(": Начинаем работу."),
                                                     QStringLiteral(": Запускаем поиск ссылок на карточки вакансий"),
                                                     QStringLiteral(": Загружаем страницу списка: ") + address,
                                                     QStringLiteral(": Найдено вакансий: 2"),
                                                     QStringLiteral(": Пропускаем уже собранные вакансии: 2"),
                                                     QStringLiteral(": Сбор данных завершен"),
                                                     QStringLiteral(": Новых вакансий нет"),
                                                     ExpectedSummary(0, 0, 0, 0),
                                                     QStringLiteral(": Работа завершена"),
                                                 }));
    EXPECT_TRUE(LogDirFiles(QStringLiteral("results-*")).isEmpty());
    EXPECT_TRUE(opened.isEmpty());
    ExpectLogFileIsTheMemo();
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Парсер Velmora"));
    EXPECT_EQ(boxSeen, QList<TBoxSeen>(1, TBoxSeen{true, false}));
    EXPECT_TRUE(form->OnlyNewBox->isChecked());
    EXPECT_TRUE(form->OnlyNewBox->isEnabled());
    EXPECT_TRUE(form->StartButton->isEnabled());
}

// A run broken off by closing the window goes on, at the next start of its address, in the mode it
// began with: the switch shows that mode while the run goes, and the user's own choice once it ends,
// which is also what the settings keep.
TEST_F(OnlyNewRunTest, ARunTakenUpFromTheJournalShowsItsOwnModeUntilItEnds) {
    for (const bool begunOnlyNew : {true, false}) {
        SCOPED_TRACE(begunOnlyNew ? "begun only-new" : "begun full");
        TFixtureSite site;
        const QByteArray target = begunOnlyNew ? "/vacancy/?query=resume-new" : "/vacancy/?query=resume-all";
        const QString address = site.Url(QString::fromLatin1(target));
        ServeSearch(site, target, {{21, 22, 23}});
        TCardPage second;
        second.title = QStringLiteral("Кассир 22");
        // The window closes while the second card's request hangs; the next start finds it there.
        site.Serve("/vacancy/22/",
                   {[](TTestConnection& c) { c.GoSilent(); }, Respond(OkResponse(CardPageHtml(second)))});

        SetOnlyNew(begunOnlyNew);
        TypeAddressAndPressEnter(address);
        ASSERT_TRUE(WaitUntil([&] { return site.Targets().contains("/vacancy/22/"); }, 20000));
        form->close();
        ASSERT_EQ(Scraper, nullptr);

        // The program started again: the switch as it was, turned the other way for this run.
        const auto createWorker = form->CreateWorker;
        form = std::make_unique<TMainForm>();
        form->CreateWorker = createWorker;
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        EXPECT_EQ(form->OnlyNewBox->isChecked(), begunOnlyNew);
        SetOnlyNew(!begunOnlyNew);
        WatchTheBox();
        TypeAddressAndPressEnter(address);
        ASSERT_TRUE(WaitRunEnded(30000)) << form->LogsMemo->toPlainText().toStdString();

        const QStringList texts = Texts();
        ASSERT_GE(texts.size(), 2);
        EXPECT_TRUE(texts.at(1).startsWith(QStringLiteral(": Продолжаем прерванный сбор от ")))
            << form->LogsMemo->toPlainText().toStdString();
        // The list page and the two cards left, all in the mode the run began with.
        EXPECT_EQ(boxSeen, QList<TBoxSeen>(3, TBoxSeen{begunOnlyNew, false}));
        EXPECT_EQ(form->OnlyNewBox->isChecked(), !begunOnlyNew);
        EXPECT_TRUE(form->OnlyNewBox->isEnabled());
        EXPECT_EQ(LogDirFiles(QStringLiteral("results-*.csv")).size(), 1);
        EXPECT_EQ(OnlyNewSetting(), !begunOnlyNew);
        ClearLogDir();
    }
}

} // namespace
