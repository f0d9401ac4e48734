#pragma once

#include "journal/JournalConnection.h"

namespace journal {

// Readies the open connection's file as a journal of this program's schema: an empty file gets the
// schema, one of an older schema is upgraded in place in one transaction, and a foreign, damaged or
// newer file is refused (EJournalError). The file is checked before anything is written into it.
void OpenSchema(TConnection& db);

} // namespace journal
