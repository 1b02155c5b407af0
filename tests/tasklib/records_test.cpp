/*
 * Checks the result-code texts and the three record resets. RCtoStr is compared against a fixed
 * table of codes and exact texts, ResultCodeTable is checked to hold that same set of codes, and
 * codes outside it are checked against the general rule. The reset tests fill a GRN page, report
 * or task record with values unlike any default, call NullGRNPageRec, NullReport or NullTask, and
 * check which fields return to defaults and which survive. NullTask's debug syslog line depends on
 * the build chosen with SetORQLibBuild, and the three resets together must leave
 * gGlobalSettings.CallDelta unchanged.
 */
#include "tasklib/resultcodes.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/clock.h"
#include "support.h"
#include "taskdb/columns.h"  // the report fields a database row fills
#include "tasklib/orqlib.h"
#include "tasklib/records.h"

using namespace vqx;

namespace {

// One expected pair: the code passed to RCtoStr and the text it must return character for
// character.
struct tExpectedText {
  int32_t Code;
  const char *Text;
};

// The texts every screen, log and database row of the system carries, exactly.
const tExpectedText kExpected[] = {
    {0, "OK"},
    {1, "Added"},
    {2, "Updated"},
    {3, "Task printed"},
    {4, "Nil action"},
    {5, "OK - No sumplemtry attributes"},
    {6, "Loaded"},
    {7, "Loaded from GRNPages Table"},
    {8, "Loaded from Reports Table"},
    {10, "Going"},
    {11, "ACK ADL Fire"},
    {12, "Crew mobile"},
    {13, "On scene"},
    {14, "Cleared MFS"},
    {15, "Departed LHQ"},
    {16, "RFA Cleared with Adelaide Fire"},
    {17, "RFA Stopped"},
    {18, "Completed"},
    {19, "Defaulted to another unit"},
    {20, "RFA Completed ORQIIMs"},
    {21, "Removed"},
    {22, "ADL Fire notified"},
    {23, "No task/Pending"},
    {24, "Defaulted from unit"},
    {25, "No crew attached"},
    {-1, "Fail"},
    {-2, "Invalid password"},
    {-3, "Not active"},
    {-4, "Not found"},
    {-5, "Invalid"},
    {-7, "Not logged in"},
    {-8, "Failed to update"},
    {-9, "Deadlock"},
    {-10, "DBpath not set"},
    {-11, "No priority"},
    {-12, "Unknown ORQ unit"},
    {-13, "Unknown incident no."},
    {-14, "Invalid incident no."},
    {-15, "Invalid GRN date"},
    {-16, "Unknown suburb"},
    {-17, "Unknown incident type"},
    {-18, "Empty string"},
    {-19, "Info packet"},
    {-20, "Unkown task type"},
    {-21, "Permission denied"},
    {-22, "Unknown attribute"},
    {-23, "No data"},
    {-24, "Data ignored"},
    {-25, "ORQ units not loaded"},
    {-26, "Unit mismatch"},
    {-27, "Already processed"},
    {-28, "Printing disabled"},
    {-29, "No default printer"},
    {-30, "Suburbs not loaded"},
    {-31, "Unable to delete file"},
    {-32, "Unable to connecto to DB"},
    {-33, "Undefined"},
    {-34, "Cannot find file"},
    {-35, "Corrupt pager message"},
    {-36, "No printer"},
    {-37, "Invalid Date/Time"},
    {-38, "Incident no. is 0"},
    {-39, "Report record not updated"},
    {-40, "No task ID. (Ie ID=0)"},
    {-41, "No GRN Page record. (Task.GRNPage.ID=0)"},
    {-42, "No report record. (Task.Report.ID=0)"},
    {-43, "No Crew ID (CrewID=0)"},
    {-44, "Members not loaded"},
    {-45, "Failed. UpdatesPending"},
    {-46, "Address is a boat ramp"},
    {-47, "Violation of PRIMARY or UNIQUE KEY"},
    {-48, "Null record"},
    {-49, "Invalid member"},
    {-50, "Manual Entry"},
    {-51, "Invalid Road/Suburb"},
    {-52, "Cut short by the stop"},
    {-99, "Exception"},
    {-501, "Invalid Address (Unable to Relay)"},
    {-530, "Authentication required."},
    {-535, "SMTP Authentication unsuccesful"},
    {-550, "Unknown user (Unable to Relay)"},
    {-600, "No SMTP IP set"},
    {-601, "No to address specified"},
    {-602, "Mal formed to address - 1"},
    {-603, "Mal formed to address - 2"},
    {-604, "Mal formed to address - 3"},
    {-605, "Error connecting to SMTP server"},
    {-606, "Service not available"},
    {-699, "Unknown SMTP error"},
    {-10011, "Host not found"},
    {-10054, "Connection reset by peer"},
    {-10060, "Connection timeout"},
    {-10061, "SMTP Err -10061"},
    {-11001, "Connection refused"},
    {-11004, "SMTP Err -11004"},
};

// Runs both ways: each listed code must give its text, and the table must have exactly as many
// entries as kExpected with every one of its codes in the listed set, so a code added to or
// dropped from the table fails here.
TEST(RCtoStr, EveryCodeOfTheTableGivesItsExactText) {
  // Collects the listed codes so the second loop can flag any table entry that is not listed.
  std::set<int32_t> codes;
  for (const auto &e : kExpected) {
    EXPECT_EQ(RCtoStr(e.Code), e.Text) << "code " << e.Code;
    codes.insert(e.Code);
  }
  // The table holds these codes and no others.
  ASSERT_EQ(ResultCodeTable().size(), std::size(kExpected));
  for (const auto &r : ResultCodeTable())
    EXPECT_TRUE(codes.count(r.Code)) << "unexpected code " << r.Code;
}

// Codes missing from the table: the positive ones shown read "Record Count (iRC=n)" and the
// negative ones "Fail (iRC=n)". The cases cover gaps inside the table's range (9, -6), values just
// past its ends (26, -53) and far outside it.
TEST(RCtoStr, CodesOutsideTheTableTakeTheGeneralRule) {
  // The lowest int32 is written as -2147483647 - 1 because the literal 2147483648 does not fit a
  // 32-bit int; its case checks that the full negative number is printed.
  const struct {
    int32_t Code;
    const char *Text;
  } cases[] = {
      {9, "Record Count (iRC=9)"},
      {26, "Record Count (iRC=26)"},
      {12345, "Record Count (iRC=12345)"},
      {-6, "Fail (iRC=-6)"},
      {-100, "Fail (iRC=-100)"},
      {-53, "Fail (iRC=-53)"},
      {-2147483647 - 1, "Fail (iRC=-2147483648)"},
  };
  for (const auto &c : cases) EXPECT_EQ(RCtoStr(c.Code), c.Text);
}

// SetRC must fill only AsInt and AsStr, the text coming from the table; Count and Code are primed
// to 5 and 7 to show it leaves them alone.
TEST(RCtoStr, SetRCFillsCodeAndText) {
  tRC rc;
  rc.Count = 5;
  rc.Code = 7;
  SetRC(rc, -16);
  EXPECT_EQ(rc.AsInt, -16);
  EXPECT_EQ(rc.AsStr, "Unknown suburb");
  EXPECT_EQ(rc.Count, 5);
  EXPECT_EQ(rc.Code, 7);
}

// ---------------------------------------------------------------------------------------------
// Resets

tGRNPageRec FilledPage() {
  // Every field gets a value unlike its reset default, so each check after a reset tells whether
  // that field was touched.
  tGRNPageRec p;
  p.ID = 86290001;
  p.CapCode = 1234567;
  p.Spare1 = "s1";
  p.Spare2 = "s2";
  p.DateTime = 45000.5;
  p.Description = "==TREE DOWN";
  p.MapRef = "123 A4";
  p.MFSIncNo = 9001;
  p.Priority = 2;
  p.RawText = "*CFSRES INC:S9001 ...";
  p.ORQ = true;
  p.ORQUnit = "QHB";
  p.Street = "MAIN RD";
  p.Suburb = "ALPHAVILLE";
  p.TaskType = "TREE DOWN";
  p.RC.AsInt = -16;
  p.RC.AsStr = "Unknown suburb";
  p.RC.Count = 3;
  p.RC.Code = -1;
  p.Created = 45001;
  p.Modified = 45002;
  p.SysFn = "ORQLib.SaveGRNPageToFDB:100";
  return p;
}

// NullGRNPageRec clears the identity, number, time, flag and parsed text fields, but leaves
// Spare1, Spare2, RawText, RC, Created, Modified and SysFn as they were, and posts no syslog line.
TEST(NullGRNPageRec, ResetsTheParsedFieldsAndKeepsTheRest) {
  tGRNPageRec p = FilledPage();
  NullGRNPageRec(p);
  EXPECT_EQ(p.ID, 0);
  EXPECT_EQ(p.CapCode, 0);
  EXPECT_EQ(p.MFSIncNo, 0);
  EXPECT_EQ(p.Priority, 0);
  EXPECT_EQ(p.DateTime, 0.0);
  EXPECT_FALSE(p.ORQ);
  for (const std::string *s :
       {&p.Description, &p.MapRef, &p.ORQUnit, &p.Street, &p.Suburb, &p.TaskType})
    EXPECT_EQ(*s, "");
  // p was reset in place, so a fresh FilledPage supplies the values the kept fields must still
  // hold.
  const tGRNPageRec f = FilledPage();
  EXPECT_EQ(p.Spare1, f.Spare1);
  EXPECT_EQ(p.Spare2, f.Spare2);
  EXPECT_EQ(p.RawText, f.RawText);
  EXPECT_EQ(p.RC.AsInt, f.RC.AsInt);
  EXPECT_EQ(p.RC.AsStr, f.RC.AsStr);
  EXPECT_EQ(p.RC.Count, f.RC.Count);
  EXPECT_EQ(p.RC.Code, f.RC.Code);
  EXPECT_EQ(p.Created, f.Created);
  EXPECT_EQ(p.Modified, f.Modified);
  EXPECT_EQ(p.SysFn, f.SysFn);
  EXPECT_TRUE(testsupport::SyslogLines().empty());
}

// A row that gives every mapped column a value unlike a reset field's.
class tBusyRow : public tColumnSource {
public:
  // Every accessor returns one fixed non-default value for any column name, and IsNull is always
  // false, so ApplyColumnMap sets every mapped field.
  bool IsNull(std::string_view) const override { return false; }
  int32_t AsInteger(std::string_view) const override { return 77; }
  double AsReal(std::string_view) const override { return 12.5; }
  TDateTime AsDateTime(std::string_view) const override { return 45100.25; }
  std::string AsText(std::string_view) const override { return "T"; }
};

// Fills every column-mapped field through tBusyRow, then gives ID, RC and each of the fields
// ExpectReset checks by name a non-default value.
tReportRec BusyReport() {
  tReportRec r;
  ApplyColumnMap(ReportColumnMap(), tBusyRow(), r);
  r.ID = 1234;
  r.RC.AsInt = 6;
  r.RC.AsStr = "Loaded";
  r.RC.Count = 1;
  r.RC.Code = 2;
  r.ReAttend.ReAttends = 2;
  r.ReAttend.LastReAtten = "x";
  r.CrewInitials = "AB.";
  r.StopCall = 2;
  r.Temp = 21.5;
  r.ZoneDistanceKm = 5;
  // The chained assignment sets all four durations to 0.1.
  r.TaskDuration = r.TravelTime = r.OnSceneTime = r.WaitTime = 0.1;
  r.TaskDurationText = "02h24m";
  r.TotalUnitVehicleKM = 9;
  r.VehiclesUsed = 1;
  r.DutyOfficerInitials = "CD";
  return r;
}

// Reads each mapped field through the column map's own Value formatting, so every mapped field is
// covered without being named: the twelve listed date-time fields must read "-1", Queue "U", flags
// "False", text fields "" and all other rules "0". RC must become -4 "Not found" with Count and
// Code 0. iID is the id the caller expects: NullReport keeps it, NullTask leaves 0.
void ExpectReset(const tReportRec &r, int32_t iID) {
  EXPECT_EQ(r.ID, iID);
  EXPECT_EQ(r.RC.AsInt, -4);
  EXPECT_EQ(r.RC.AsStr, "Not found");
  EXPECT_EQ(r.RC.Count, 0);
  EXPECT_EQ(r.RC.Code, 0);
  const std::set<std::string_view> notSet = {"ArrivedAtSceneDateTime",
                                             "CompletedDateTime",
                                             "DepartedFromSceneDateTime",
                                             "UnitMobileDateTime",
                                             "ArrivedAtScene31",
                                             "ArrivedAtScene32",
                                             "ArrivedAtScene41",
                                             "ArrivedAtScene42",
                                             "Mobile31",
                                             "Mobile32",
                                             "Mobile41",
                                             "Mobile42"};
  for (const auto &e : ReportColumnMap()) {
    const std::string v = e.Value(r);
    // ID is skipped in the loop because its expected value, iID, differs between callers.
    if (e.Field == "ID") continue;
    if (notSet.count(e.Field))
      EXPECT_EQ(v, "-1") << e.Field;
    else if (e.Field == "Queue")
      EXPECT_EQ(v, "U");
    else if (e.Rule == tColumnRule::Flag)
      EXPECT_EQ(v, "False") << e.Field;
    else if (e.Rule == tColumnRule::Text || e.Rule == tColumnRule::TextTrimmed)
      EXPECT_EQ(v, "") << e.Field;
    else
      EXPECT_EQ(v, "0") << e.Field;
  }
  // Each of these fields was set by BusyReport and is checked by name.
  EXPECT_EQ(r.ReAttend.ReAttends, 0);
  EXPECT_EQ(r.ReAttend.LastReAtten, "");
  EXPECT_EQ(r.CrewInitials, "");
  EXPECT_EQ(r.StopCall, 0);
  EXPECT_EQ(r.Temp, 0.0);
  EXPECT_EQ(r.ZoneDistanceKm, 0);
  EXPECT_EQ(r.TaskDuration, 0.0);
  EXPECT_EQ(r.TravelTime, 0.0);
  EXPECT_EQ(r.OnSceneTime, 0.0);
  EXPECT_EQ(r.WaitTime, 0.0);
  EXPECT_EQ(r.TaskDurationText, "");
  EXPECT_EQ(r.TotalUnitVehicleKM, 0);
  EXPECT_EQ(r.VehiclesUsed, 0);
  EXPECT_EQ(r.DutyOfficerInitials, "");
}

// NullReport keeps ID 1234 but resets everything else, including the dates checked below, and
// posts no syslog line.
TEST(NullReport, KeepsTheIdAndResetsEveryOtherField) {
  tReportRec r = BusyReport();
  // Air is a mapped flag; its being true shows tBusyRow reached the record, so the "False"
  // ExpectReset requires later proves the reset.
  ASSERT_TRUE(r.Air);  // the busy row did fill the record
  NullReport(r);
  ExpectReset(r, 1234);
  EXPECT_EQ(r.CloseDate, 0.0);
  EXPECT_EQ(r.EnteredDate, 0.0);
  EXPECT_EQ(r.Created, 0.0);
  EXPECT_EQ(r.Modified, 0.0);
  EXPECT_TRUE(testsupport::SyslogLines().empty());
}

// SetUp names the process and clears the syslog capture so NullTask's debug line is the only one
// seen. TearDown puts back the service build because one test switches to the tool build, and the
// global would otherwise carry into later tests.
class NullTaskTest : public ::testing::Test {
protected:
  void SetUp() override {
    gGlobalSettings.SelfName = "VQXService";
    testsupport::ClearSyslog();
  }
  void TearDown() override { SetORQLibBuild(tORQLibBuild::Service); }

  static tTaskRec BusyTask() {
    tTaskRec t;
    t.ID = 86290001;
    t.GRNPage = FilledPage();
    t.Report = BusyReport();
    t.RC.AsInt = -16;
    t.RC.AsStr = "Unknown suburb";
    t.RC.Count = 4;
    t.RC.Code = -1;
    return t;
  }
};

// NullTask sets ID to 0 and RC to 0 "OK" but keeps the task's RC Count 4 and Code -1. Unlike
// NullGRNPageRec it clears every page field, Spare1, RawText, RC, SysFn, Created and Modified
// included.
TEST_F(NullTaskTest, MakesANewTaskAndKeepsCountAndCode) {
  tTaskRec t = BusyTask();
  NullTask(t);
  EXPECT_EQ(t.ID, 0);
  EXPECT_EQ(t.RC.AsInt, 0);
  EXPECT_EQ(t.RC.AsStr, "OK");
  EXPECT_EQ(t.RC.Count, 4);
  EXPECT_EQ(t.RC.Code, -1);
  const tGRNPageRec &p = t.GRNPage;
  EXPECT_EQ(p.ID, 0);
  EXPECT_EQ(p.CapCode, 0);
  EXPECT_EQ(p.MFSIncNo, 0);
  EXPECT_EQ(p.Priority, 0);
  EXPECT_EQ(p.DateTime, 0.0);
  EXPECT_EQ(p.Created, 0.0);
  EXPECT_EQ(p.Modified, 0.0);
  EXPECT_FALSE(p.ORQ);
  for (const std::string *s :
       {&p.Spare1, &p.Spare2, &p.Description, &p.MapRef, &p.RawText, &p.ORQUnit, &p.Street,
        &p.Suburb, &p.TaskType, &p.RC.AsStr, &p.SysFn})
    EXPECT_EQ(*s, "");
  EXPECT_EQ(p.RC.AsInt, 0);
  EXPECT_EQ(p.RC.Count, 0);
  EXPECT_EQ(p.RC.Code, 0);
  // A new task's report carries no id of the task it replaced.
  ExpectReset(t.Report, 0);
}

// In the service build one syslog record is posted, with ID 71206 and a message naming the
// function and step, and its line carries the "<7>" prefix. After switching to the tool build the
// same reset still happens, but nothing is posted.
TEST_F(NullTaskTest, TheServiceBuildPostsItsDebugLineAndTheToolBuildNothing) {
  tTaskRec t = BusyTask();
  NullTask(t);
  auto lines = testsupport::SyslogLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].Rec.ID, 71206);
  EXPECT_EQ(lines[0].Rec.Message, "ORQLib.NullTask:100");
  EXPECT_EQ(lines[0].Line.substr(0, 3), "<7>");

  testsupport::ClearSyslog();
  SetORQLibBuild(tORQLibBuild::Tool);
  t = BusyTask();
  NullTask(t);
  EXPECT_EQ(t.RC.AsStr, "OK");
  EXPECT_TRUE(testsupport::SyslogLines().empty());
}

// Each reset must undo any change it makes to the shared call-depth counter, so CallDelta reads
// the same after three resets as before them.
TEST(Resets, KeepTheCallDepthBalanced) {
  const int32_t before = gGlobalSettings.CallDelta.load();
  tTaskRec t;
  NullTask(t);
  NullGRNPageRec(t.GRNPage);
  NullReport(t.Report);
  EXPECT_EQ(gGlobalSettings.CallDelta.load(), before);
}

}  // namespace
