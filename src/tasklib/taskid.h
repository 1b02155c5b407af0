// The rule that makes a task id from an incident's date and number, shared by the page parser and
// the task database.
#pragma once
#include <cstdint>

#include "common/xov32.h"

namespace vqx {

// The task id of an incident: ((year - 2000) x 366 + day of the year) x 10000, + 5000 for a page
// of the other fire service, + the incident number. A negative incident number comes back as it
// is; no date (or one beyond the calendar) gives -37; an id too large for 32 bits gives -14 and
// one too small -37.
int32_t GetIDFromDateAndMFSIncNo(int32_t MFSIncNo, bool ORQ, TDateTime DateTime);

}  // namespace vqx
