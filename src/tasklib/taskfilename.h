// The stem every file of one task carries ("TASK-" + incident date + "-" + S or C + incident
// number, an optional zone part and the ending), so that the task text file, the PDF sheet, its
// pictures and its scripts of one incident sort together and can be found from the task alone.
#pragma once
#include <string>

#include "tasklib/records.h"

namespace vqx {

// The file name (no folder) of a task's file, or empty when the task has no incident number or
// no date. FileExtension is appended in upper case, with a "." in front when it holds none.
// WithZone inserts "-" + the report's zone name before the ending; the zone is reduced to
// A-Z, 0-9 and "-", so no page text can put a separator or control character into the name.
std::string TaskFileName(const tTaskRec &Task, const std::string &FileExtension, bool WithZone);

}  // namespace vqx
