// The page parser on a page text from outside, in one of its two builds: the task, its file name
// and the report rebuilt from the page must keep the parser's promises whatever the text.
#pragma once
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "lib_machine.h"
#include "tasklib/build.h"
#include "tasklib/orqsettings.h"
#include "tasklib/parser.h"
#include "tasklib/reflists.h"
#include "tasklib/reportfrompage.h"
#include "tasklib/resultcodes.h"
#include "tasklib/taskfilename.h"

namespace vqx::fuzz {

// The made-up lists of the parser tests, loaded by the real loaders.
inline void ParserGround(tORQLibBuild Build) {
  Machine &m = Machine::Get();
  gGlobalSettings.SelfName = "VQXService";
  SetORQLibBuild(Build);
  gORQSettings.Reset();  // no host: nothing is fetched
  for (const char *sName : {"Suburbs.xml", "ORQUnits.xml", "TaskTypes.xml"})
    m.Put(sName, Machine::Fixture(std::string("tasklib/parser/") + sName));
  tRC rc;
  LoadSuburbArrayFromXML("Suburbs.xml", rc);
  VQX_FUZZ_EXPECT(rc.AsInt > 0);
  LoadORQUnitsArrayFromXML("", rc);
  VQX_FUZZ_EXPECT(rc.AsInt > 0);
  LoadTaskTypesFromXML(rc);
  VQX_FUZZ_EXPECT(rc.AsInt > 0);
  m.Files->Files.clear();  // only what a page makes is left
  m.KeepGround();
}

inline void ParsePage(const uint8_t *pData, size_t iSize) {
  static const std::set<int32_t> kParserCodes = {0, -13, -14, -16, -18, -19, -30, -37};
  static const std::set<int32_t> kPriorities = {0, 1, 2, 3, 5, 7};
  Machine &m = Machine::Get();
  m.NewInput();
  const std::string sText(reinterpret_cast<const char *>(pData), iSize);
  tTaskRec task;
  NullTask(task);
  ParseRawTextToTask(sText, "fuzz", task);
  const int32_t rc = task.RC.AsInt;
  VQX_FUZZ_EXPECT(kParserCodes.contains(rc));
  VQX_FUZZ_EXPECT(task.RC.AsStr == RCtoStr(rc));
  VQX_FUZZ_EXPECT(task.GRNPage.RC.AsInt == rc);
  VQX_FUZZ_EXPECT(kPriorities.contains(task.GRNPage.Priority));
  VQX_FUZZ_EXPECT(task.GRNPage.MapRef.size() <= 15);
  VQX_FUZZ_EXPECT(task.GRNPage.ID >= 0);
  if (rc >= 0) {
    VQX_FUZZ_EXPECT(task.ID == task.GRNPage.ID);
    VQX_FUZZ_EXPECT(task.Report.RC.AsInt == 0);
    VQX_FUZZ_EXPECT(!task.Report.AttachedORQUnits.empty());
  }
  const std::string sName = TaskFileName(task, "PDF", true);
  if (!sName.empty()) {
    VQX_FUZZ_EXPECT(sName.starts_with("TASK-"));
    VQX_FUZZ_EXPECT(sName.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-.") ==
                    std::string::npos);
  }
  tReportRec report;
  LoadReportFromGRNPage(task.GRNPage, "fuzz", report);
  VQX_FUZZ_EXPECT(report.RC.AsInt == 0);
  m.Check();
}

}  // namespace vqx::fuzz
