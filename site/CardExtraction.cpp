#include "site/CardExtraction.h"

#include "text/HtmlText.h"
#include "text/ParseBetween.h"
#include "text/TextRules.h"

#include <array>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace {

QString CleanAndTrim(const QString& fragment) {
    return text::Trim(CleanHtmlText(fragment));
}

// The treatment of each value, given the raw text between its markers. Both overloads go through
// these, so they can differ only in how they find the markers.

QString TitleValue(const QString& fragment) {
    return text::ReplaceAll(CleanAndTrim(fragment), QStringLiteral("\""), QString());
}

// The name is a string of the page's embedded data, where a quote stands escaped as \".
QString CompanyValue(const QString& fragment) {
    const QString name = text::ReplaceAll(CleanAndTrim(fragment), QStringLiteral("\\"), QString());
    return text::ReplaceAll(name, QStringLiteral("\""), QStringLiteral("'"));
}

QString SalaryValue(const QString& fragment) {
    return CleanAndTrim(fragment);
}

QString DutyValue(const QString& fragment) {
    return text::ReplaceAll(CleanAndTrim(fragment), QStringLiteral("\\u002F"), QStringLiteral("/"));
}

// The contact values are looked for only inside the contact object, so a name or e-mail of
// another object further down the page is never taken for the contact's.
void SetContactValues(const QString& contact, VacancyRow& row) {
    row.FIO = ParseBetween(contact, QStringLiteral("name:\""), QString(), QStringLiteral("\""));
    row.Phone = text::ReplaceAll(
        ParseBetween(contact, QStringLiteral("number_international:\""), QString(), QStringLiteral("\"")),
        QStringLiteral(" "), QString());
    row.Site = ParseBetween(contact, QStringLiteral("email:\""), QString(), QStringLiteral("\""));
}

// --- Reading the body's bytes -------------------------------------------------------------------
//
// UTF-8 never puts an ASCII byte, or the lead byte of a character, inside another character, so a
// marker's bytes first occur in the body exactly where the marker first occurs in its text. Every
// marker begins and ends with an ASCII byte, so a piece between two markers decodes on its own to
// the very characters it covers in the whole text, malformed bytes included.

enum StartMarker { Title, Salary, Heading, Company, Contact, Duty, StartMarkerCount };

constexpr std::array<std::string_view, StartMarkerCount> kStartMarkers = {
    "<h1",
    "<h3 itemprop=\"baseSalary\">",
    "<h2>Контакты</h2>",
    "company:{id:",
    "contact_person:{",
    "short_description:\"",
};
static_assert(kStartMarkers[Heading].size() == 25, "the heading must be searched for as UTF-8 bytes");

// Where each start marker first occurs in the body; -1 while not found.
using FirstHits = std::array<qsizetype, StartMarkerCount>;

class StartMarkerScan {
public:
    explicit StartMarkerScan(QByteArrayView body) : body_(body) { hits_.fill(-1); }

    FirstHits Run() {
        qsizetype i = 0;
#if defined(__SSE2__)
        if (__builtin_cpu_supports("avx2"))
            i = RunBlocksAvx2();
        i = RunBlocks(i);
#endif
        for (; i < body_.size() && missing_ > 0; ++i)
            NoteHitsAt(i);
        return hits_;
    }

private:
    // Records each marker still missing that starts at `pos`.
    void NoteHitsAt(qsizetype pos) {
        const char first = body_[pos];
        const qsizetype left = body_.size() - pos;
        for (int k = 0; k < StartMarkerCount; ++k) {
            const std::string_view m = kStartMarkers[k];
            if (hits_[k] < 0 && m.front() == first && left >= qsizetype(m.size()) &&
                std::memcmp(body_.data() + pos, m.data(), m.size()) == 0) {
                hits_[k] = pos;
                --missing_;
            }
        }
    }

#if defined(__SSE2__)
    // A filter over many positions at a time that lets through every start of a marker and few
    // others: "<h" for the three headings, "c" with "{" 8 or 15 bytes on for the company and the
    // contact object, "s" with "_" 5 and a quote 18 bytes on for the duties. Each returns where
    // the next, narrower one takes over; the byte-wise loop does the last few positions.
    static constexpr qsizetype kFilterReach = 18; // the farthest byte a filter reads past a position

    qsizetype RunBlocks(qsizetype i) {
        const char* p = body_.data();
        const auto load = [p](qsizetype at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at)); };
        const __m128i lt = _mm_set1_epi8('<'), h = _mm_set1_epi8('h'), c = _mm_set1_epi8('c'),
                      brace = _mm_set1_epi8('{'), s = _mm_set1_epi8('s'), underscore = _mm_set1_epi8('_'),
                      quote = _mm_set1_epi8('"');
        for (; i + kFilterReach + 16 <= body_.size() && missing_ > 0; i += 16) {
            const __m128i b0 = load(i);
            const __m128i heading = _mm_and_si128(_mm_cmpeq_epi8(b0, lt), _mm_cmpeq_epi8(load(i + 1), h));
            const __m128i object =
                _mm_and_si128(_mm_cmpeq_epi8(b0, c),
                              _mm_or_si128(_mm_cmpeq_epi8(load(i + 8), brace), _mm_cmpeq_epi8(load(i + 15), brace)));
            const __m128i duty =
                _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(b0, s), _mm_cmpeq_epi8(load(i + 5), underscore)),
                              _mm_cmpeq_epi8(load(i + 18), quote));
            NoteCandidates(i, unsigned(_mm_movemask_epi8(_mm_or_si128(heading, _mm_or_si128(object, duty)))));
        }
        return i;
    }

    // The same filter, twice as wide, on processors that have AVX2 (chosen at run time, so the
    // program still runs on any x86-64).
    __attribute__((target("avx2"))) qsizetype RunBlocksAvx2() {
        const char* p = body_.data();
        const __m256i lt = _mm256_set1_epi8('<'), h = _mm256_set1_epi8('h'), c = _mm256_set1_epi8('c'),
                      brace = _mm256_set1_epi8('{'), s = _mm256_set1_epi8('s'), underscore = _mm256_set1_epi8('_'),
                      quote = _mm256_set1_epi8('"');
        qsizetype i = 0;
        for (; i + kFilterReach + 32 <= body_.size() && missing_ > 0; i += 32) {
            const auto* at = reinterpret_cast<const __m256i*>(p + i);
            const __m256i b0 = _mm256_loadu_si256(at);
            const __m256i heading =
                _mm256_and_si256(_mm256_cmpeq_epi8(b0, lt),
                                 _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 1)), h));
            const __m256i object = _mm256_and_si256(
                _mm256_cmpeq_epi8(b0, c),
                _mm256_or_si256(
                    _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 8)), brace),
                    _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 15)), brace)));
            const __m256i duty = _mm256_and_si256(
                _mm256_and_si256(
                    _mm256_cmpeq_epi8(b0, s),
                    _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 5)), underscore)),
                _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 18)), quote));
            NoteCandidates(i, unsigned(_mm256_movemask_epi8(_mm256_or_si256(heading, _mm256_or_si256(object, duty)))));
        }
        return i;
    }

    // `mask` has bit k set when position i + k passed the filter.
    void NoteCandidates(qsizetype i, unsigned mask) {
        while (mask != 0) {
            NoteHitsAt(i + __builtin_ctz(mask));
            mask &= mask - 1;
        }
    }
#endif

    QByteArrayView body_;
    FirstHits hits_;
    int missing_ = StartMarkerCount;
};

// The bytes from `from` up to the next `endMarker`, decoded; empty when the marker does not follow
// (or when `from` is -1, a marker missing before).
QString PieceUpTo(QByteArrayView body, qsizetype from, QByteArrayView endMarker) {
    if (from < 0)
        return {};
    const qsizetype end = body.indexOf(endMarker, from);
    if (end < 0)
        return {};
    return text::FromUtf8(body.sliced(from, end - from));
}

// Where the value behind a start marker begins: right after the marker, or, with a second marker,
// right after the first second marker behind the start marker; -1 when any of them is missing.
qsizetype ValueStart(QByteArrayView body, const FirstHits& hits, StartMarker start, QByteArrayView secondMarker = {}) {
    if (hits[start] < 0)
        return -1;
    const qsizetype afterStart = hits[start] + qsizetype(kStartMarkers[start].size());
    if (secondMarker.isEmpty())
        return afterStart;
    const qsizetype second = body.indexOf(secondMarker, afterStart);
    return second < 0 ? -1 : second + secondMarker.size();
}

} // namespace

bool HasContactsHeading(const QString& page) {
    return text::IndexOf(page, QStringLiteral("<h2>Контакты</h2>")) >= 0;
}

VacancyRow ExtractCard(const QString& cardUrl, const QString& page) {
    VacancyRow row;
    row.CardUrl = cardUrl;
    row.VacName = TitleValue(ParseBetween(page, QStringLiteral("<h1"), QStringLiteral(">"), QStringLiteral("</")));
    row.FirmName = CompanyValue(
        ParseBetween(page, QStringLiteral("company:{id:"), QStringLiteral("name:\""), QStringLiteral("\",")));
    row.Salary = SalaryValue(
        ParseBetween(page, QStringLiteral("<h3 itemprop=\"baseSalary\">"), QString(), QStringLiteral("</")));
    row.Duty = DutyValue(ParseBetween(page, QStringLiteral("short_description:\""), QString(), QStringLiteral("\"")));
    SetContactValues(ParseBetween(page, QStringLiteral("contact_person:{"), QString(), QStringLiteral("}")), row);
    return row;
}

CardFromBody ExtractCard(const QString& cardUrl, QByteArrayView body) {
    const FirstHits hits = StartMarkerScan(body).Run();

    CardFromBody card;
    card.hasContacts = hits[Heading] >= 0;
    VacancyRow& row = card.row;
    row.CardUrl = cardUrl;
    row.VacName = TitleValue(PieceUpTo(body, ValueStart(body, hits, Title, ">"), "</"));
    row.FirmName = CompanyValue(PieceUpTo(body, ValueStart(body, hits, Company, "name:\""), "\","));
    row.Salary = SalaryValue(PieceUpTo(body, ValueStart(body, hits, Salary), "</"));
    row.Duty = DutyValue(PieceUpTo(body, ValueStart(body, hits, Duty), "\""));
    SetContactValues(PieceUpTo(body, ValueStart(body, hits, Contact), "}"), row);
    return card;
}
