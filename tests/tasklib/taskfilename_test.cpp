/*
 * Table test of TaskFileName, which builds a task file name from the page's incident number, ORQ
 * flag and date and, when asked, from the report's zone name. Each case sets only those four
 * fields through the Task helper and compares the whole name, where an empty name means none could
 * be built.
 */
#include "tasklib/taskfilename.h"

#include <gtest/gtest.h>

#include "support.h"

using namespace vqx;

namespace {

// Fills only the fields TaskFileName reads; the zone defaults to empty.
tTaskRec Task(int32_t iInc, bool bORQ, TDateTime dt, const std::string &sZone = "") {
  tTaskRec t;
  t.GRNPage.MFSIncNo = iInc;
  t.GRNPage.ORQ = bORQ;
  t.GRNPage.DateTime = dt;
  t.Report.ZoneName = sZone;
  return t;
}

TEST(TaskFileName, Table) {
  const TDateTime d = EncodeDateTime(2024, 10, 3, 14, 5);
  // The name takes the form TASK, the date, then S for ORQ pages or C otherwise plus the number
  // padded to four digits (42 gives C0042, -1 gives S-0001). The ending is upper-cased, with one
  // full stop added unless it starts with "." or "-". In the zone, a colon becomes "-" and other
  // bytes outside A-Z and 0-9 are dropped after upper-casing; an empty result or an empty ending
  // leaves the zone out.
  struct {
    const char *Name;
    tTaskRec Task;
    std::string Ext;
    bool WithZone;
    std::string Want;
  } cases[] = {
      {"task text file", Task(9001, true, d), "TXT", false, "TASK-20241003-S9001.TXT"},
      {"sheet with zone", Task(9001, true, d, "QHB:N 005Km"), "PDF", true,
       "TASK-20241003-S9001-QHB-N005KM.PDF"},
      {"two blanks in the zone", Task(9001, true, d, "QHB:N  005Km"), "PDF", true,
       "TASK-20241003-S9001-QHB-N005KM.PDF"},
      {"zone not asked for", Task(9001, true, d, "QHB:N 005Km"), "PDF", false,
       "TASK-20241003-S9001.PDF"},
      {"other fire service, four digits", Task(42, false, d), "TXT", false, "TASK-20241003-C0042.TXT"},
      {"five digits", Task(12345, true, d), "TXT", false, "TASK-20241003-S12345.TXT"},
      {"number that did not convert", Task(-1, true, d), "TXT", false, "TASK-20241003-S-0001.TXT"},
      {"no ending never has a zone", Task(9001, true, d, "QHB:N 005Km"), "", true, "TASK-20241003-S9001"},
      {"ending with its own full stop", Task(9001, true, d), ".pdf", false, "TASK-20241003-S9001.PDF"},
      {"suffix ending", Task(9001, true, d), "-AddCrew.JS", false, "TASK-20241003-S9001-ADDCREW.JS"},
      {"suffix ending with zone", Task(9001, true, d, "QHB:N 005Km"), "-AddCrew.JS", true,
       "TASK-20241003-S9001-QHB-N005KM-ADDCREW.JS"},
      {"lower-case ending", Task(9001, true, d), "jpg", false, "TASK-20241003-S9001.JPG"},
      {"time without a date", Task(9001, true, 0.5), "TXT", false, ""},
      {"no date", Task(9001, true, 0), "TXT", false, ""},
      {"no incident number", Task(0, true, d), "TXT", false, ""},
      {"date beyond the calendar", Task(9001, true, 3.0e6), "TXT", false, ""},
      // The zone comes from page text: only A-Z, 0-9 and "-" reach the name.
      {"zone climbing out of the folder", Task(9001, true, d, "../../etc/passwd"), "PDF", true,
       "TASK-20241003-S9001-ETCPASSWD.PDF"},
      {"zone with separators and control characters",
       Task(9001, true, d, std::string("QHB\\N\r\n\0/X\t*?", 13)), "PDF", true,
       "TASK-20241003-S9001-QHBNX.PDF"},
      {"zone of bytes above 127", Task(9001, true, d, "Z\xC3\x9CRICH:S"), "PDF", true,
       "TASK-20241003-S9001-ZRICH-S.PDF"},
      {"zone with nothing safe in it", Task(9001, true, d, "./ \\"), "PDF", true,
       "TASK-20241003-S9001.PDF"},
      {"zone in lower case", Task(42, false, d, "cfs:bad address data."), "PDF", true,
       "TASK-20241003-C0042-CFS-BADADDRESSDATA.PDF"},
  };
  // An empty name is expected for a zero date, a time with no date part (0.5), a date beyond the
  // calendar (3.0e6) and incident number 0. The embedded-NUL case is built with an explicit length
  // of 13, so the bytes after the NUL still reach TaskFileName.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(TaskFileName(c.Task, c.Ext, c.WithZone), c.Want);
  }
}

}  // namespace
