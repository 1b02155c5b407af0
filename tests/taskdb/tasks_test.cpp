/*
 * Tests LoadTaskFromFDB, which joins a GRN_INCIDENT_PAGES row to its TASKS report row, and
 * LoadReportFromQuery, together with the report fields they derive: trimming, flags, NULL
 * defaults, the spans of a turn-out and their text, and the stop-call rules. The Tasks fixture
 * seeds one page with ID kID, an incident time of 09:00 and a GRN time of 08:00 on a fixed day.
 * Each test adds the TASKS row it needs through AddReport before calling Load. Results come back
 * as tRC codes on the task, on its page and on its report.
 */
#include "taskdb/tasks.h"

#include <gtest/gtest.h>

#include "dbfixture.h"
#include "support.h"
#include "tasklib/orqsettings.h"

using namespace vqx;

using dbtest::RawDB;

namespace {

// The ID shared by the seeded page and by every report row that AddReport inserts.
constexpr int32_t kID = 85970001;
// One minute as a fraction of a day, the unit the span fields use, so 45 minutes is 45/1440.
constexpr double kMinute = 1.0 / 1440.0;

class Tasks : public dbtest::TaskDBTest {
protected:
  void SetUp() override {
    TaskDBTest::SetUp();
    raw_ = std::make_unique<RawDB>(path_);
    // The page's INCIDENTDATETIME of 09:00 is where the task spans start. Its ARCHIVED F and
    // MODIFIED 09:02 let tests tell the page columns from the TASKS ones.
    raw_->Exec("INSERT INTO GRN_INCIDENT_PAGES (ID, INCIDENTDATETIME, GRNDATETIME, ORQ, ORQUNIT, STREET, "
               "SUBURB, RAWTEXT, ARCHIVED, CREATED, MODIFIED) VALUES (?, ?, ?, 'T', 'QHB', '1 MAIN RD', "
               "'ADELAIDE', 'RAW', 'F', '2023-06-28 09:01:00', '2023-06-28 09:02:00')",
               {fb::Value::Integer(kID), fb::Value::DateTime(At(9, 0)), fb::Value::DateTime(At(8, 0))});
  }
  // Builds a date-time on the same fixed day as the seeded page, so spans are differences of these
  // values.
  static double At(int h, int m) { return EncodeDateTime(2023, 6, 28, h, m, 0); }

  // Adds the report row of the task with these columns (names and values).
  void AddReport(const std::vector<std::pair<std::string, fb::Value>> &cols) {
    // Names, placeholders and params grow in step, so ID always takes the first place with kID as
    // its value, and every value goes in as a parameter.
    std::string names = "ID", marks = "?";
    fb::Params params = {fb::Value::Integer(kID)};
    for (const auto &[name, value] : cols) {
      names += "," + name;
      marks += ",?";
      params.push_back(value);
    }
    raw_->Exec("INSERT INTO TASKS (" + names + ") VALUES (" + marks + ")", params);
  }

  // Asks for a task by its ID alone, with everything else default, and returns what the loader
  // wrote.
  static tTaskRec Load(int32_t id) {
    tTaskRec in;
    in.ID = id;
    tTaskRec out;
    LoadTaskFromFDB(in, "Test:1", out);
    return out;
  }

  std::unique_ptr<RawDB> raw_;
};

// Short builders for the text, integer and date-time values in the report tables.
fb::Value T(const char *s) { return fb::Value::Text(s); }
fb::Value I(int64_t i) { return fb::Value::Integer(i); }
fb::Value D(double d) { return fb::Value::DateTime(d); }

}  // namespace

TEST_F(Tasks, ATaskWithItsReport) {
  // Seeds columns whose loaded form differs from the stored one: padded Notes and ZoneName, a
  // ZoneName that carries a distance, a numeric sequence number, and the Archived, Created and
  // Modified columns that the page row also has.
  AddReport({{"CrewIDs", T("12,14")}, {"Notes", T("  washed out  ")}, {"Council", T(" City ")},
             {"ZoneName", T("QHB:N  005Km  ")}, {"WindSpeed", I(7)}, {"ORQIIMSSeqNo", I(42)},
             {"Archived", T("T")}, {"Created", D(At(10, 0))}, {"Modified", D(At(11, 0))},
             {"Geometry_lat", fb::Value::Real(-34.9)}, {"Pcode", I(5000)}, {"Queue", T("C")}});
  const tTaskRec t = Load(kID);
  // With both rows found, the task's AsInt is 7, the page's is 6 and the report's is 0.
  EXPECT_EQ(7, t.RC.AsInt);
  EXPECT_EQ(kID, t.ID);
  EXPECT_EQ(kID, t.GRNPage.ID);
  EXPECT_EQ("1 MAIN RD", t.GRNPage.Street);
  EXPECT_EQ(6, t.GRNPage.RC.AsInt);
  const tReportRec &r = t.Report;
  EXPECT_EQ(kID, r.ID);
  EXPECT_EQ(0, r.RC.AsInt);
  EXPECT_EQ("12,14", r.CrewIDs);
  EXPECT_EQ("washed out", r.Notes);       // trimmed
  EXPECT_EQ(" City ", r.Council);         // as stored
  EXPECT_EQ("QHB:N  005Km", r.ZoneName);  // trimmed
  // The distance is read from the 005Km part of ZoneName, giving 5.
  EXPECT_EQ(5, r.ZoneDistanceKm);
  EXPECT_EQ(7.0, r.WindSpeed);
  EXPECT_EQ(42, r.ORQIIMSSeqNo);
  // The sequence number is also kept as text.
  EXPECT_EQ("42", r.ORQIIMSSeqNoText);
  EXPECT_DOUBLE_EQ(-34.9, r.GeometryLat);
  EXPECT_EQ(5000, r.PCode);
  EXPECT_EQ("C", r.Queue);
  // Where the join returns a column twice, the report takes the TASKS one.
  EXPECT_TRUE(r.Archived);
  EXPECT_DOUBLE_EQ(At(10, 0), r.Created);
  EXPECT_DOUBLE_EQ(At(11, 0), r.Modified);
  // The page keeps its own Modified of 09:02.
  EXPECT_DOUBLE_EQ(EncodeDateTime(2023, 6, 28, 9, 2, 0), t.GRNPage.Modified);
}

TEST_F(Tasks, NullsAndFlagsFollowTheirRules) {
  // Only an upper-case T counts as true; t, Y, 1, NULL and a blank all read false.
  AddReport({{"Air", T("T")}, {"Anres", T("t")}, {"Chainsaw", T("Y")}, {"Comm", T("1")},
             {"Drill", fb::Value::Null()}, {"EOC", T(" ")}});
  const tReportRec r = Load(kID).Report;
  EXPECT_TRUE(r.Air);
  EXPECT_FALSE(r.Anres);
  EXPECT_FALSE(r.Chainsaw);
  EXPECT_FALSE(r.Comm);
  EXPECT_FALSE(r.Drill);
  EXPECT_FALSE(r.EOC);
  EXPECT_EQ(-1.0, r.ArrivedAtSceneDateTime);  // NULL: not set
  EXPECT_EQ(-1.0, r.CompletedDateTime);
  EXPECT_EQ(-1.0, r.Mobile42);
  EXPECT_EQ(0.0, r.CloseDate);                // NULL: 0
  EXPECT_EQ(0.0, r.UnitMobileDateTime);
  EXPECT_EQ(0, r.AirPressure);
  EXPECT_EQ("", r.Notes);
  // With no ZoneName the distance is -1.
  EXPECT_EQ(-1, r.ZoneDistanceKm);
}

TEST_F(Tasks, DurationsOfATurnOut) {
  // Incident 09:00, turn-out 09:45, arrival 10:30, departure 12:00, completion 12:45.
  AddReport({{"UnitMobileDateTime", D(At(9, 45))}, {"ArrivedAtSceneDateTime", D(At(10, 30))},
             {"DepartedFromSceneDateTime", D(At(12, 0))}, {"CompletedDateTime", D(At(12, 45))},
             {"UnitVehicleKM31", I(12)}, {"UnitVehicleKM42", I(3)}, {"DriverID32", I(8)},
             {"UnitVehicleKMStart41", I(100)}});
  const tReportRec r = Load(kID).Report;
  // From the 09:00 incident to the 09:45 turn-out is the 45-minute wait; travel runs to the 10:30
  // arrival, and on-scene time runs to the 12:00 departure.
  EXPECT_NEAR(45 * kMinute, r.WaitTime, 1e-9);
  EXPECT_NEAR(45 * kMinute, r.TravelTime, 1e-9);
  EXPECT_NEAR(90 * kMinute, r.OnSceneTime, 1e-9);
  // The task runs from the incident to the 12:45 completion, 225 minutes, shown in hours and
  // minutes.
  EXPECT_NEAR(225 * kMinute, r.TaskDuration, 1e-9);
  EXPECT_EQ("03h45m", r.TaskDurationText);
  // The total adds UnitVehicleKM31 and UnitVehicleKM42, 12 + 3 = 15, without the KMStart41
  // reading.
  EXPECT_EQ(15, r.TotalUnitVehicleKM);
  EXPECT_EQ(2, r.VehiclesUsed);
  EXPECT_EQ(-1.0, r.Mobile31);  // more than one vehicle drove: no per-vehicle turn-out
}

TEST_F(Tasks, AnOpenTaskRunsToNowAndOneVehicleGetsTheTurnOutTime) {
  // Now is 14:00 on the fake clock.
  AddReport({{"UnitMobileDateTime", D(At(9, 45))}, {"UnitVehicleKM32", I(4)}});
  const tReportRec r = Load(kID).Report;
  // With no completion, the span runs to the fake clock: 09:00 to 14:00 is 300 minutes.
  EXPECT_NEAR(5 * 60 * kMinute, r.TaskDuration, 1e-9);
  EXPECT_EQ("05h00m", r.TaskDurationText);
  EXPECT_EQ(-1.0, r.Mobile31);
  // Only vehicle 32 has kilometres, so it alone gets the turn-out, held as a time of day: 9.75/24.
  EXPECT_NEAR(9.75 / 24, r.Mobile32, 1e-9);
  EXPECT_EQ(0, r.TravelTime) << "no arrival and no completion";
}

TEST_F(Tasks, ATurnOutLongBeforeTheIncidentHasNoTravelTime) {
  // The turn-out is six minutes before the 09:00 incident, so travel stays 0 even though an
  // arrival is recorded.
  AddReport({{"UnitMobileDateTime", D(At(9, 0) - 360.0 / 86400)}, {"ArrivedAtSceneDateTime", D(At(9, 30))}});
  EXPECT_EQ(0, Load(kID).Report.TravelTime);
}

// A span whose start or end was never recorded is blank and 0, however the others fall. The fake
// clock stands at 14:00.
TEST_F(Tasks, ASpanWithoutOneOfItsEndsIsBlankAndZero) {
  const fb::Value kNull = fb::Value::Null();
  // Each case says whether the page times exist and which report columns are set, and gives the
  // expected text, the spans in minutes and the known flags.
  const struct {
    const char *Name;
    bool IncidentTime;  // the page row's IncidentDateTime and GRNDateTime, else both NULL
    std::vector<std::pair<std::string, fb::Value>> Report;
    const char *Text;
    double Task, Wait, Travel, OnScene;  // minutes
    // Expected result of ReportSpansKnown, in the order Task, Wait, Travel, OnScene.
    tReportSpansKnown Known;
  } cases[] = {
      {"no incident time: arrival and completion only",
       false,
       {{"ArrivedAtSceneDateTime", D(At(10, 30))}, {"CompletedDateTime", D(At(12, 45))}},
       "",
       0,
       0,
       0,
       135,
       {false, false, false, true}},
      {"no incident time: turn-out and arrival",
       false,
       {{"UnitMobileDateTime", D(At(9, 45))}, {"ArrivedAtSceneDateTime", D(At(10, 30))}},
       "04h15m",  // from the turn-out to now
       255,
       0,
       45,
       0,
       {true, false, true, false}},
      {"no turn-out",
       true,
       {{"ArrivedAtSceneDateTime", D(At(10, 30))}, {"CompletedDateTime", D(At(12, 45))}},
       "03h45m",
       225,
       0,
       0,
       135,
       {true, false, false, true}},
      {"the incident time alone: open since then",
       true,
       {{"UnitMobileDateTime", kNull}},
       "05h00m",
       300,
       0,
       0,
       0,
       {true, false, false, false}},
      {"no arrival: travel runs to the completion",
       true,
       {{"UnitMobileDateTime", D(At(9, 45))}, {"CompletedDateTime", D(At(12, 45))}},
       "03h45m",
       225,
       45,
       180,
       0,
       {true, true, true, false}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    // Clearing the report and setting both page times again lets every case start from the same
    // page.
    raw_->Exec("DELETE FROM TASKS");
    if (c.IncidentTime)
      raw_->Exec("UPDATE GRN_INCIDENT_PAGES SET INCIDENTDATETIME = ?, GRNDATETIME = ?",
                 {D(At(9, 0)), D(At(8, 0))});
    else
      raw_->Exec("UPDATE GRN_INCIDENT_PAGES SET INCIDENTDATETIME = NULL, GRNDATETIME = NULL");
    AddReport(c.Report);
    const tTaskRec t = Load(kID);
    const tReportRec &r = t.Report;
    EXPECT_EQ(7, t.RC.AsInt);
    EXPECT_EQ(c.Text, r.TaskDurationText);
    EXPECT_NEAR(c.Task * kMinute, r.TaskDuration, 1e-9);
    EXPECT_NEAR(c.Wait * kMinute, r.WaitTime, 1e-9);
    EXPECT_NEAR(c.Travel * kMinute, r.TravelTime, 1e-9);
    EXPECT_NEAR(c.OnScene * kMinute, r.OnSceneTime, 1e-9);
    // The flags are checked against the page date-time that the load produced.
    const tReportSpansKnown k = ReportSpansKnown(r, t.GRNPage.DateTime);
    EXPECT_EQ(c.Known.Task, k.Task);
    EXPECT_EQ(c.Known.Wait, k.Wait);
    EXPECT_EQ(c.Known.Travel, k.Travel);
    EXPECT_EQ(c.Known.OnScene, k.OnScene);
  }
  EXPECT_TRUE(ExceptionReports().empty());
}

TEST_F(Tasks, DurationTextComesFromWholeSeconds) {
  // 06:00 to 06:12: as floating-point days the span lies a hair below 12 minutes.
  raw_->Exec("UPDATE GRN_INCIDENT_PAGES SET INCIDENTDATETIME = ?", {D(EncodeDateTime(2023, 7, 3, 6, 0, 0))});
  AddReport({{"UnitMobileDateTime", D(EncodeDateTime(2023, 7, 3, 6, 5, 0))},
             {"CompletedDateTime", D(EncodeDateTime(2023, 7, 3, 6, 12, 0))}});
  const tReportRec r = Load(kID).Report;
  ASSERT_EQ(11, static_cast<int>(r.TaskDuration * 1440)) << "the chosen times no longer show the fault";
  // The text is built from whole seconds, so it shows 12 minutes where truncating the span in days
  // gives 11.
  EXPECT_EQ("00h12m", r.TaskDurationText);
}

TEST_F(Tasks, StopCallRules) {
  // Stored T gives 1 with no kilometres and 2 with kilometres; stored 2 gives 2, F gives 0, and 1
  // gives 1 even with 5 km. When the result is 1, an ActionTaken of 0 becomes 5, while 3 stays 3.
  const struct {
    const char *Stored;
    int32_t KM;
    int32_t ActionTaken;
    int32_t StopCall;
    int32_t ActionAfter;
  } cases[] = {{"T", 12, 0, 2, 0}, {"T", 0, 0, 1, 5}, {"T", 0, 3, 1, 3},
               {"2", 12, 0, 2, 0}, {"F", 9, 0, 0, 0}, {"1", 5, 0, 1, 5}};
  for (const auto &c : cases) {
    raw_->Exec("DELETE FROM TASKS");
    AddReport({{"StopCall", T(c.Stored)}, {"UnitVehicleKM", I(c.KM)}, {"ActionTaken", I(c.ActionTaken)},
               {"UnitVehicleKM31", I(7)}, {"UnitVehicleKMArrive42", I(9)}, {"UnitVehicleKMStart", I(11)},
               {"UnitMobileDateTime", D(At(9, 45))}, {"CompletedDateTime", D(At(12, 45))}});
    const tTaskRec t = Load(kID);
    const tReportRec &r = t.Report;
    SCOPED_TRACE(c.Stored + std::string(" km ") + std::to_string(c.KM));
    EXPECT_EQ(7, t.RC.AsInt);
    EXPECT_EQ(c.StopCall, r.StopCall);
    EXPECT_EQ(c.ActionAfter, r.ActionTaken);
    // A stop call of 1 clears every kilometre field and the task span, so the text reads 00h00m;
    // otherwise the 225-minute span from 09:00 to 12:45 stands.
    if (c.StopCall == 1) {
      EXPECT_EQ(0, r.UnitVehicleKM);
      EXPECT_EQ(0, r.UnitVehicleKM31);
      EXPECT_EQ(0, r.UnitVehicleKMArrive42);
      EXPECT_EQ(0, r.UnitVehicleKMStart);
      EXPECT_EQ(0, r.TaskDuration);
      EXPECT_EQ("00h00m", r.TaskDurationText);
    } else {
      EXPECT_EQ(c.KM, r.UnitVehicleKM);
      EXPECT_NEAR(225 * kMinute, r.TaskDuration, 1e-9);
    }
  }
  EXPECT_TRUE(ExceptionReports().empty());
}

TEST_F(Tasks, APageWithoutAReportKeepsTheCallersReport) {
  tTaskRec in;
  in.ID = kID;
  in.Report.Notes = "passed in";
  in.RC.AsStr = "caller's";
  tTaskRec out;
  // The page exists but no report row does, so the result keeps the caller's report and RC text,
  // with AsInt 7.
  LoadTaskFromFDB(in, "Test:1", out);
  EXPECT_EQ(7, out.RC.AsInt);
  EXPECT_EQ("caller's", out.RC.AsStr);
  EXPECT_EQ("passed in", out.Report.Notes);
  EXPECT_EQ("1 MAIN RD", out.GRNPage.Street);
}

TEST_F(Tasks, TheIdComesFromTheTaskThePageOrTheReport) {
  tTaskRec in;
  in.Report.ID = kID;
  tTaskRec out;
  // With only Report.ID set, that ID locates the task and the page.
  LoadTaskFromFDB(in, "Test:1", out);
  EXPECT_EQ(7, out.RC.AsInt);
  EXPECT_EQ(kID, out.ID);
  EXPECT_EQ(kID, out.GRNPage.ID);

  in = tTaskRec{};
  in.GRNPage.ID = 123;
  in.GRNPage.Street = "stale";
  // An ID with no page row gives -4. The task ID is still set, but the page is cleared to
  // defaults, so the stale street is gone.
  LoadTaskFromFDB(in, "Test:1", out);
  EXPECT_EQ(-4, out.RC.AsInt);
  EXPECT_EQ(123, out.ID);
  EXPECT_EQ(0, out.GRNPage.ID);
  EXPECT_EQ("", out.GRNPage.Street);

  in = tTaskRec{};
  // With no ID anywhere, the result is -40.
  LoadTaskFromFDB(in, "Test:1", out);
  EXPECT_EQ(-40, out.RC.AsInt);
  EXPECT_TRUE(ExceptionReports().empty());
}

TEST_F(Tasks, ADatabaseFailureIsAnException) {
  // A DBPath naming a missing file makes the load fail with -99 and Exception and write an
  // exception report, while out's page is left untouched.
  gORQSettings.Update([](tORQSettings &s) { s.DBPath = testsupport::ProgramFolder() + "none.fdb"; });
  tTaskRec in;
  in.ID = kID;
  tTaskRec out;
  out.GRNPage.Street = "untouched";
  LoadTaskFromFDB(in, "Test:1", out);
  EXPECT_EQ(-99, out.RC.AsInt);
  EXPECT_EQ("Exception", out.RC.AsStr);
  EXPECT_EQ("untouched", out.GRNPage.Street);
  EXPECT_FALSE(ExceptionReports().empty());
}

TEST_F(Tasks, ReportFromQueryCodes) {
  // A local connection and transaction let the test open its own SQL, so LoadReportFromQuery can
  // be fed each shape of result.
  RawDB raw(path_);
  fb::Transaction tra;
  tra.Start(raw.Db(), fb::TransactionParams{});
  fb::Query q;
  q.SetTransaction(&tra);
  tReportRec r;
  r.ID = 99;

  q.SQL = "SELECT * FROM TASKS";  // no rows
  q.Open();
  // An empty result gives -40 and sets Queue to U.
  LoadReportFromQuery(q, tGRNPageRec{}, "Test:1", r);
  EXPECT_EQ(-40, r.RC.AsInt);
  EXPECT_EQ("U", r.Queue);

  q.SQL = "SELECT * FROM GRN_INCIDENT_PAGES";  // a row without report columns
  q.Open();
  // A row without the TASKS columns gives -42 and Not found, yet ID is still taken from the row's
  // ID column.
  LoadReportFromQuery(q, tGRNPageRec{}, "Test:1", r);
  EXPECT_EQ(-42, r.RC.AsInt);
  EXPECT_EQ(kID, r.ID);
  EXPECT_EQ("Not found", r.RC.AsStr);

  q.SQL = "SELECT CAST(NULL AS INTEGER) AS ID, 1 AS ActionTaken FROM RDB$DATABASE";
  q.Open();
  // A NULL ID reads as 0 and sets Code to -48, still without an exception report.
  LoadReportFromQuery(q, tGRNPageRec{}, "Test:1", r);
  EXPECT_EQ(0, r.ID);
  EXPECT_EQ(-48, r.RC.Code);
  EXPECT_TRUE(ExceptionReports().empty());
}

TEST_F(Tasks, TheJoinStatementCarriesItsTraceCondition) {
  raw_->Exec("DROP TABLE TASKS");
  // With TASKS dropped the join fails with -99. The report holds the statement: both tables in the
  // FROM, the trace condition first, and the page ID as a parameter.
  EXPECT_EQ(-99, Load(kID).RC.AsInt);
  EXPECT_NE(std::string::npos,
            AllReports().find("<SQL>SELECT * FROM GRN_INCIDENT_PAGES,TASKS WHERE 71014.600=71014.600 "
                              "AND GRN_INCIDENT_PAGES.ID=TASKS.ID AND GRN_INCIDENT_PAGES.ID=?;</SQL>"));
}
