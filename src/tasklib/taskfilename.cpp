#include "tasklib/taskfilename.h"

#include <algorithm>

namespace vqx {

namespace {

// TDateTime of 10000-01-01: no calendar date from there on.
constexpr double kEndOfCalendar = 2958466.0;

// The zone as a file-name part: upper case, ":" as "-", blanks and full stops left out, and
// then only the letters A-Z, the digits and "-" kept.
std::string ZonePart(const std::string &sZoneName) {
  std::string z = StringReplace(UpperCase(sZoneName), ":", "-", true);
  std::erase_if(z, [](char c) {
    return !((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-');
  });
  return z;
}

}  // namespace

std::string TaskFileName(const tTaskRec &Task, const std::string &FileExtension, bool WithZone) {
  tRoutine R("ORQLib.TaskFileName", true);
  std::string sName;
  try {
    const tGRNPageRec &page = Task.GRNPage;
    if (page.MFSIncNo == 0) return sName;
    if (!(page.DateTime >= 1.0) || page.DateTime >= kEndOfCalendar) return sName;
    R.Step(200);
    std::string sExt = FileExtension;
    if (!sExt.empty() && Pos(".", sExt) == 0) sExt.insert(0, ".");
    sExt = UpperCase(sExt);
    R.Step(300);
    sName = "TASK-" + FormatDateTime("yyyymmdd", page.DateTime) + "-" + (page.ORQ ? "S" : "C") +
            IntToStrDigits(page.MFSIncNo, 4) + sExt;
    if (!WithZone) return sName;
    R.Step(400);
    const std::string sZone = ZonePart(Task.Report.ZoneName);
    if (!sZone.empty()) sName = StringReplace(sName, sExt, "-" + sZone + sExt, false, true);
  } catch (const std::exception &e) {
    R.Report(e, "");
  }
  return sName;
}

}  // namespace vqx
