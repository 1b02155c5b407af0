/*
 * Builds the shared fixtures for the script tests and two helpers that run on script text. The
 * fixtures are a task record that starts from NullTask and gets a fixed incident, an active member
 * of unit QHB, and fixed script settings whose browser check accepts a single path. The helpers
 * are a Node syntax check run through a child shell and a line splitter. Task and Member return a
 * new record on each call. NodeCheck writes its input to one fixed file in the program folder, so
 * each call overwrites the previous call's input.
 */
#include "scripts_testutil.h"

#include "platform/childprocess.h"
#include "support.h"

using namespace vqx;

namespace scriptstest {

tTaskRec Task(const std::string &sUnit, const std::string &sAttached, const std::string &sCrewIDs,
              int32_t iSeqNo) {
  tTaskRec t;
  // NullTask runs first, so every field this helper does not set keeps the value NullTask gives
  // it.
  NullTask(t);
  t.GRNPage.DateTime = EncodeDateTime(2026, 12, 12, 9, 30);
  t.GRNPage.MFSIncNo = 42;
  t.GRNPage.ORQ = true;
  t.GRNPage.ORQUnit = sUnit;
  t.Report.AttachedORQUnits = sAttached;
  t.Report.CrewIDs = sCrewIDs;
  t.Report.ORQIIMSSeqNo = iSeqNo;
  return t;
}

tMemberRec Member(int32_t iID, const std::string &sLast, const std::string &sName) {
  tMemberRec m;
  m.ID = iID;
  m.Lastname = sLast;
  m.Name = sName;
  m.ORQUnit = "QHB";
  m.ActiveMember = true;
  return m;
}

vqx::tScriptSettings Settings() {
  vqx::tScriptSettings s;
  s.Now = EncodeDateTime(2026, 12, 12, 21, 5, 9);
  s.SelfName = "Pelvane";
  s.Version = "2024.1.15.728";
  // The check matches the exact string only, so tests see one browser present and every other
  // candidate path missing.
  s.BrowserExists = [](const std::string &p) { return p == "/usr/bin/chromium"; };
  return s;
}

std::string NodeCheck(const std::string &sText) {
  const std::string path = testsupport::ProgramFolder() + "check-input.txt";
  testsupport::WriteFile(path, sText);
  platform::tChildOptions o;
  o.DeadlineMs = 30000;
  // Standard input, because Node refuses a file argument whose ending is ".JS".
  platform::tChildResult r =
      platform::RunChild({"/bin/sh", "-c", "exec node --check < \"$1\"", "sh", path}, o);
  if (!r.Started) return "node could not be started";
  if (r.TimedOut) return "node --check timed out";
  // An empty result means the check passed; a failure reads like "exit 1: " followed by Node's
  // output.
  return r.ExitCode == 0 ? "" : "exit " + std::to_string(r.ExitCode) + ": " + r.Output;
}

std::vector<std::string> ScriptLines(const std::string &sText) {
  // The list starts with one empty line, so empty text gives {""} and a trailing line end leaves
  // an empty last entry, e.g. "a\n" gives {"a", ""}.
  std::vector<std::string> lines(1);
  for (size_t i = 0; i < sText.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(sText[i]);
    if (c == '\r' || c == '\n') {
      // CR LF counts as a single line end: the LF is skipped, so "a\r\nb" gives {"a", "b"} with no
      // empty line between them.
      if (c == '\r' && i + 1 < sText.size() && sText[i + 1] == '\n') ++i;
      lines.emplace_back();
    } else if (c == 0xE2 && i + 2 < sText.size() && static_cast<unsigned char>(sText[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(sText[i + 2]) == 0xA8 ||
                static_cast<unsigned char>(sText[i + 2]) == 0xA9)) {
      // E2 80 A8 and E2 80 A9 are the UTF-8 forms of U+2028 and U+2029; the two continuation bytes
      // are skipped so that none of the sequence reaches the line text.
      i += 2;
      lines.emplace_back();
    } else {
      lines.back() += sText[i];
    }
  }
  return lines;
}

}  // namespace scriptstest
