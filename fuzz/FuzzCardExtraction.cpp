// One fuzzed card page through the extraction. Every page must give one row without failing; the
// row keeps the address it was given, and each value shows the treatment it promises (cleaned
// values are one line without tags, trimmed unless a character removed after the trim uncovers a
// blank; the title has no double quote, the company name no backslash or double quote, the phone
// no blank).
#include "FuzzSupport.h"

#include "site/CardExtraction.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>

namespace {

bool IsTrimmed(const QString& s) {
    return s.isEmpty() || (s.front().unicode() > 0x20 && s.back().unicode() > 0x20);
}

void CheckOneLine(const QString& value, const char* noTag) {
    fuzz::Check(!value.contains(QLatin1Char('<')) && !value.contains(QLatin1Char('\r')) &&
                    !value.contains(QLatin1Char('\n')),
                noTag, value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const QString url = fuzz::Utf8(in.ConsumeRandomLengthString(128));
    const QString page = fuzz::Utf8(in.ConsumeRemainingBytesAsString());

    const bool hasHeading = HasContactsHeading(page);
    fuzz::Check(hasHeading == page.contains(QStringLiteral("<h2>Контакты</h2>")),
                "the contacts check finds exactly the heading");

    const VacancyRow row = ExtractCard(url, page);
    fuzz::Check(row.CardUrl == url, "the row keeps the card's address", row.CardUrl);
    CheckOneLine(row.VacName, "the title is one line without tags");
    CheckOneLine(row.FirmName, "the company name is one line without tags");
    CheckOneLine(row.Salary, "the salary is one line without tags");
    CheckOneLine(row.Duty, "the duties are one line without tags");
    fuzz::Check(IsTrimmed(row.Salary), "the salary is trimmed", row.Salary);
    fuzz::Check(IsTrimmed(row.Duty), "the duties are trimmed", row.Duty);
    fuzz::Check(!row.VacName.contains(QLatin1Char('"')), "the title has no double quote", row.VacName);
    fuzz::Check(!row.FirmName.contains(QLatin1Char('"')) && !row.FirmName.contains(QLatin1Char('\\')),
                "the company name has no double quote or backslash", row.FirmName);
    fuzz::Check(!row.Phone.contains(QLatin1Char(' ')), "the phone has no blank", row.Phone);
    for (const QString* contact : {&row.FIO, &row.Phone, &row.Site})
        fuzz::Check(!contact->contains(QLatin1Char('"')) && !contact->contains(QLatin1Char('}')),
                    "a contact value ends before its quote, inside the contact block", *contact);
    return 0;
}
