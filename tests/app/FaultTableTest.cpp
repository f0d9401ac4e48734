// What a run does when the site misbehaves: each row below serves one kind of broken answer in the
// middle of a whole run through the real window and worker, after a card that was collected. The run
// must say what went wrong, ask for the same page again (at most five times), and still export every
// row it had collected.
#include "app/TlsRefuser.h"
#include "app/WindowRunTest.h"
#include "support/FixtureSite.h"

#include <QRegularExpression>

#include <algorithm>
#include <cctype>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

using namespace testsupport;

namespace {

const QString kResumed = QStringLiteral(": Отключаем паузу, продолжаем работу");
const QString kNoContacts = QStringLiteral(": На странице вакансии нет контактов");
const QString kNoData =
    QStringLiteral(": Внимание: на странице вакансии нет данных, возможно, сайт показал проверку вместо вакансии");
const QString kErrorLine = QStringLiteral(": Ошибка: ");
const QString kListLine = QStringLiteral(": Загружаем страницу списка: ");
const QString kCardLine = QStringLiteral(": Загружаем вакансию: ");

const QByteArray kFirstList = "/vacancy/?query=faults";
// The crawl sends the next link as the page writes it, reference and all.
const QByteArray kSecondList = "/vacancy/?query=faults&amp;page=2";
const QByteArray kCard1 = "/vacancy/1/";
const QByteArray kCard2 = "/vacancy/2/";
const QByteArray kCard3 = "/vacancy/3/";
constexpr int kMaxAttempts = 5;

TCardPage Card(const QString& title) {
    TCardPage card;
    card.title = title;
    card.company = QStringLiteral("ООО Завод");
    card.salary = QStringLiteral("от 40 000 руб.");
    card.duties = QStringLiteral("Работа на станках");
    card.contact = TContactPerson{QStringLiteral("Анна"), QStringLiteral("+7 900 000-00-00"), QStringLiteral("a@b.ru")};
    return card;
}

const QString kTitle1 = QStringLiteral("Токарь");
const QString kTitle2 = QStringLiteral("Сварщик");
const QString kTitle3 = QStringLiteral("Пекарь");

// A vacancy card of about 50 MB: the card itself, then a comment that fills the rest.
QByteArray FiftyMegabyteCard() {
    QByteArray body = CardPageHtml(Card(kTitle2));
    body += "<!-- ";
    body += QByteArray(50 * 1024 * 1024, 'x');
    body += " -->\n";
    return OkResponse(body);
}

// Resident memory of this process (Linux): now, and at its peak since the last ResetPeakMemory().
qint64 StatusKilobytes(const QByteArray& field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}
bool ResetPeakMemory() {
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}

// AddressSanitizer keeps freed memory in quarantine, and ThreadSanitizer adds shadow memory for every
// byte the program touches, so peaks there say nothing about the program.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMemoryIsMeasurable = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kMemoryIsMeasurable = false;
#else
constexpr bool kMemoryIsMeasurable = true;
#endif
#else
constexpr bool kMemoryIsMeasurable = true;
#endif

// --- the broken answers ---

TTestHandler ResetInTheBody() {
    return [](TTestConnection& c) {
        const QByteArray body = CardPageHtml(Card(kTitle2));
        c.Write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + QByteArray::number(body.size()) +
                "\r\n\r\n" + body.left(body.size() / 2));
        c.Pause(100); // let the first half arrive before the reset
        c.Reset();
    };
}

QByteArray ChunkedCutShort() {
    // A chunk that announces 4 KB and delivers 100 bytes, then an orderly close.
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nTransfer-Encoding: chunked\r\n\r\n"
           "1000\r\n" +
           QByteArray(100, 'a');
}

QByteArray MalformedChunkSize() {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nTransfer-Encoding: chunked\r\n\r\n"
           "5\r\n<html\r\n"
           "5x\r\n> <b>\r\n0\r\n\r\n";
}

QByteArray HeaderLineWithoutColon() {
    // A whole card behind it: a client that shrugs the line off would take the card in at once.
    const QByteArray body = CardPageHtml(Card(kTitle2));
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nX-Powered-By PHP/5.4\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

QByteArray MegabyteHeaderLine() {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nX-Trace: " + QByteArray(1024 * 1024, 't') +
           "\r\nContent-Length: 0\r\n\r\n";
}

TTestHandler NeverAnswers() {
    return [](TTestConnection& c) { c.GoSilent(); };
}

QByteArray NotHttp() {
    return "ICY 200 OK\r\nicy-name: Radio\r\n\r\n<html></html>";
}

QByteArray UnavailableWithoutReason() {
    return "HTTP/1.1 503\r\nRetry-After: 120\r\nContent-Length: 0\r\n\r\n";
}

QByteArray EmptyBody() {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 0\r\n\r\n";
}

QList<TTestHandler> Times(int n, const TTestHandler& answer) {
    QList<TTestHandler> list;
    for (int i = 0; i < n; ++i)
        list.append(answer);
    return list;
}

// Which page of the run gets the broken answers.
enum class TWhere {
    SecondCard,     // the second card of the first list page
    SecondListPage, // the list page the first one links to
};

// Rows whose fault is not an answer on the fixture site.
enum class TSpecial {
    None,
    RedirectLoop, // the second card redirects to another address, which redirects back, for ever
    TlsRefused,   // the second card's link points at a port where every handshake fails
};

struct TFaultRow {
    const char* name;
    TWhere where;
    // Answered in turn, one per request, before the page's normal answer. Five or more use up every
    // attempt, so the page is given up.
    QList<TTestHandler> faults;
    // What each error line must say after "ERROR_", as a regular expression for the whole of it.
    QString message;
    TSpecial special = TSpecial::None;
    int requestTimeout = 120;
    // The second card's normal answer, when it is not the usual card.
    std::optional<QByteArray> secondCard = std::nullopt;
    // How much more memory than the largest answer the run may take at its peak; 0: not measured.
    double memoryPerBodyByte = 0;
    // The error pause each fault asks for, in seconds.
    int pauseSeconds = 30;
};

void PrintTo(const TFaultRow& row, std::ostream* os) {
    *os << row.name;
}

class FaultTableTest : public TWindowRunTest, public ::testing::WithParamInterface<TFaultRow> {
protected:
    TRunTimings Timings() const override { return TRunTimings{.requestTimeoutSeconds = requestTimeout}; }

    void RunRow(const TFaultRow& row);

    int requestTimeout = 120;
};

void FaultTableTest::RunRow(const TFaultRow& row) {
    opened.clear();
    requestTimeout = row.requestTimeout;
    TFixtureSite site;
    std::optional<TTlsRefuser> refuser;
    if (row.special == TSpecial::TlsRefused)
        refuser.emplace();

    const QString card1 = site.Url(QString::fromLatin1(kCard1));
    const QString card2 = refuser ? refuser->Url(QString::fromLatin1(kCard2)) : site.Url(QString::fromLatin1(kCard2));
    const QString card3 = site.Url(QString::fromLatin1(kCard3));

    TListPage first;
    first.vacancyCount = QStringLiteral("3");
    first.items = {{card1, kTitle1}, {card2, kTitle2}};
    first.nextHref = site.Url(QString::fromLatin1(kSecondList));
    site.Serve(kFirstList, OkResponse(ListPageHtml(first)));
    TListPage second;
    second.vacancyCount = QStringLiteral("3");
    second.items = {{card3, kTitle3}};
    const QByteArray secondList = OkResponse(ListPageHtml(second));

    site.Serve(kCard1, OkResponse(CardPageHtml(Card(kTitle1))));
    const QByteArray secondCard = row.secondCard.value_or(OkResponse(CardPageHtml(Card(kTitle2))));
    site.Serve(kCard3, OkResponse(CardPageHtml(Card(kTitle3))));

    const qsizetype faults = row.faults.size();
    const bool givenUp = faults >= kMaxAttempts;
    QList<TTestHandler> answers = row.faults;
    if (row.where == TWhere::SecondCard) {
        answers.append(Respond(secondCard));
        site.Serve(kCard2, answers);
        site.Serve(kSecondList, secondList);
    } else {
        site.Serve(kCard2, secondCard);
        answers.append(Respond(secondList));
        site.Serve(kSecondList, answers);
    }
    const QByteArray loopBack = kCard2 + "?loop=b";
    if (row.special == TSpecial::RedirectLoop) {
        site.Serve(kCard2, RedirectResponse(loopBack));
        site.Serve(loopBack, RedirectResponse(kCard2));
    }

    const bool measureMemory = kMemoryIsMeasurable && row.memoryPerBodyByte > 0 && ResetPeakMemory();
    const qint64 residentBefore = StatusKilobytes("VmRSS");
    TypeAddressAndPressEnter(site.Url(QString::fromLatin1(kFirstList)));
    const int pauses = RunToTheEnd(90000);
    if (measureMemory) {
        // The body is held as bytes and once as text (two bytes a character), and no more.
        const qint64 grownBytes = (StatusKilobytes("VmHWM") - residentBefore) * 1024;
        EXPECT_LT(double(grownBytes), row.memoryPerBodyByte * double(secondCard.size()))
            << "the peak grew by " << grownBytes / (1024 * 1024) << " MB for a body of "
            << secondCard.size() / (1024 * 1024) << " MB";
    }
    ASSERT_EQ(Scraper, nullptr);

    // --- the requests: the broken page asked for again after each failure, five times at most ---
    const qsizetype faultRequests = std::min<qsizetype>(faults + (givenUp ? 0 : 1), kMaxAttempts);
    QList<QByteArray> expectedTargets = {kFirstList, kCard1};
    const bool card2Collected = row.where != TWhere::SecondCard || !givenUp;
    const bool secondPageRead = row.where != TWhere::SecondListPage || !givenUp;
    if (row.special == TSpecial::RedirectLoop) {
        // Five redirects are followed; the sixth answer ends the request as it is.
        for (int i = 0; i < 3; ++i)
            expectedTargets += {kCard2, loopBack};
    } else if (row.special == TSpecial::None) {
        for (qsizetype i = 0; i < (row.where == TWhere::SecondCard ? faultRequests : 1); ++i)
            expectedTargets.append(kCard2);
    }
    for (qsizetype i = 0; i < (row.where == TWhere::SecondListPage ? faultRequests : 1); ++i)
        expectedTargets.append(kSecondList);
    if (secondPageRead)
        expectedTargets.append(kCard3);
    EXPECT_EQ(site.Targets(), expectedTargets);
    if (refuser) {
        EXPECT_EQ(refuser->Handshakes(), faultRequests);
    }

    // --- the log: one clear error line per failed attempt, each followed by the 30-second pause ---
    EXPECT_EQ(pauses, faults);
    const QRegularExpression errorText(QRegularExpression::anchoredPattern(QStringLiteral("ERROR_") + row.message));
    QStringList seen = Texts();
    for (QString& line : seen) {
        if (!line.startsWith(kErrorLine))
            continue;
        const QString result = line.mid(kErrorLine.size());
        EXPECT_TRUE(errorText.match(result).hasMatch()) << result.toStdString();
        line = QStringLiteral("<error>");
    }
    const QString pauseLine = QStringLiteral(": Включаем паузу на %1 секунд").arg(row.pauseSeconds);
    auto failures = [&](QStringList& log) {
        for (qsizetype i = 0; i < faults; ++i)
            log += {QStringLiteral("<error>"), pauseLine, kResumed};
    };
    const QStringList results = LogDirFiles(QStringLiteral("results-*.csv"));
    ASSERT_EQ(results.size(), 1) << results.join(u' ').toStdString();
    QStringList expectedLog = {
        QStringLiteral(": Начинаем работу."),
        QStringLiteral(": Запускаем поиск ссылок на карточки вакансий"),
        kListLine + site.Url(QString::fromLatin1(kFirstList)),
        QStringLiteral(": Найдено вакансий: 3"),
        kCardLine + card1,
        kCardLine + card2,
    };
    if (row.where == TWhere::SecondCard)
        failures(expectedLog);
    if (row.special == TSpecial::RedirectLoop)
        expectedLog += {kNoContacts, kNoData}; // the redirect's own body is the card
    expectedLog.append(kListLine + site.Url(QString::fromLatin1(kSecondList)));
    if (row.where == TWhere::SecondListPage)
        failures(expectedLog);
    if (secondPageRead)
        expectedLog.append(kCardLine + card3);
    expectedLog.append(QStringLiteral(": Сбор данных завершен"));
    expectedLog += ExportLines(results.first());
    const int collected = 1 + (card2Collected ? 1 : 0) + (secondPageRead ? 1 : 0);
    const int redirectBodies = row.special == TSpecial::RedirectLoop ? 1 : 0;
    const int givenUpCards = row.where == TWhere::SecondCard && givenUp ? 1 : 0;
    expectedLog += {ExpectedSummary(collected, redirectBodies, redirectBodies, givenUpCards),
                    QStringLiteral(": Работа завершена")};
    EXPECT_EQ(Lines(WithRunTimeMasked(seen)), Lines(expectedLog));
    ExpectLogFileIsTheMemo();

    // --- nothing collected before the fault is lost ---
    QStringList expectedRows = {card1 + u'|' + kTitle1};
    if (card2Collected)
        expectedRows.append(card2 + u'|' + (row.special == TSpecial::RedirectLoop ? QString() : kTitle2));
    if (secondPageRead)
        expectedRows.append(card3 + u'|' + kTitle3);
    const QString csvPath = QDir(logDir.path()).filePath(results.first());
    QStringList lines = FromCp1251(ReadAll(csvPath)).split(QStringLiteral("\r\n"));
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines.takeLast(), QString()); // every line, the last too, ends with CR LF
    lines.removeFirst();                    // the header
    QStringList rows;
    const QRegularExpression firstTwo(QStringLiteral("^\"([^\"]*)\";\"([^\"]*)\";"));
    for (const QString& line : lines) {
        const QRegularExpressionMatch m = firstTwo.match(line);
        rows.append(m.hasMatch() ? m.captured(1) + u'|' + m.captured(2) : line);
    }
    EXPECT_EQ(Lines(rows), Lines(expectedRows));
    EXPECT_EQ(opened, QStringList{XlsxPathOf(csvPath)});

    ClearLogDir();
}

TEST_P(FaultTableTest, TheBrokenAnswerIsReportedRetriedAndLosesNoCollectedRow) {
    RunRow(GetParam());
}

std::vector<TFaultRow> FaultRows() {
    const QString host = QStringLiteral("127\\.0\\.0\\.1");
    return {
        {"the connection is reset in the middle of the body",
         TWhere::SecondCard,
         {ResetInTheBody()},
         QStringLiteral("Не удалось получить ответ от %1: .*").arg(host)},
        {"a chunked body is cut short",
         TWhere::SecondListPage,
         {Respond(ChunkedCutShort())},
         QStringLiteral("Неверный ответ от %1: соединение закрылось посреди тела ответа, переданного частями")
             .arg(host)},
        {"a chunk size is malformed, every time", TWhere::SecondCard,
         Times(kMaxAttempts, Respond(MalformedChunkSize())),
         QStringLiteral("Неверный ответ от %1: размер части тела ответа \"5x\" записан неверно").arg(host)},
        {"a header line has no colon",
         TWhere::SecondCard,
         {Respond(HeaderLineWithoutColon())},
         QStringLiteral("Неверный ответ от %1: в строке заголовка \"X-Powered-By PHP/5\\.4\" нет двоеточия").arg(host)},
        {"a header line is 1 MB long, every time", TWhere::SecondListPage,
         Times(kMaxAttempts, Respond(MegabyteHeaderLine())),
         QStringLiteral("Неверный ответ от %1: строка ответа длиннее 65536 байт").arg(host)},
        {"a body of 50 MB", TWhere::SecondCard, {}, QString(), TSpecial::None, 120, FiftyMegabyteCard(), 4.0},
        {"the server never answers",
         TWhere::SecondCard,
         {NeverAnswers()},
         QStringLiteral("Request aborted on timeout"),
         TSpecial::None,
         1},
        {"the TLS handshake fails", TWhere::SecondCard,
         Times(kMaxAttempts, Respond(QByteArray())), // stands for the refuser's five handshakes
         QStringLiteral("Не удалось установить TLS-соединение с %1: .*").arg(host), TSpecial::TlsRefused},
        {"a redirect loops for ever", TWhere::SecondCard, {}, QString(), TSpecial::RedirectLoop},
        {"the status line is not HTTP",
         TWhere::SecondListPage,
         {Respond(NotHttp())},
         QStringLiteral("Неверный ответ от %1: строка состояния \"ICY 200 OK\" не по протоколу HTTP").arg(host)},
        // Its Retry-After asks for two minutes, and gets them.
        {"503 without a reason phrase", TWhere::SecondCard, Times(2, Respond(UnavailableWithoutReason())), QString(),
         TSpecial::None, 120, std::nullopt, 0, 120},
        {"an empty body where a list page was expected, every time", TWhere::SecondListPage,
         Times(kMaxAttempts, Respond(EmptyBody())), QStringLiteral("Пустой список")},
    };
}

// "a chunked body is cut short" becomes AChunkedBodyIsCutShort.
std::string RowName(const ::testing::TestParamInfo<TFaultRow>& info) {
    std::string name;
    bool upper = true;
    for (const char* c = info.param.name; *c != '\0'; ++c) {
        if (std::isalnum(static_cast<unsigned char>(*c)) == 0) {
            upper = true;
            continue;
        }
        name += upper ? char(std::toupper(static_cast<unsigned char>(*c))) : *c;
        upper = false;
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(EveryBrokenAnswer, FaultTableTest, ::testing::ValuesIn(FaultRows()), RowName);

} // namespace
