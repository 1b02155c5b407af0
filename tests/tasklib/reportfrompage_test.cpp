/*
 * Checks how a parsed page becomes a report and a geometry address. The fixture's Parse runs raw
 * page text through ParseRawTextToTask and keeps only the page. Posted picks out the syslog lines
 * that carry one record ID, so a test clears the syslog just before the call it inspects.
 * LoadReportFromGRNPage is shown to reset the report, rebuild the zone, council, postcode and
 * units, and copy the other page items. GRNPageAddrToGeometryAddr sets only the address fields and
 * RC, and TaskFileName then uses the loaded report.
 */
#include "tasklib/reportfrompage.h"

#include <gtest/gtest.h>

#include "parser_ground.h"
#include "tasklib/taskfilename.h"

using namespace vqx;

namespace {

using parsertest::ParserGround;

class ReportFromPage : public ParserGround {
protected:
  static tGRNPageRec Parse(const std::string &sText) {
    tTaskRec task;
    ParseRawTextToTask(sText, "test", task);
    // A parse failure is reported with the page text, but the page is still returned so the test
    // carries on.
    EXPECT_EQ(task.RC.AsInt, 0) << sText;
    return task.GRNPage;
  }

  static std::vector<testsupport::tPosted> Posted(int32_t iID) {
    std::vector<testsupport::tPosted> out;
    for (const auto &p : testsupport::SyslogLines())
      if (p.Rec.ID == iID) out.push_back(p);
    return out;
  }
};

TEST_F(ReportFromPage, UnitPageGetsZoneTextSuburbDataAndItsUnit) {
  const tGRNPageRec page = Parse(
      "*CFSRES INC:S0042 03/10/24 14:05 TREE DOWN P2 12 MAIN ST ALPHAVILLE MAP:ADL 45 B6,"
      "[ZoneName=QHB:N 005Km][Council=Page Council][PCode=9999][MFSCleared=T][AttachedORQUnits=PZD,]"
      "[LAT=-34.9285][LNG=138.6007][Temp=21.5][WindSpeed=7][WindDirection=NW][WeatherDesc=Light rain]"
      "[AirPressure=1013][WeatherLocation=Alpha AWS][DutyOfficerInitials=JS]==LIMB QHB20_ PZD23_");
  // Clearing here means Posted below sees only the lines written by LoadReportFromGRNPage.
  testsupport::ClearSyslog();
  tReportRec report;
  report.Notes = "left over";
  LoadReportFromGRNPage(page, "test", report);

  EXPECT_EQ(report.ID, 90610042);
  EXPECT_EQ(report.RC.AsInt, 0);
  EXPECT_EQ(report.RC.AsStr, "OK");
  // The page's own zone and council are not kept: the zone is rebuilt as a unit name plus "Bad
  // address data.", and the council and postcode come from the suburb, here ALPHAVILLE.
  EXPECT_EQ(report.ZoneName, "QHB:Bad address data.");
  EXPECT_EQ(report.Council, "City of Alpha");
  EXPECT_EQ(report.PCode, 5001);
  EXPECT_EQ(report.AttachedORQUnits, "QHB.");
  // False even though the page text carried MFSCleared=T.
  EXPECT_FALSE(report.MFSCleared);
  EXPECT_FALSE(report.MFSAcknowledged);
  EXPECT_EQ(report.Notes, "") << "the report is reset first";
  // The other items stay as the page gave them.
  EXPECT_DOUBLE_EQ(report.GeometryLat, -34.9285);
  EXPECT_DOUBLE_EQ(report.GeometryLng, 138.6007);
  EXPECT_DOUBLE_EQ(report.Temp, 21.5);
  EXPECT_DOUBLE_EQ(report.WindSpeed, 7);
  EXPECT_EQ(report.WindDirection, "NW");
  EXPECT_EQ(report.WeatherDesc, "Light rain");
  EXPECT_EQ(report.AirPressure, 1013);
  EXPECT_EQ(report.WeatherLocation, "Alpha AWS");
  EXPECT_EQ(report.DutyOfficerInitials, "JS");
  EXPECT_EQ(report.Queue, "U");

  // Exactly one line with this ID is expected, and it reports that the task geometry stayed at lat
  // 0 and lng 0.
  const auto posted = Posted(71254);
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].Rec.Message,
            "ORQLib.LoadReportFromGRNPage:500 Bad lat/lng. TaskGeometry.lat=0  TaskGeometry.lng=0");

  // The zone text makes the zone part of the sheet's file name.
  tTaskRec task;
  task.GRNPage = page;
  task.Report = report;
  // The colon, blanks and full stop of "QHB:Bad address data." fold to "QHB-BADADDRESSDATA" in the
  // name.
  EXPECT_EQ(TaskFileName(task, "PDF", true), "TASK-20241003-S0042-QHB-BADADDRESSDATA.PDF");
}

TEST_F(ReportFromPage, OtherFireServicePageWithUnknownSuburbAndNoStreet) {
  const tGRNPageRec page =
      Parse("*CFSRES INC:0093 03/10/24 14:05 RESCUE GENERAL P1 NORTH BOAT RAMP HAVEN,==PERSON IN WATER");
  ASSERT_EQ(page.Street, "");
  ASSERT_EQ(page.Suburb, "");
  tGeometry geometry;
  GRNPageAddrToGeometryAddr(page, "test", geometry);
  // -51 is returned when the street or the suburb is empty, yet the report below still loads with
  // RC 0.
  EXPECT_EQ(geometry.RC, -51);

  tReportRec report;
  LoadReportFromGRNPage(page, "test", report);
  EXPECT_EQ(report.RC.AsInt, 0);
  EXPECT_EQ(report.ID, 90615093);
  // With no S before the incident number and no unit codes after "==", the zone and the units fall
  // back to CFS.
  EXPECT_EQ(report.ZoneName, "CFS:Bad address data.");
  EXPECT_EQ(report.AttachedORQUnits, "CFS.");
  EXPECT_EQ(report.PCode, 0);
  EXPECT_EQ(report.Council, "");
}

TEST_F(ReportFromPage, SuburbWithoutCouncilAndMixedCaseName) {
  tGRNPageRec page = Parse(
      "*CFSRES INC:S0050 03/10/24 14:05 ASSIST RESIDENT P2 3 LOW RD ECHO RIDGE MAP:ADL 8 F3,==X PZD20_");
  tReportRec report;
  LoadReportFromGRNPage(page, "test", report);
  EXPECT_EQ(report.PCode, 5006);
  EXPECT_EQ(report.Council, "Echo Council");
  EXPECT_EQ(report.ZoneName, "PZD:Bad address data.");

  // The same report object is reused, so the empty council here shows that each load resets the
  // report rather than leaving the previous council in place.
  page.Suburb = "GOLF ISLAND";
  LoadReportFromGRNPage(page, "test", report);
  EXPECT_EQ(report.PCode, 5009);
  EXPECT_EQ(report.Council, "");
}

// Only the case with both street and suburb set gives RC 0; State is always SA, and lat, lng and
// Timestamp are preset to marker values that must come back untouched.
TEST(PageAddress, ToGeometry) {
  struct {
    const char *Street;
    const char *Suburb;
    int32_t RC;
  } cases[] = {{"12 MAIN ST", "ALPHAVILLE", 0}, {"", "ALPHAVILLE", -51}, {"12 MAIN ST", "", -51}, {"", "", -51}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.Street) + "/" + c.Suburb);
    tGRNPageRec page;
    page.Street = c.Street;
    page.Suburb = c.Suburb;
    tGeometry g;
    g.lat = 1.5;
    g.lng = 2.5;
    g.Timestamp = 3.5;
    GRNPageAddrToGeometryAddr(page, "test", g);
    EXPECT_EQ(g.State, "SA");
    EXPECT_EQ(g.Street, c.Street);
    EXPECT_EQ(g.Suburb, c.Suburb);
    EXPECT_EQ(g.RC, c.RC);
    EXPECT_EQ(g.lat, 1.5);
    EXPECT_EQ(g.lng, 2.5);
    EXPECT_EQ(g.Timestamp, 3.5);
  }
}

}  // namespace
