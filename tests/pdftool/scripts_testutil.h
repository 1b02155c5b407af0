// Shared ground of the script tests: a task of the home unit, members, fixed settings, and a
// syntax check of a script text by Node.
#pragma once
#include <string>
#include <vector>

#include "pdftool/scripts.h"

namespace scriptstest {

// A task of incident 42 on 12/12/2026 09:30 of sUnit.
tTaskRec Task(const std::string &sUnit, const std::string &sAttached, const std::string &sCrewIDs,
              int32_t iSeqNo = 4711);
tMemberRec Member(int32_t iID, const std::string &sLast, const std::string &sName);
// Fixed time 12/12/2026 21:05:09, "Pelvane" 2024.1.15.728, no syslog server, the real host,
// and only /usr/bin/chromium present.
vqx::tScriptSettings Settings();
// Node's verdict on the text as a script: empty when it passes, else what Node said.
std::string NodeCheck(const std::string &sText);
// Lines of a script split at every line end a script knows (CR, LF, U+2028, U+2029).
std::vector<std::string> ScriptLines(const std::string &sText);

}  // namespace scriptstest
