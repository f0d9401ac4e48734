// One fuzzed card body read both ways: straight from its bytes, and decoded whole and then read
// as text. On every body the two must give the same eight values and the same contacts answer.
// The whole-body decoding itself must give what Qt's stateless UTF-8 decoder with the byte-order
// mark kept gives, the decoder it replaced.
#include "FuzzSupport.h"

#include "platform/BodyText.h"
#include "site/CardExtraction.h"

#include <QStringDecoder>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

namespace {

// Pieces that put the readers' decisions within the mutator's easy reach: the markers, the bytes
// that end values, their near misses, and bytes that are malformed or begin a character.
constexpr std::string_view kPieces[] = {
    "<h1",
    "<h1 class=\"t\">",
    ">",
    "</",
    "<h",
    "<h3 itemprop=\"baseSalary\">",
    "<h2>Контакты</h2>",
    "<h2>Контакт",
    "company:{id:",
    "company:{",
    "name:\"",
    "\",",
    "short_description:\"",
    "short_description:",
    "\"",
    "contact_person:{",
    "contact_person:",
    "}",
    "number_international:\"",
    "email:\"",
    "\xEF\xBB\xBF",
    "\xEF\xBB",
    "\xD0",
    "\xD0\x9A",
    "\x9A",
    "\xF0\x9F\x98",
    "\xF0\x9F\x98\x80",
    "\xED\xA0\x80",
    "\xC0\xAF",
    "\xE0\x80\xAF",
    "\xFF",
    std::string_view("\0", 1),
    "&quot;",
    "&nbsp;",
    "&#x44A;",
    "\\u002F",
    "\\\"",
    " ",
    "\r\n",
    "<br>",
};

// Half of the inputs are the body as it stands; the other half are built from pieces and short
// runs of raw bytes, so that markers, near misses and malformed bytes meet in every order.
std::string Body(FuzzedDataProvider& in) {
    if (in.ConsumeBool())
        return in.ConsumeRemainingBytesAsString();
    std::string body;
    while (in.remaining_bytes() > 0) {
        const auto pick = in.ConsumeIntegral<std::uint8_t>();
        if (pick % 2 == 0)
            body += kPieces[(pick / 2) % std::size(kPieces)];
        else
            body += in.ConsumeRandomLengthString(40);
    }
    return body;
}

void CheckSame(const QString& fromBytes, const QString& fromText, const char* invariant) {
    fuzz::Check(fromBytes == fromText, invariant, QStringLiteral("bytes: [%1] text: [%2]").arg(fromBytes, fromText));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const QString url = fuzz::Utf8(in.ConsumeRandomLengthString(64));
    const std::string bytes = Body(in);
    const QByteArrayView body(bytes.data(), qsizetype(bytes.size()));

    const QString page = DecodeBodyBytes(body);
    QStringDecoder reference(QStringConverter::Utf8,
                             QStringConverter::Flag::ConvertInitialBom | QStringConverter::Flag::Stateless);
    const QString expectedPage = reference.decode(body);
    fuzz::Check(page == expectedPage, "the body decodes as Qt's UTF-8 decoder decodes it",
                QStringLiteral("fromUtf8: [%1] decoder: [%2]").arg(page, expectedPage));

    const VacancyRow fromText = ExtractCard(url, page);
    const CardFromBody fromBytes = ExtractCard(url, body);
    fuzz::Check(fromBytes.hasContacts == HasContactsHeading(page), "the contacts answer is the same both ways");
    CheckSame(fromBytes.row.CardUrl, fromText.CardUrl, "the card address is the same both ways");
    CheckSame(fromBytes.row.VacName, fromText.VacName, "the title is the same both ways");
    CheckSame(fromBytes.row.FirmName, fromText.FirmName, "the company name is the same both ways");
    CheckSame(fromBytes.row.Duty, fromText.Duty, "the duties are the same both ways");
    CheckSame(fromBytes.row.Salary, fromText.Salary, "the salary is the same both ways");
    CheckSame(fromBytes.row.FIO, fromText.FIO, "the contact person is the same both ways");
    CheckSame(fromBytes.row.Phone, fromText.Phone, "the phone is the same both ways");
    CheckSame(fromBytes.row.Site, fromText.Site, "the e-mail address is the same both ways");
    return 0;
}
