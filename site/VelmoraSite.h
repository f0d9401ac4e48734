#pragma once

#include <QString>

// What the Velmora site expects of its visitors and what its list pages look like, in one place.
namespace velmora_site {

// The start of each vacancy item on a list page; a page without it is not a vacancy list.
inline constexpr char16_t kVacancyItemMarker[] = u"itemtype=\"http://schema.org/JobPosting\"";

inline const QString& VacancyItemMarker() {
    static const QString marker = QString::fromUtf16(kVacancyItemMarker);
    return marker;
}

// The site shows this many vacancies on a full list page.
inline constexpr int kCardsPerListPage = 20;

// The browser the site is asked as; it answers other agents with a check page.
inline constexpr char kUserAgent[] = "Mozilla/5.0 (Windows NT 6.1; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
                                     "Chrome/74.0.3729.131 Safari/537.36";

// The client certificate the site asks for, its key and the key's pass phrase.
inline constexpr char kClientCertificateFile[] = "01cert.pem";
inline constexpr char kClientKeyFile[] = "01key.pem";
inline constexpr char kClientKeyPassPhrase[] = "tulipfox";

} // namespace velmora_site
