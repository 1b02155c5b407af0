/*
 * Builds a report from a paging page. It looks up the page's unit, copies the page address into a
 * geometry, clears the report and parses the page text into it, then posts a syslog note that the
 * address has no position. Postcode and council come from the suburb list, and the page's unit is
 * recorded as the attached unit.
 */
#include "tasklib/reportfrompage.h"

#include "tasklib/parser.h"
#include "tasklib/reflists.h"
#include "tasklib/resultcodes.h"

namespace vqx {

namespace {
constexpr int32_t kBadPositionSyslogID = 71254;
}  // namespace

void GRNPageAddrToGeometryAddr(const tGRNPageRec &Page, const std::string &sCallingFunction,
                               tGeometry &Geometry) {
  tRoutine R("ORQLib.GRNPageAddrToGeometryAddr", true);
  try {
    Geometry.State = "SA";
    Geometry.Street = Page.Street;
    Geometry.Suburb = Page.Suburb;
    // 0 only when both the street and the suburb are present; otherwise -51.
    Geometry.RC = (!Page.Street.empty() && !Page.Suburb.empty()) ? 0 : -51;
  } catch (const std::exception &e) {
    R.Report(e, sCallingFunction);
  }
}

void LoadReportFromGRNPage(const tGRNPageRec &Page, const std::string &sCallingFunction,
                           tReportRec &Report) {
  tRoutine R("ORQLib.LoadReportFromGRNPage", true);
  try {
    tORQUnitRec unit;
    LoadORQUnitFromArray(Page.ORQUnit, unit);
    R.Step(200);
    tGeometry taskGeometry;
    GRNPageAddrToGeometryAddr(Page, R.TraceText(), taskGeometry);
    R.Step(300);
    NullReport(Report);
    Report.ID = Page.ID;
    R.Step(400);
    // Parsing runs on the cleared report, so fields the parser does not set keep their cleared
    // values.
    ParseRawTextToReport(Page.RawText, R.TraceText(), Report);
    R.Step(500);
    // No source gives a page address a position, so no zone can be worked out from it.
    Report.ZoneName = Page.ORQUnit + ":Bad address data.";
    tSyslogRec sys;
    sys.ID = kBadPositionSyslogID;
    sys.Function = R.Name();
    sys.Message = R.TraceText() + " Bad lat/lng. TaskGeometry.lat=" + FloatToStr(taskGeometry.lat) +
                  "  TaskGeometry.lng=" + FloatToStr(taskGeometry.lng);
    PostSyslogMsg(sys);
    R.Step(600);
    tSuburbRec suburb;
    // On a miss, PCode is 0 and Council is the record's default.
    SuburbToSuburbRec(Page.Suburb, suburb);
    Report.PCode = suburb.PCode;
    Report.Council = suburb.Council;
    R.Step(700);
    // Ends in ".", the same list form CrewIDsToInitials produces.
    Report.AttachedORQUnits = Page.ORQUnit + ".";
    R.Step(800);
    // Reassigned after parsing, so the page's ID wins over anything the parser wrote.
    Report.ID = Page.ID;
    Report.MFSAcknowledged = false;
    Report.MFSCleared = false;
    SetRC(Report.RC, 0);
  } catch (const std::exception &e) {
    SetRC(Report.RC, -99);
    R.Report(e, sCallingFunction);
  }
}

}  // namespace vqx
