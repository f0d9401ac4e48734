#include "scraper/Scraper.h"

// The crawl over the list pages, with the card extraction inside it.
void TScraper::Crawl() {}

// The result file: written and opened at the natural end of a crawl that collected cards.
void TScraper::ExportResults() {}
