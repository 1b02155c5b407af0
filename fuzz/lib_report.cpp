// The report completion: a page record whose unit, suburb, street and text came from outside
// becomes a report (LoadReportFromGRNPage, and the report items alone through
// ParseRawTextToReport in either build), and the task's file name takes the report's zone.
#include <cstring>

#include "lib_parser.h"

using namespace vqx;
using vqx::fuzz::Input;
using vqx::fuzz::Machine;

// Runs once before any input; each input then picks its own build from its first byte.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  vqx::fuzz::ParserGround(tORQLibBuild::Service);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t iSize) {
  Machine &m = Machine::Get();
  m.NewInput();
  Input in(pData, iSize);
  // Bit 0 picks the Tool build, bit 1 sets ORQ, and bit 2 takes DateTime from eight raw bytes
  // instead of a fixed date.
  const uint8_t iFlags = in.Byte();
  SetORQLibBuild((iFlags & 1) ? tORQLibBuild::Tool : tORQLibBuild::Service);
  tGRNPageRec page;
  NullGRNPageRec(page);
  page.ORQ = (iFlags & 2) != 0;
  page.ID = static_cast<int32_t>(in.Byte() << 8 | in.Byte());
  // Two bytes give 0..65535, so the number ranges over -256..65279 and negative numbers reach the
  // loader.
  page.MFSIncNo = static_cast<int32_t>(in.Byte() << 8 | in.Byte()) - 256;
  uint8_t aDate[sizeof(double)] = {};
  for (uint8_t &b : aDate) b = in.Byte();
  // Raw bytes can form any double, including NaN, infinities and values far outside any calendar.
  if (iFlags & 4) std::memcpy(&page.DateTime, aDate, sizeof aDate);
  else page.DateTime = EncodeDateTime(2024, 10, 3, 14, 5);
  page.ORQUnit = in.Text();
  page.Suburb = in.Text();
  page.Street = in.Text();
  page.RawText = in.Rest();

  tReportRec items;
  ParseRawTextToReport(page.RawText, "fuzz", items);
  // Items parsed alone report zero with an empty text, whereas the full load below reports "OK".
  VQX_FUZZ_EXPECT(items.RC.AsInt == 0 && items.RC.AsStr.empty());

  tReportRec report;
  LoadReportFromGRNPage(page, "fuzz", report);
  VQX_FUZZ_EXPECT(report.RC.AsInt == 0 && report.RC.AsStr == "OK");
  VQX_FUZZ_EXPECT(report.ID == page.ID);
  VQX_FUZZ_EXPECT(report.AttachedORQUnits == page.ORQUnit + ".");
  VQX_FUZZ_EXPECT(report.ZoneName == page.ORQUnit + ":Bad address data.");
  tSuburbRec suburb;
  SuburbToSuburbRec(page.Suburb, suburb);
  VQX_FUZZ_EXPECT(report.PCode == suburb.PCode && report.Council == suburb.Council);

  tTaskRec task;
  task.GRNPage = page;
  task.Report = report;
  // Both forms of the file name, with and without the zone, must keep to the same character set.
  for (const bool bZone : {false, true}) {
    const std::string sName = TaskFileName(task, "PDF", bZone);
    VQX_FUZZ_EXPECT(sName.empty() || sName.starts_with("TASK-"));
    VQX_FUZZ_EXPECT(sName.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-.") ==
                    std::string::npos);
  }
  m.Check();
  return 0;
}
