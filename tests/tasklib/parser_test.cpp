/*
 * Runs pages through the page parser on ParserGround's fixture lists and fixed clock, and checks
 * every field each parse must give. A table of pages, each with the build it is read in and the
 * test-page draws it needs, goes through ParseRawTextToTask and TaskFileName. The same table is
 * used a second time to show that a reused task ends exactly as a fresh one. Other tests cover the
 * service build's trace file and syslog lines, the tool build's silence, the fields a failed or
 * repeated parse leaves alone, report items read on their own, the unit-code rule, the task id
 * rule and the test-page filler.
 */
#include "tasklib/parser.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <set>
#include <tuple>

#include "parser_ground.h"
#include "tasklib/resultcodes.h"
#include "tasklib/taskfilename.h"

using namespace vqx;

namespace {

using parsertest::FilesStartingWith;
using parsertest::ParserGround;

// The report items a page leaves in its task (defaults: what a report without them holds).
struct tReportItems {
  // Called units as a comma list closed by a full stop, such as "QHB,PZD.", placed after any
  // [AttachedORQUnits=] item. When no unit is called it holds the page's unit as a bare code with
  // no full stop, such as "CFS" or "OOA".
  std::string AttachedORQUnits{};
  // Read from [AirPressure=] in the service build only; the tool build leaves it 0.
  int32_t AirPressure = 0;
  std::string Council{};
  std::string DutyOfficerInitials{};
  // Read from [LAT=]. Text that is not a number leaves 0.
  double GeometryLat = 0;
  double GeometryLng = 0;
  // Set by [MFSCleared=T]. "True" leaves it false, as the not-a-number case shows.
  bool MFSCleared = false;
  int32_t PCode = 0;
  double Temp = 0;
  std::string WindDirection{};
  double WindSpeed = 0;
  std::string WeatherDesc{};
  // Read from [WeatherLocation=] in the service build only.
  std::string WeatherLocation{};
  std::string ZoneName{};
};

// One page and everything its parse must give. Fields left out expect the reset value.
struct tPageCase {
  // Used as the SCOPED_TRACE label, so a failure names its case.
  std::string Name{};
  std::string Text{};
  // A negative code means the parse stopped. The task then keeps its caller's id and report, and
  // the fields after the failing step keep their reset values.
  int32_t RC = 0;
  // Computed from the date, the incident number and ORQ. It stays 0 when the parse stops before
  // that step.
  int32_t ID = 0;
  std::string DateTime{};  // "dd/mm/yyyy hh:nn"; empty for none
  int32_t MFSIncNo = 0;
  int32_t CapCode = 0;
  // Comes from the earliest " P0 "-" P3 " marker, or 1 with "ALARM LEVEL: 1". It stays 0 when
  // neither stands on the page.
  int32_t Priority = 0;
  // Set for pages with INC:S. Before 2013-10-04, a called unit also sets it.
  bool ORQ = false;
  std::string ORQUnit{};
  // The text after MAP: up to the comma. It is "NA" when the suburb is followed by two commas and
  // "?" when longer than 15 characters.
  std::string MapRef{};
  std::string Description{};
  std::string TaskType{};
  std::string Suburb{};
  std::string Street{};
  std::optional<std::string> RawText{};  // unset: the text as given
  std::string FileName{};                // TaskFileName(task, "TXT", without zone)
  tReportItems Report{};
  std::string UnknownSuburbFile{};  // the "U!" file the page leaves, if any
  // The build the case is parsed in. The table test sets it before each parse.
  tORQLibBuild Build = tORQLibBuild::Service;
  // Handed to the test-page filler before the parse. Left() must be 0 afterwards, so a test page
  // has to list exactly the four draws it uses.
  std::vector<int32_t> Draws{};
};

// A page of the organisation's most common form; tail follows the map reference.
std::string OrgPage(const std::string &sIncident, const std::string &sTail = ",==LIMB QHB20_") {
  // The incident text and the tail are pasted in raw, so callers can pass "12,345", "ABC" or a
  // number too large for an id.
  return "*CFSRES INC:S" + sIncident + " 03/10/24 14:05 TREE DOWN P2 12 MAIN ST ALPHAVILLE MAP:ADL 45 B6" +
         sTail;
}

// What OrgPage gives when it parses.
tPageCase OrgResult(std::string sName, std::string sText, int32_t iInc, int32_t iID) {
  // Reset values elsewhere. A case built from this changes only the fields its page alters.
  tPageCase c;
  c.Name = std::move(sName);
  c.Text = std::move(sText);
  c.ID = iID;
  c.DateTime = "03/10/2024 14:05";
  c.MFSIncNo = iInc;
  c.Priority = 2;
  c.ORQ = true;
  c.ORQUnit = "QHB";
  c.MapRef = "ADL 45 B6";
  c.Description = "==LIMB QHB20_";
  c.TaskType = "TREE DOWN";
  c.Suburb = "ALPHAVILLE";
  c.Street = "12 MAIN ST";
  // IntToStrDigits pads to four digits, so 42 gives "S0042". Organisation pages use S; the other
  // pages in the table use C.
  c.FileName = "TASK-20241003-S" + IntToStrDigits(iInc, 4) + ".TXT";
  // One called unit gives its code followed by a full stop.
  c.Report.AttachedORQUnits = "QHB.";
  return c;
}

// Builds the table afresh on each call, so the two tests that read it get independent copies.
std::vector<tPageCase> PageCases() {
  std::vector<tPageCase> v;

  // --- Pages of the organisation and the parts of a page
  v.push_back({.Name = "organisation page",
               .Text = "*CFSRES INC:S0042 03/10/24 14:05 TREE DOWN P2 12 MAIN ST ALPHAVILLE MAP:ADL 45 "
                       "B6,==TREE ACROSS ROAD CALLER: JOHN 0400: QHB20_ [CapCode=1234567]",
               .ID = 90610042, .DateTime = "03/10/2024 14:05", .MFSIncNo = 42, .CapCode = 1234567,
               .Priority = 2, .ORQ = true, .ORQUnit = "QHB", .MapRef = "ADL 45 B6",
               .Description = "==TREE ACROSS ROAD CALLER: JOHN 0400", .TaskType = "TREE DOWN",
               .Suburb = "ALPHAVILLE", .Street = "12 MAIN ST", .FileName = "TASK-20241003-S0042.TXT",
               .Report = {.AttachedORQUnits = "QHB."}});
  // On the page PZD23 comes before QHB20_, but the fixture lists QHB first. So QHB names the page,
  // and the attached list follows list order: "QHB,PZD.".
  v.push_back({.Name = "two units: the first in the list names the page, both are attached",
               .Text = "*CFSRES INC:S0043 03/10/24 14:05 FLOODING SALVAGE P3 7 HILL RD BRAVO PARK "
                       "MAP:ADL 12 C4,==WATER IN SHED PZD23 QHB20_",
               .ID = 90610043, .DateTime = "03/10/2024 14:05", .MFSIncNo = 43, .Priority = 3,
               .ORQ = true, .ORQUnit = "QHB", .MapRef = "ADL 12 C4",
               .Description = "==WATER IN SHED PZD23 QHB20_", .TaskType = "FLOODING SALVAGE",
               .Suburb = "BRAVO PARK", .Street = "7 HILL RD", .FileName = "TASK-20241003-S0043.TXT",
               .Report = {.AttachedORQUnits = "QHB,PZD."}});
  // Two commas after the suburb give MapRef "NA". The description loses everything from ": CALLER"
  // on, the unit code included, yet KVT is still found as the page's unit.
  v.push_back({.Name = "suburb followed by two commas, no map reference",
               .Text = "*CFSRES INC:S0044 03/10/24 14:05 SEVERE WEATHER P2 9 BAY RD,CHARLIE BAY,,==ROOF "
                       "LEAKING: CALLER ON SITE KVT20_",
               .ID = 90610044, .DateTime = "03/10/2024 14:05", .MFSIncNo = 44, .Priority = 2,
               .ORQ = true, .ORQUnit = "KVT", .MapRef = "NA", .Description = "==ROOF LEAKING",
               .TaskType = "SEVERE WEATHER", .Suburb = "CHARLIE BAY", .Street = "9 BAY RD",
               .FileName = "TASK-20241003-S0044.TXT", .Report = {.AttachedORQUnits = "KVT."}});
  // Incidents 45, 46 and 48 leave 47 to the colon form below, so every id and file name stays
  // unique. Each name takes the first four characters of its form, so the trace labels differ.
  for (const auto &[sForm, iInc] : std::vector<std::pair<std::string, int>>{
           {",MAP:ADL 3 D1,==BRANCH ON ROOF YBR20_", 45},
           {"MAP:ADL 3 D1,==BRANCH ON ROOF YBR20_", 46},
           {" ,MAP:ADL 3 D1,==BRANCH ON ROOF YBR20_", 48}}) {
    v.push_back({.Name = "suburb form FOXTON" + sForm.substr(0, 4),
                 .Text = "*CFSRES INC:S00" + std::to_string(iInc) +
                         " 03/10/24 14:05 TREE DOWN P2 1 RIVER RD FOXTON" + sForm,
                 .ID = 90610000 + iInc, .DateTime = "03/10/2024 14:05", .MFSIncNo = iInc,
                 .Priority = 2, .ORQ = true, .ORQUnit = "YBR", .MapRef = "ADL 3 D1",
                 .Description = "==BRANCH ON ROOF YBR20_", .TaskType = "TREE DOWN",
                 .Suburb = "FOXTON", .Street = "1 RIVER RD",
                 .FileName = "TASK-20241003-S00" + std::to_string(iInc) + ".TXT",
                 .Report = {.AttachedORQUnits = "YBR."}});
  }
  // "FOXTON: " still finds the suburb. No MAP: follows, so MapRef and Description keep their reset
  // values.
  v.push_back({.Name = "suburb form with a colon and a blank",
               .Text = "*CFSRES INC:S0047 03/10/24 14:05 TREE DOWN P2 1 RIVER RD FOXTON: BRANCH ON ROOF "
                       "YBR20_",
               .ID = 90610047, .DateTime = "03/10/2024 14:05", .MFSIncNo = 47, .Priority = 2,
               .ORQ = true, .ORQUnit = "YBR", .TaskType = "TREE DOWN", .Suburb = "FOXTON",
               .Street = "1 RIVER RD", .FileName = "TASK-20241003-S0047.TXT",
               .Report = {.AttachedORQUnits = "YBR."}});
  // The street must end before the full two-word name, which shows the longer list name was
  // chosen.
  v.push_back({.Name = "a suburb whose name begins another one is not taken for it",
               .Text = "*CFSRES INC:S0049 03/10/24 14:05 BUILDING DAMAGE P3 4 HIGH ST DELTA HEIGHTS "
                       "MAP:ADL 7 E2,==WALL CRACKED QHB20_",
               .ID = 90610049, .DateTime = "03/10/2024 14:05", .MFSIncNo = 49, .Priority = 3,
               .ORQ = true, .ORQUnit = "QHB", .MapRef = "ADL 7 E2",
               .Description = "==WALL CRACKED QHB20_", .TaskType = "BUILDING DAMAGE",
               .Suburb = "DELTA HEIGHTS", .Street = "4 HIGH ST", .FileName = "TASK-20241003-S0049.TXT",
               .Report = {.AttachedORQUnits = "QHB."}});
  // Matching ignores case, but the list's own spelling is what the page gets.
  v.push_back({.Name = "suburb stored in mixed case keeps its spelling",
               .Text = "*CFSRES INC:S0050 03/10/24 14:05 ASSIST RESIDENT P2 3 LOW RD ECHO RIDGE MAP:ADL "
                       "8 F3,==ELDERLY PERSON PZD20_",
               .ID = 90610050, .DateTime = "03/10/2024 14:05", .MFSIncNo = 50, .Priority = 2,
               .ORQ = true, .ORQUnit = "PZD", .MapRef = "ADL 8 F3",
               .Description = "==ELDERLY PERSON PZD20_", .TaskType = "ASSIST RESIDENT",
               .Suburb = "Echo Ridge", .Street = "3 LOW RD", .FileName = "TASK-20241003-S0050.TXT",
               .Report = {.AttachedORQUnits = "PZD."}});
  // LIGHTHOUSE is skipped only while looking for the suburb, so "CAPE" matches. The street then
  // runs on to the map reference's end. RawText is trimmed of its trailing blank, and YBR29 at the
  // very end of the text still counts as a call.
  v.push_back({.Name = "LIGHTHOUSE is left out of the suburb search only; unit code at the very end",
               .Text = "*CFSRES INC:S0051 03/10/24 14:05 RESCUE GENERAL P1 CAPE LIGHTHOUSE MAP:ADL 9 "
                       "C3,==PERSON FALLEN YBR29 ",
               .ID = 90610051, .DateTime = "03/10/2024 14:05", .MFSIncNo = 51, .Priority = 1,
               .ORQ = true, .ORQUnit = "YBR", .MapRef = "ADL 9 C3",
               .Description = "==PERSON FALLEN YBR29", .TaskType = "RESCUE GENERAL", .Suburb = "CAPE",
               .Street = "CAPE LIGHTHOUSE MAP:ADL 9 C3",
               .RawText = "*CFSRES INC:S0051 03/10/24 14:05 RESCUE GENERAL P1 CAPE LIGHTHOUSE MAP:ADL 9 "
                          "C3,==PERSON FALLEN YBR29",
               .FileName = "TASK-20241003-S0051.TXT", .Report = {.AttachedORQUnits = "YBR."}});

  // --- Priorities
  v.push_back({.Name = "the earliest priority marker wins; a task type after it is not seen",
               .Text = "*CFSRES INC:0060 03/10/24 14:05 P2 TREE DOWN P1 5 OAK ST ALPHAVILLE MAP:ADL 1 "
                       "A1,==BRANCH QHB20_",
               .ID = 90615060, .DateTime = "03/10/2024 14:05", .MFSIncNo = 60, .Priority = 2,
               .ORQ = false, .ORQUnit = "QHB", .MapRef = "ADL 1 A1", .Description = "==BRANCH QHB20_",
               .Suburb = "ALPHAVILLE", .Street = "TREE DOWN P1 5 OAK ST",
               .FileName = "TASK-20241003-C0060.TXT", .Report = {.AttachedORQUnits = "QHB."}});
  // The alarm text sets priority 1 even though P2 stands first. The street search then looks for "
  // P1 ", which this page lacks, so Street stays empty. No unit is called and there is no S after
  // INC:, so the page keeps the default unit and ORQ is false.
  v.push_back({.Name = "ALARM LEVEL: 1 overrides; the street then searches P1",
               .Text = "*CFSRES INC:0061 03/10/24 14:05 BUILDING DAMAGE ALARM LEVEL: 1 P2 8 ELM ST "
                       "ALPHAVILLE MAP:ADL 2 B2,==SMOKE SEEN",
               .ID = 90615061, .DateTime = "03/10/2024 14:05", .MFSIncNo = 61, .Priority = 1,
               .ORQUnit = "CFS", .MapRef = "ADL 2 B2", .Description = "==SMOKE SEEN",
               .TaskType = "BUILDING DAMAGE", .Suburb = "ALPHAVILLE",
               .FileName = "TASK-20241003-C0061.TXT", .Report = {.AttachedORQUnits = "CFS"}});
  // The priority place moves on to the alarm text, which stands after TREE DOWN, so the task type
  // is still found. The street is empty because no " P1 " stands on the page.
  v.push_back({.Name = "ALARM LEVEL: 1 after the P marker moves the priority position on to it",
               .Text = "*CFSRES INC:S0064 03/10/24 14:05 P2 TREE DOWN ALARM LEVEL: 1 12 MAIN ST "
                       "ALPHAVILLE MAP:ADL 45 B6,==LIMB QHB20_",
               .ID = 90610064, .DateTime = "03/10/2024 14:05", .MFSIncNo = 64, .Priority = 1,
               .ORQ = true, .ORQUnit = "QHB", .MapRef = "ADL 45 B6", .Description = "==LIMB QHB20_",
               .TaskType = "TREE DOWN", .Suburb = "ALPHAVILLE", .FileName = "TASK-20241003-S0064.TXT",
               .Report = {.AttachedORQUnits = "QHB."}});
  // P0 is found like the other markers. It gives priority 0 and starts the street after it.
  v.push_back({.Name = "P0 gives priority 0 and the street after it",
               .Text = "*CFSRES INC:0062 03/10/24 14:05 FLOODING SALVAGE P0 2 PINE ST BRAVO PARK MAP:ADL "
                       "5 C5,==WATER",
               .ID = 90615062, .DateTime = "03/10/2024 14:05", .MFSIncNo = 62, .Priority = 0,
               .ORQUnit = "CFS", .MapRef = "ADL 5 C5", .Description = "==WATER",
               .TaskType = "FLOODING SALVAGE", .Suburb = "BRAVO PARK", .Street = "2 PINE ST",
               .FileName = "TASK-20241003-C0062.TXT", .Report = {.AttachedORQUnits = "CFS"}});
  // With no marker the priority place stays at 999, so a task type must start before it. The 1000
  // Z's push TREE DOWN past that place, and Priority stays 0.
  v.push_back({.Name = "no priority marker: a task type from position 999 on is not seen",
               .Text = "*CFSRES INC:0063 03/10/24 14:05 3 ASH ST FOXTON MAP:ADL 6 D6, " +
                       std::string(1000, 'Z') + " TREE DOWN",
               .ID = 90615063, .DateTime = "03/10/2024 14:05", .MFSIncNo = 63, .ORQUnit = "CFS",
               .MapRef = "ADL 6 D6", .Suburb = "FOXTON", .FileName = "TASK-20241003-C0063.TXT",
               .Report = {.AttachedORQUnits = "CFS"}});

  // --- Incident numbers
  {
    // The comma is dropped from the incident number, so "12,345" reads 12345 and the id is
    // 90610000 + 12345 = 90622345.
    tPageCase c = OrgResult("incident number with a comma and five digits", OrgPage("12,345"),
                            12345, 90622345);
    v.push_back(c);
  }
  // Letters give MFSIncNo -1 and code -14. ORQ and ORQUnit are already set by then, but priority,
  // suburb and the rest keep reset values, which shows the order of the steps. The file name still
  // uses the padded -1: "S-0001".
  v.push_back({.Name = "incident number of letters",
               .Text = OrgPage("ABC"), .RC = -14, .DateTime = "03/10/2024 14:05", .MFSIncNo = -1,
               .ORQ = true, .ORQUnit = "QHB", .FileName = "TASK-20241003-S-0001.TXT"});
  // Without "INC:" the parse stops with -13. The unit has been found, but ORQ stays false because
  // there is no INC:S.
  v.push_back({.Name = "no incident number",
               .Text = "*CFSRES 03/10/24 14:05 TREE DOWN P2 12 MAIN ST ALPHAVILLE MAP:ADL 45 B6,==LIMB QHB20_",
               .RC = -13, .DateTime = "03/10/2024 14:05", .ORQ = false, .ORQUnit = "QHB"});

  // --- The date window
  {
    // The date is found by its slash. Positions count from 1, and "*CFSRES " is 8 characters, so
    // the slash after "03" stands at 11, the lowest place accepted. The incident number may come
    // after the date.
    tPageCase c = OrgResult("date slash at position 11",
                            "*CFSRES 03/10/24 14:05 INC:S0070 TREE DOWN P2 12 MAIN ST ALPHAVILLE "
                            "MAP:ADL 45 B6,==LIMB QHB20_",
                            70, 90610070);
    v.push_back(c);
  }
  // One place earlier, at 10, the slash lies outside the window. The page stops with -37 and every
  // field keeps its reset value.
  v.push_back({.Name = "date slash at position 10",
               .Text = "*CFSRES03/10/24 14:05 INC:S0071 TREE DOWN P2 12 MAIN ST ALPHAVILLE MAP:ADL 45 "
                       "B6,==LIMB QHB20_",
               .RC = -37});
  {
    // 18 characters of prefix, 47 Y's and a blank put the slash at 69, the highest place accepted.
    const std::string sPage = "*CFSRES INC:S0072 " + std::string(47, 'Y') +
                              " 03/10/24 14:05 TREE DOWN P2 12 MAIN ST ALPHAVILLE MAP:ADL 45 B6,==LIMB QHB20_";
    v.push_back(OrgResult("date slash at position 69", sPage, 72, 90610072));
  }
  // One more Y moves the slash to 70, outside the window.
  v.push_back({.Name = "date slash at position 70",
               .Text = "*CFSRES INC:S0072 " + std::string(48, 'Y') +
                       " 03/10/24 14:05 TREE DOWN P2 12 MAIN ST ALPHAVILLE MAP:ADL 45 B6,==LIMB QHB20_",
               .RC = -37});
  // "31/02/24" has the right shape but names no real day, so the date is rejected.
  v.push_back({.Name = "a date that does not exist",
               .Text = "*CFSRES INC:S0073 31/02/24 14:05 TREE DOWN P2 12 MAIN ST ALPHAVILLE MAP:ADL 45 "
                       "B6,==LIMB QHB20_",
               .RC = -37});

  // --- The organisation flag around 2013-10-03
  auto oldPage = [](const std::string &sInc, const std::string &sDate, const std::string &sUnit) {
    // sUnit follows "==LIMB" directly, so an empty one gives a page that calls no unit.
    return "*CFSRES INC:" + sInc + " " + sDate +
           " TREE DOWN P2 12 MAIN ST ALPHAVILLE MAP:ADL 45 B6,==LIMB" + sUnit;
  };
  // The description keeps the unit text only when a unit is called. The default unit's report
  // holds the bare code without a full stop.
  auto oldResult = [](std::string sName, std::string sText, int iInc, int iID, std::string sDate,
                      bool bORQ, std::string sUnit, std::string sFile) {
    return tPageCase{.Name = std::move(sName), .Text = std::move(sText), .ID = iID,
                     .DateTime = std::move(sDate), .MFSIncNo = iInc, .Priority = 2, .ORQ = bORQ,
                     .ORQUnit = sUnit, .MapRef = "ADL 45 B6",
                     .Description = sUnit == "CFS" ? "==LIMB" : "==LIMB QHB20_",
                     .TaskType = "TREE DOWN", .Suburb = "ALPHAVILLE", .Street = "12 MAIN ST",
                     .FileName = std::move(sFile),
                     .Report = {.AttachedORQUnits = sUnit == "CFS" ? "CFS" : sUnit + "."}};
  };
  // INC: without S, yet on 2013-10-02 a called unit still makes ORQ true. Id: (13*366 + 275)*10000
  // + 80 = 50330080.
  v.push_back(oldResult("before 2013-10-03 a unit makes an organisation page",
                        oldPage("0080", "02/10/13 10:00", " QHB20_"), 80, 50330080,
                        "02/10/2013 10:00", true, "QHB", "TASK-20131002-S0080.TXT"));
  // The last day the old rule holds.
  v.push_back(oldResult("on 2013-10-03 a unit still makes an organisation page",
                        oldPage("0081", "03/10/13 10:00", " QHB20_"), 81, 50340081,
                        "03/10/2013 10:00", true, "QHB", "TASK-20131003-S0081.TXT"));
  // ORQ is now false, so 5000 is added: (13*366 + 277)*10000 + 5000 + 82 = 50355082, and the file
  // name takes C.
  v.push_back(oldResult("from 2013-10-04 a unit needs INC:S",
                        oldPage("0082", "04/10/13 00:00", " QHB20_"), 82, 50355082,
                        "04/10/2013 00:00", false, "QHB", "TASK-20131004-C0082.TXT"));
  // Even before the change, a page without a called unit is not an organisation page.
  v.push_back(oldResult("before 2013-10-03 a page without a unit is no organisation page",
                        oldPage("0083", "02/10/13 10:00", ""), 83, 50335083, "02/10/2013 10:00",
                        false, "CFS", "TASK-20131002-C0083.TXT"));

  // --- Out of area, unknown suburbs, boat ramps
  {
    // ":ORQOOA" with no unit called makes ORQUnit OOA. The marker is cut from the description, and
    // the report holds OOA with no full stop. ORQ stays true because of INC:S.
    tPageCase c = OrgResult("out-of-area page", OrgPage("0090", ",==LIMB :ORQOOA"), 90, 90610090);
    c.ORQUnit = "OOA";
    c.Description = "==LIMB";
    c.Report.AttachedORQUnits = "OOA";
    v.push_back(c);
  }
  {
    // After a plain blank the marker still sets OOA, but it stays in the description.
    tPageCase c = OrgResult("out-of-area page, marker after a blank", OrgPage("0094", ",==LIMB ORQOOA"), 94,
                            90610094);
    c.ORQUnit = "OOA";
    c.Description = "==LIMB ORQOOA";
    c.Report.AttachedORQUnits = "OOA";
    v.push_back(c);
  }
  // QHB20_ wins over ":ORQOOA". The marker is still cut from the description.
  v.push_back({.Name = "a called unit is never out of area",
               .Text = "*CFSRES INC:0095 03/10/24 14:05 TREE DOWN P2 12 MAIN ST ALPHAVILLE MAP:ADL 45 "
                       "B6,==LIMB QHB20_ :ORQOOA",
               .ID = 90615095, .DateTime = "03/10/2024 14:05", .MFSIncNo = 95, .Priority = 2,
               .ORQ = false, .ORQUnit = "QHB", .MapRef = "ADL 45 B6", .Description = "==LIMB QHB20_",
               .TaskType = "TREE DOWN", .Suburb = "ALPHAVILLE", .Street = "12 MAIN ST",
               .FileName = "TASK-20241003-C0095.TXT", .Report = {.AttachedORQUnits = "QHB."}});
  // An unknown suburb stops an organisation page with -16. The page leaves a U! file named after
  // the clock's date and the padded incident number. ID stays 0, but the task file name still
  // comes from the incident.
  v.push_back({.Name = "unknown suburb on a page of the organisation",
               .Text = "*CFSRES INC:S0091 03/10/24 14:05 TREE DOWN P2 5 NOWHERE RD ZULU MAP:ADL 1 "
                       "A1,==LIMB QHB20_",
               .RC = -16, .DateTime = "03/10/2024 14:05", .MFSIncNo = 91, .Priority = 2, .ORQ = true,
               .ORQUnit = "QHB", .MapRef = "ADL 1 A1", .Description = "==LIMB QHB20_",
               .TaskType = "TREE DOWN", .FileName = "TASK-20241003-S0091.TXT",
               .UnknownSuburbFile = "U!20241003-INC0091.TXT"});
  // On a page without INC:S an unknown suburb is not a failure. The street takes everything up to
  // MAP, and no U! file is written.
  v.push_back({.Name = "unknown suburb on a page of the other fire service",
               .Text = "*CFSRES INC:0092 03/10/24 14:05 TREE DOWN P2 5 NOWHERE RD ZULU MAP:ADL 1 A1,==LIMB",
               .ID = 90615092, .DateTime = "03/10/2024 14:05", .MFSIncNo = 92, .Priority = 2,
               .ORQUnit = "CFS", .MapRef = "ADL 1 A1", .Description = "==LIMB",
               .TaskType = "TREE DOWN", .Street = "5 NOWHERE RD ZULU",
               .FileName = "TASK-20241003-C0092.TXT", .Report = {.AttachedORQUnits = "CFS"}});
  // With no known suburb and no MAP:, the page gets no street and no map reference, yet it still
  // parses.
  v.push_back({.Name = "boat ramp without a known suburb has no street",
               .Text = "*CFSRES INC:0093 03/10/24 14:05 RESCUE GENERAL P1 NORTH BOAT RAMP HAVEN,==PERSON "
                       "IN WATER",
               .ID = 90615093, .DateTime = "03/10/2024 14:05", .MFSIncNo = 93, .Priority = 1,
               .ORQUnit = "CFS", .Description = "==PERSON IN WATER", .TaskType = "RESCUE GENERAL",
               .FileName = "TASK-20241003-C0093.TXT", .Report = {.AttachedORQUnits = "CFS"}});

  // --- Feed and decoder wrappers
  {
    // The result marker, colour codes, time stamp, back-ticks and quotes are all stripped, so
    // RawText holds the bare page.
    tPageCase c = OrgResult("feed line with result marker, colour codes, back-ticks and quotes",
                            "`[RC=0][RESULT=OK]~[0;97m2024-10-03 14:05:01 ~[0;92m\"" + OrgPage("0100") +
                                "\"`",
                            100, 90610100);
    c.RawText = OrgPage("0100");
    v.push_back(c);
  }
  {
    // Only the text between <MSG> and </MSG> is kept, which drops the CAPCODE tag before it.
    tPageCase c = OrgResult("decoder message", "<CAPCODE=1234567/><MSG>" + OrgPage("0101") + "</MSG></PAGE>",
                            101, 90610101);
    c.RawText = OrgPage("0101");
    v.push_back(c);
  }
  // Without </MSG> nothing usable is left. The parse ends with -37 and RawText is empty.
  v.push_back({.Name = "decoder message without its end tag", .Text = "<MSG>" + OrgPage("0102"),
               .RC = -37, .RawText = ""});
  {
    // Only the part up to the message cell is stripped. The closing tags stay at the end of
    // RawText and of the description.
    tPageCase c = OrgResult("web table cell",
                            "<tr><td class=time>14:05</td><td class=message>" + OrgPage("0103") +
                                "</td></tr>",
                            103, 90610103);
    c.RawText = OrgPage("0103") + "</td></tr>";
    c.Description = "==LIMB QHB20_</td></tr>";
    v.push_back(c);
  }
  {
    // The "<...>" tag is removed from the front like the other wrappers.
    tPageCase c = OrgResult("ellipsis tag", "<...>" + OrgPage("0104"), 104, 90610104);
    c.RawText = OrgPage("0104");
    v.push_back(c);
  }
  // Only wrappers and blanks, so the parse stops with -18 before RawText is taken.
  v.push_back({.Name = "nothing left after the wrappers", .Text = "  [RC=0][RESULT=OK] ~[0;92m",
               .RC = -18, .RawText = ""});

  // --- HTML entities
  {
    // A page that begins with "&lt;" has its entities decoded everywhere: "&amp;" in the street,
    // "&lt;" and "&gt;" in the description. RawText still holds the text as given.
    const std::string sPage = "&lt;b&gt;*CFSRES INC:S0110 03/10/24 14:05 TREE DOWN P2 12 MAIN ST &amp; HIGH "
                              "ST ALPHAVILLE MAP:ADL 45 B6,==LIMB &lt;LARGE&gt; QHB20_";
    tPageCase c = OrgResult("entities of a page that begins with &lt;", sPage, 110, 90610110);
    c.Street = "12 MAIN ST & HIGH ST";
    c.Description = "==LIMB <LARGE> QHB20_";
    v.push_back(c);
  }
  {
    // Otherwise only " &amp; " between blanks is decoded. The street gets "&", while "&lt;" and
    // "&gt;" stay in the description.
    const std::string sPage = "*CFSRES INC:S0111 03/10/24 14:05 TREE DOWN P2 12 MAIN ST &amp; HIGH ST "
                              "ALPHAVILLE MAP:ADL 45 B6,==LIMB &lt;LARGE&gt; QHB20_";
    tPageCase c = OrgResult("only &amp; between blanks elsewhere", sPage, 111, 90610111);
    c.Street = "12 MAIN ST & HIGH ST";
    c.Description = "==LIMB &lt;LARGE&gt; QHB20_";
    v.push_back(c);
  }

  // --- Information lines
  v.push_back({.Name = "information line", .Text = "*CFSRES INFO: FEED RESTARTED 03/10/24 14:05",
               .RC = -19});

  // --- Test pages (the clock says 03/10/2024 15:30:45)
  {
    // ^DATE^ and ^TIME^ take the fixed clock, so 15:30 and not a page time. "TEST PAGE " becomes
    // the usual header in RawText. The four zero draws are still used up, though no draw
    // placeholder stands here.
    tPageCase c = OrgResult(
        "test page with date and time placeholders",
        "TEST PAGE INC:S9001 ^DATE^ ^TIME^ TREE DOWN P2 12 MAIN ST ALPHAVILLE MAP:ADL 45 B6,==TEST QHB20_",
        9001, 90619001);
    c.DateTime = "03/10/2024 15:30";
    c.Description = "==TEST QHB20_";
    c.RawText = "*CFSRES INC:S9001 03/10/24 15:30 TREE DOWN P2 12 MAIN ST ALPHAVILLE MAP:ADL 45 B6,==TEST QHB20_";
    c.Draws = {0, 0, 0, 0};
    v.push_back(c);
  }
  // As the filler table below shows, draw 75 gives TREE DOWN at P1 with its comment, 3 gives QHB
  // and 42 gives incident 9042, so the id is 90619042. The report is read from the unfilled text,
  // which calls no unit, so it holds "QHB" without a full stop.
  v.push_back({.Name = "test page filled from draws; the report reads the unfilled text",
               .Text = "test page ^DIN^ ^DATE_TIME^ ^TASK^ ^PRTY^ 1 TEST ST ALPHAVILLE MAP:ADL 1 "
                       "A1,==^COMMENT^ ^UNIT^20_",
               .ID = 90619042, .DateTime = "03/10/2024 15:30", .MFSIncNo = 9042, .Priority = 1,
               .ORQ = true, .ORQUnit = "QHB", .MapRef = "ADL 1 A1",
               .Description = "==BLOCKING BOTH LANES QHB20_", .TaskType = "TREE DOWN",
               .Suburb = "ALPHAVILLE", .Street = "1 TEST ST",
               .RawText = "*CFSRES INC:S9042 03/10/24 15:30 TREE DOWN P1 1 TEST ST ALPHAVILLE MAP:ADL 1 "
                          "A1,==BLOCKING BOTH LANES QHB20_",
               .FileName = "TASK-20241003-S9042.TXT", .Report = {.AttachedORQUnits = "QHB"},
               .Draws = {10, 75, 3, 42}});
  // Draw 35 picks a rescue, whose priority text is a bare "1". With no " P1 " marker, Priority
  // stays 0 and no street is found. Its empty comment leaves "== PZD23 X", which the description
  // gives without the blank.
  v.push_back({.Name = "test page of a rescue: priority text 1, empty comment",
               .Text = "TEST PAGE ^DIN^ ^DATE^ ^TIME^ ^TASK^ ^PRTY^ 2 SEA RD FOXTON MAP:ADL 2 "
                       "B2,==^COMMENT^ ^UNIT^23 X",
               .ID = 90619998, .DateTime = "03/10/2024 15:30", .MFSIncNo = 9998, .Priority = 0,
               .ORQ = true, .ORQUnit = "PZD", .MapRef = "ADL 2 B2", .Description = "==PZD23 X",
               .TaskType = "RESCUE GENERAL", .Suburb = "FOXTON",
               .RawText = "*CFSRES INC:S9998 03/10/24 15:30 RESCUE GENERAL 1 2 SEA RD FOXTON MAP:ADL 2 "
                          "B2,== PZD23 X",
               .FileName = "TASK-20241003-S9998.TXT", .Report = {.AttachedORQUnits = "PZD"},
               .Draws = {95, 35, 1, 998}});

  // --- The tool's build
  {
    // One page read in both builds: a CAPCODE= in the tail, with a bracketed [CapCode=] after it.
    const std::string sPage = OrgPage("0120", ",==TREE ACROSS ROAD QHB20_ CAPCODE=1234567 FOXTON MAP [CapCode=7654321]");
    // The tool reads the cap code after CAPCODE= and drops the text from there on, so the
    // description ends before it.
    tPageCase tool = OrgResult("tool: cap code after CAPCODE=, the text from there on ignored", sPage, 120, 90610120);
    tool.Build = tORQLibBuild::Tool;
    tool.CapCode = 1234567;
    tool.Description = "==TREE ACROSS ROAD QHB20_";
    v.push_back(tool);
    // The service ignores CAPCODE= and reads [CapCode=], keeping the whole tail in the
    // description.
    tPageCase service = OrgResult("service: the same page reads [CapCode=", sPage, 120, 90610120);
    service.CapCode = 7654321;
    service.Description = "==TREE ACROSS ROAD QHB20_ CAPCODE=1234567 FOXTON MAP [CapCode=7654321]";
    v.push_back(service);
  }
  {
    const std::string sPage =
        "*CFSRES INC:0121 03/10/24 14:05 TREE DOWN P2 5 NOWHERE RD ZULU MAP:ADL 1 A1,==LIMB "
        "CAPCODE=1234567 FOXTON MAP";
    // The tool drops the text from CAPCODE= on, so "FOXTON MAP" is never seen. With no suburb, the
    // street runs to MAP.
    v.push_back({.Name = "tool: a suburb after CAPCODE= is not seen", .Text = sPage, .ID = 90615121,
                 .DateTime = "03/10/2024 14:05", .MFSIncNo = 121, .CapCode = 1234567, .Priority = 2,
                 .ORQUnit = "CFS", .MapRef = "ADL 1 A1", .Description = "==LIMB",
                 .TaskType = "TREE DOWN", .Street = "5 NOWHERE RD ZULU",
                 .FileName = "TASK-20241003-C0121.TXT", .Report = {.AttachedORQUnits = "CFS"},
                 .Build = tORQLibBuild::Tool});
    // The service finds "FOXTON MAP" in the tail, so the street runs from the priority marker to
    // that suburb, taking in the first map reference. MapRef still comes from the first MAP:.
    v.push_back({.Name = "service: the same page finds the suburb", .Text = sPage, .ID = 90615121,
                 .DateTime = "03/10/2024 14:05", .MFSIncNo = 121, .Priority = 2, .ORQUnit = "CFS",
                 .MapRef = "ADL 1 A1", .Description = "==LIMB CAPCODE=1234567 FOXTON MAP",
                 .TaskType = "TREE DOWN", .Suburb = "FOXTON", .Street = "5 NOWHERE RD ZULU MAP:ADL 1 A1",
                 .FileName = "TASK-20241003-C0121.TXT", .Report = {.AttachedORQUnits = "CFS"}});
  }

  // --- Report items
  {
    // Bracketed items stand between the map reference and "==". ReAttends and the last item have
    // no field in tReportItems.
    const std::string sPage = OrgPage(
        "0130",
        ",[CapCode=1234567][AttachedORQUnits=KVT,][AirPressure=1013][Council=Alpha Council]"
        "[DutyOfficerInitials=JS][LAT=-34.9285][LNG=138.6007][MFSCleared=T][PCode=5001][Temp=21.5]"
        "[WindDirection=NW][WindSpeed=7][WeatherDesc=Light rain][WeatherLocation=Alpha AWS]"
        "[ZoneName=QHB:N 005Km][ReAttends=2][C30869]==LIMB QHB20_");
    tPageCase service = OrgResult("report items", sPage, 130, 90610130);
    service.CapCode = 1234567;
    // The [AttachedORQUnits=KVT,] item comes first, and the called QHB is appended with its full
    // stop, giving "KVT,QHB.".
    service.Report = {.AttachedORQUnits = "KVT,QHB.", .AirPressure = 1013, .Council = "Alpha Council",
                      .DutyOfficerInitials = "JS", .GeometryLat = -34.9285, .GeometryLng = 138.6007,
                      .MFSCleared = true, .PCode = 5001, .Temp = 21.5, .WindDirection = "NW",
                      .WindSpeed = 7, .WeatherDesc = "Light rain", .WeatherLocation = "Alpha AWS",
                      .ZoneName = "QHB:N 005Km"};
    v.push_back(service);
    // The tool reads neither AirPressure nor WeatherLocation, and it takes a cap code only after
    // CAPCODE=, so it leaves 0.
    tPageCase tool = service;
    tool.Name = "tool: report items without air pressure and weather location; [CapCode= is not CAPCODE=";
    tool.Build = tORQLibBuild::Tool;
    tool.CapCode = 0;
    tool.Report.AirPressure = 0;
    tool.Report.WeatherLocation = "";
    v.push_back(tool);
  }
  {
    // "12X", "abc", "warm" and an empty speed all read as 0. "True" is not "T", so MFSCleared
    // stays false. PZD29_ is attached after QHB in list order.
    tPageCase c = OrgResult(
        "report values that are not numbers read as 0 and the parse goes on",
        OrgPage("0131",
                ",[CapCode=12X][LAT=abc][LNG=138.6][MFSCleared=True][Temp=warm][WindSpeed=][ZoneName=Z1]"
                "==LIMB QHB20_ PZD29_"),
        131, 90610131);
    c.Description = "==LIMB QHB20_ PZD29_";
    c.Report = {.AttachedORQUnits = "QHB,PZD.", .GeometryLng = 138.6, .ZoneName = "Z1"};
    v.push_back(c);
  }

  // --- Map references
  {
    // The reference is cut at its first full stop and not trimmed, so the blank after "MAP:"
    // stays.
    tPageCase c = OrgResult("map reference with a full stop is read up to it, untrimmed",
                            "*CFSRES INC:S0132 03/10/24 14:05 TREE DOWN P2 12 MAIN ST ALPHAVILLE MAP: ADL "
                            "45. B6,==LIMB QHB20_",
                            132, 90610132);
    c.MapRef = " ADL 45";
    v.push_back(c);
  }
  {
    // "ADL 45 B6 GRID 12 NORTH" is 23 characters, more than 15, so MapRef becomes "?".
    tPageCase c = OrgResult("map reference longer than 15 characters",
                            OrgPage("0133", " GRID 12 NORTH,==LIMB QHB20_"), 133, 90610133);
    c.MapRef = "?";
    v.push_back(c);
  }
  return v;
}

// A zero date gives empty text, so cases without DateTime compare equal to "". Other cases are
// compared down to the millisecond.
std::string DateText(TDateTime dt) { return dt == 0 ? "" : FormatDateTime("dd/mm/yyyy hh:nn:ss.zzz", dt); }

// Doubles are compared with EXPECT_DOUBLE_EQ, so values read from text need to match only within a
// few units in the last place.
void ExpectReport(const tReportRec &r, const tReportItems &want) {
  EXPECT_EQ(r.AttachedORQUnits, want.AttachedORQUnits);
  EXPECT_EQ(r.AirPressure, want.AirPressure);
  EXPECT_EQ(r.Council, want.Council);
  EXPECT_EQ(r.DutyOfficerInitials, want.DutyOfficerInitials);
  EXPECT_DOUBLE_EQ(r.GeometryLat, want.GeometryLat);
  EXPECT_DOUBLE_EQ(r.GeometryLng, want.GeometryLng);
  EXPECT_EQ(r.MFSCleared, want.MFSCleared);
  EXPECT_EQ(r.PCode, want.PCode);
  EXPECT_DOUBLE_EQ(r.Temp, want.Temp);
  EXPECT_EQ(r.WindDirection, want.WindDirection);
  EXPECT_DOUBLE_EQ(r.WindSpeed, want.WindSpeed);
  EXPECT_EQ(r.WeatherDesc, want.WeatherDesc);
  EXPECT_EQ(r.WeatherLocation, want.WeatherLocation);
  EXPECT_EQ(r.ZoneName, want.ZoneName);
}

// ParserGround's SetUp runs before every test: a clean program folder, the loaded lists, the fixed
// clock and the service build.
class PageParser : public ParserGround {};

TEST_F(PageParser, FixtureTableOfPages) {
  for (const tPageCase &c : PageCases()) {
    SCOPED_TRACE(c.Name);
    // Emptied before each case, so the U! check sees only the file this case writes.
    parsertest::ClearProgramFolder();
    SetORQLibBuild(c.Build);
    // Installed even when empty, which replaces the previous case's queue. The filler gets 0 once
    // the draws run out.
    Draws.Install(c.Draws);

    tTaskRec task;
    // The task starts from reset values, so a failed case can expect NullTask's id and report.
    NullTask(task);
    ParseRawTextToTask(c.Text, "PageParserTest", task);
    const tGRNPageRec &p = task.GRNPage;

    EXPECT_EQ(p.RC.AsInt, c.RC);
    EXPECT_EQ(p.RC.AsStr, RCtoStr(c.RC));
    EXPECT_EQ(task.RC.AsInt, c.RC);
    EXPECT_EQ(task.RC.AsStr, p.RC.AsStr);
    EXPECT_EQ(p.ID, c.ID);
    // Seconds and milliseconds are compared as well, so a page time must carry zero seconds.
    EXPECT_EQ(DateText(p.DateTime), c.DateTime.empty() ? "" : c.DateTime + ":00.000");
    EXPECT_EQ(p.MFSIncNo, c.MFSIncNo);
    EXPECT_EQ(p.CapCode, c.CapCode);
    EXPECT_EQ(p.Priority, c.Priority);
    EXPECT_EQ(p.ORQ, c.ORQ);
    EXPECT_EQ(p.ORQUnit, c.ORQUnit);
    EXPECT_EQ(p.MapRef, c.MapRef);
    EXPECT_EQ(p.Description, c.Description);
    EXPECT_EQ(p.TaskType, c.TaskType);
    EXPECT_EQ(p.Suburb, c.Suburb);
    EXPECT_EQ(p.Street, c.Street);
    // RawText defaults to the given text, except for -18 pages, which stop before it is taken and
    // keep it empty.
    EXPECT_EQ(p.RawText, c.RawText.value_or(c.RC == -18 ? "" : c.Text));
    // The file name without the zone part.
    EXPECT_EQ(TaskFileName(task, "TXT", false), c.FileName);

    // A page that parsed gives the task its id and report; a failed one leaves both as they were.
    const bool bParsed = c.RC >= 0;
    // On failure the id stays 0, and the report keeps NullTask's -4 "Not found", as the caller
    // left them.
    EXPECT_EQ(task.ID, bParsed ? c.ID : 0);
    EXPECT_EQ(task.Report.ID, bParsed ? c.ID : 0);
    EXPECT_EQ(task.Report.RC.AsInt, bParsed ? 0 : -4);
    EXPECT_EQ(task.Report.RC.AsStr, bParsed ? "" : "Not found");
    // A failed case expects the report items at their reset values, which are tReportItems'
    // defaults.
    ExpectReport(task.Report, c.Report);

    const std::vector<std::string> want =
        c.UnknownSuburbFile.empty() ? std::vector<std::string>{}
                                    : std::vector<std::string>{c.UnknownSuburbFile};
    // Exactly the one U! file the case names, or none.
    EXPECT_EQ(FilesStartingWith("U!"), want);
    EXPECT_EQ(FilesStartingWith("E!"), std::vector<std::string>{}) << "no exception report";
    // Cases that are not test pages install no draws, so this check matters only for test pages.
    EXPECT_EQ(Draws.Left(), 0u) << "four draws per test page";
  }
}

// ---------------------------------------------------------------------------------------------
// The service build's debug trace and syslog lines; the tool build's silence

const std::string kTraceFile = "D!VQXService-ORQLib.ParseRawTextToGRNPage.txt";

// Splits the trace file at CR LF. Text after the last CR LF would leave from short of the end, so
// the check demands that every line is terminated.
std::vector<std::string> TraceLines() {
  const std::string text = testsupport::ReadFile(testsupport::ProgramFolder() + kTraceFile);
  std::vector<std::string> lines;
  size_t from = 0;
  for (size_t p = text.find("\r\n"); p != std::string::npos; p = text.find("\r\n", from)) {
    lines.push_back(text.substr(from, p - from));
    from = p + 2;
  }
  EXPECT_EQ(from, text.size()) << "every line ends with CR LF";
  return lines;
}

// The step numbers of trace lines ("hh:nn:ss.zzz ORQLib.ParseRawTextToGRNPage:<step> ...").
std::vector<int> Steps(const std::vector<std::string> &Lines) {
  // Each trace line starts with the fixed clock's time and the function name. atoi then reads the
  // step number up to the first non-digit.
  const std::string head = "15:30:45.000 ORQLib.ParseRawTextToGRNPage:";
  std::vector<int> steps;
  for (const std::string &line : Lines) {
    EXPECT_TRUE(line.starts_with(head)) << line;
    steps.push_back(std::atoi(line.c_str() + head.size()));
  }
  return steps;
}

// Keeps only the syslog lines posted by the page parser.
std::vector<testsupport::tPosted> ParserSyslog() {
  std::vector<testsupport::tPosted> out;
  for (const auto &p : testsupport::SyslogLines())
    if (p.Rec.Function == "ORQLib.ParseRawTextToGRNPage") out.push_back(p);
  return out;
}

TEST_F(PageParser, ServiceTraceFileStartsAtTheCapCodeStepAndKeepsLaterFailures) {
  tTaskRec task;
  ParseRawTextToTask(OrgPage("0042"), "test", task);
  ASSERT_EQ(task.RC.AsInt, 0);
  // A good page writes the file afresh, starting at cap-code step 1100 and ending at 1900.
  EXPECT_EQ(Steps(TraceLines()), (std::vector<int>{1100, 1200, 1300, 1400, 1500, 1600, 1700, 1800, 1900}));
  const std::vector<std::string> first = TraceLines();
  EXPECT_EQ(first[0], "15:30:45.000 ORQLib.ParseRawTextToGRNPage:1100 Page.CapCode=0");

  // Every trace line also went out as a syslog line with id 71090, without the time.
  const auto posted = ParserSyslog();
  // Ten syslog lines against nine in the file: the first was posted before the file was started
  // afresh. So posted[1] matches the file's first line.
  ASSERT_EQ(posted.size(), 10u);  // the incident line too, before the file was started afresh
  for (const auto &p : posted) EXPECT_EQ(p.Rec.ID, 71090);
  // The syslog message is the trace line without its 13-character time prefix "15:30:45.000 ".
  EXPECT_EQ(posted[1].Rec.Message, first[0].substr(13));

  // A page that fails before the cap-code step appends its lines; the next good page starts over.
  ParseRawTextToTask("*CFSRES INC:S0043 99/99/24 14:05 X", "test", task);
  // The bad date stops the page at step 1000, before the cap-code step. Its two lines, 1000 and
  // 1900, are appended to the previous page's nine.
  ASSERT_EQ(task.RC.AsInt, -37);
  EXPECT_EQ(Steps(TraceLines()),
            (std::vector<int>{1100, 1200, 1300, 1400, 1500, 1600, 1700, 1800, 1900, 1000, 1900}));
  ParseRawTextToTask(OrgPage("0044"), "test", task);
  EXPECT_EQ(Steps(TraceLines()).front(), 1100);
  // The next good page starts the file over, with nine lines again.
  EXPECT_EQ(TraceLines().size(), 9u);
}

TEST_F(PageParser, UnknownSuburbFileHoldsTheCleanedTextAndTheUnit) {
  const std::string sPage =
      "*CFSRES INC:S0091 03/10/24 14:05 TREE DOWN P2 5 NOWHERE RD ZULU MAP:ADL 1 A1,==LIMB QHB20_";
  tTaskRec task;
  // The page arrives wrapped. The U! file holds the cleaned text, then CR LF and the unit with the
  // ORQ flag.
  ParseRawTextToTask("[RC=0][RESULT=OK]~[0;97m`\"" + sPage + "\"`", "test", task);
  EXPECT_EQ(task.RC.AsInt, -16);
  EXPECT_EQ(task.RC.AsStr, "Unknown suburb");
  ASSERT_EQ(FilesStartingWith("U!"), std::vector<std::string>{"U!20241003-INC0091.TXT"});
  EXPECT_EQ(testsupport::ReadFile(testsupport::ProgramFolder() + "U!20241003-INC0091.TXT"),
            sPage + "\r\nORQUnit=QHB,ORQ=True");

  // The unknown-suburb line and every line after it carry id 1090.
  const auto posted = ParserSyslog();
  ASSERT_GE(posted.size(), 2u);
  const std::string sLine =
      "ORQLib.ParseRawTextToGRNPage:1600 iRC=-16 -> Unknown suburb? FileName=\"U!20241003-INC0091.TXT\"";
  // The unknown-suburb line is the parser's second-last syslog line. It and the last line carry id
  // 1090, and every earlier line carries 71090.
  EXPECT_EQ(posted[posted.size() - 2].Rec.Message, sLine);
  EXPECT_EQ(posted[posted.size() - 2].Rec.ID, 1090);
  EXPECT_EQ(posted.back().Rec.ID, 1090);
  for (size_t i = 0; i + 2 < posted.size(); ++i) EXPECT_EQ(posted[i].Rec.ID, 71090);
  // The same line, with its time prefix, stands in the trace file.
  EXPECT_EQ(TraceLines().at(TraceLines().size() - 2), "15:30:45.000 " + sLine);
}

TEST_F(PageParser, ToolBuildKeepsNoTraceButStillReportsAnUnknownSuburb) {
  SetORQLibBuild(tORQLibBuild::Tool);
  // The trace file's name includes the self name, so the checks look for any D! file.
  gGlobalSettings.SelfName = "Pelvane";
  tTaskRec task;
  ParseRawTextToTask(OrgPage("0042"), "test", task);
  ASSERT_EQ(task.RC.AsInt, 0);
  EXPECT_EQ(FilesStartingWith("D!"), std::vector<std::string>{});
  EXPECT_TRUE(ParserSyslog().empty());

  // In the tool build the text from CAPCODE= on is dropped, so the "ALPHAVILLE MAP" after it
  // cannot rescue the page. The U! file holds the text cut just before CAPCODE=, trailing blank
  // included.
  ParseRawTextToTask("*CFSRES INC:S0091 03/10/24 14:05 TREE DOWN P2 5 NOWHERE RD ZULU MAP:ADL 1 A1,"
                     "==LIMB QHB20_ CAPCODE=1234567 ALPHAVILLE MAP",
                     "test", task);
  EXPECT_EQ(task.RC.AsInt, -16);
  EXPECT_EQ(task.GRNPage.CapCode, 1234567);
  EXPECT_EQ(testsupport::ReadFile(testsupport::ProgramFolder() + "U!20241003-INC0091.TXT"),
            "*CFSRES INC:S0091 03/10/24 14:05 TREE DOWN P2 5 NOWHERE RD ZULU MAP:ADL 1 A1,==LIMB QHB20_ "
            "\r\nORQUnit=QHB,ORQ=True");
  const auto posted = ParserSyslog();
  // The tool build posts only the unknown-suburb line.
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].Rec.ID, 1090);
  EXPECT_EQ(posted[0].Rec.Message,
            "ORQLib.ParseRawTextToGRNPage:1600 iRC=-16 -> Unknown suburb? FileName=\"U!20241003-INC0091.TXT\"");
  EXPECT_EQ(FilesStartingWith("D!"), std::vector<std::string>{});
}

// ---------------------------------------------------------------------------------------------
// What the parser leaves alone

TEST_F(PageParser, FailedPageLeavesTheTaskIdAndReportOfTheCaller) {
  tTaskRec task;
  NullTask(task);
  task.ID = 777;
  task.Report.ID = 555;
  task.Report.Council = "Kept";
  // The date step fails with -37 before the incident is read. The id and the report must stay
  // exactly as the caller set them.
  ParseRawTextToTask("*CFSRES INC:S0042 no date here", "test", task);
  EXPECT_EQ(task.RC.AsInt, -37);
  EXPECT_EQ(task.RC.AsStr, "Invalid Date/Time");
  EXPECT_EQ(task.ID, 777);
  EXPECT_EQ(task.Report.ID, 555);
  EXPECT_EQ(task.Report.Council, "Kept");
  // The date step comes before the incident step, so the INC:S0042 on the page is never read.
  EXPECT_EQ(task.GRNPage.MFSIncNo, 0) << "the page is parsed into a fresh record";
}

TEST_F(PageParser, PageKeepsTheFieldsTheParserDoesNotOwn) {
  tGRNPageRec page;
  page.Spare1 = "s1";
  page.Spare2 = "s2";
  page.Created = 1.5;
  page.Modified = 2.5;
  page.SysFn = "caller";
  // Count and Code belong to the caller: a successful parse writes only AsInt and AsStr.
  page.RC.Count = 5;
  page.RC.Code = 9;
  // A parsed field is overwritten whatever it held before.
  page.Street = "OLD STREET";
  ParseRawTextToGRNPage(OrgPage("0042"), "test", page);
  EXPECT_EQ(page.RC.AsInt, 0);
  EXPECT_EQ(page.RC.AsStr, "OK");
  EXPECT_EQ(page.Spare1, "s1");
  EXPECT_EQ(page.Spare2, "s2");
  EXPECT_EQ(page.Created, 1.5);
  EXPECT_EQ(page.Modified, 2.5);
  EXPECT_EQ(page.SysFn, "caller");
  EXPECT_EQ(page.RC.Count, 5);
  EXPECT_EQ(page.RC.Code, 9);
  EXPECT_EQ(page.Street, "12 MAIN ST");

  // An empty page stops before the raw text is taken: the caller's stays, the parsed fields reset.
  page.RawText = "earlier page";
  // Blanks and a tab only, so the parse stops with -18.
  ParseRawTextToGRNPage(" \t ", "test", page);
  EXPECT_EQ(page.RC.AsInt, -18);
  EXPECT_EQ(page.RC.AsStr, "Empty string");
  EXPECT_EQ(page.RawText, "earlier page");
  EXPECT_EQ(page.Street, "");
  EXPECT_EQ(page.ID, 0);
}

// The parse fills the task's own records in place (keeping their texts' storage): a task that
// carried page after page, and one whose own raw text is parsed again, end as a fresh task would.
TEST_F(PageParser, ATaskParsedPageAfterPageEndsAsAFreshTaskWould) {
  // Compares every page, task and report field a parse may write or must keep, the caller-owned
  // ones included.
  auto expectSame = [](const tTaskRec &a, const tTaskRec &b) {
    const tGRNPageRec &p = a.GRNPage, &q = b.GRNPage;
    EXPECT_EQ(std::tie(p.ID, p.CapCode, p.DateTime, p.MFSIncNo, p.Priority, p.ORQ, p.RC.AsInt,
                       p.RC.Count, p.RC.Code, p.Created, p.Modified),
              std::tie(q.ID, q.CapCode, q.DateTime, q.MFSIncNo, q.Priority, q.ORQ, q.RC.AsInt,
                       q.RC.Count, q.RC.Code, q.Created, q.Modified));
    EXPECT_EQ(std::tie(p.Spare1, p.Spare2, p.Description, p.MapRef, p.RawText, p.ORQUnit, p.Street,
                       p.Suburb, p.TaskType, p.RC.AsStr, p.SysFn),
              std::tie(q.Spare1, q.Spare2, q.Description, q.MapRef, q.RawText, q.ORQUnit, q.Street,
                       q.Suburb, q.TaskType, q.RC.AsStr, q.SysFn));
    EXPECT_EQ(std::tie(a.ID, a.RC.AsInt, a.RC.AsStr), std::tie(b.ID, b.RC.AsInt, b.RC.AsStr));
    const tReportRec &r = a.Report, &t = b.Report;
    EXPECT_EQ(std::tie(r.ID, r.RC.AsInt, r.RC.AsStr, r.AttachedORQUnits, r.Council, r.ZoneName,
                       r.WeatherDesc, r.WindDirection, r.Notes, r.Queue, r.CrewIDs),
              std::tie(t.ID, t.RC.AsInt, t.RC.AsStr, t.AttachedORQUnits, t.Council, t.ZoneName,
                       t.WeatherDesc, t.WindDirection, t.Notes, t.Queue, t.CrewIDs));
    EXPECT_EQ(std::tie(r.GeometryLat, r.GeometryLng, r.Temp, r.WindSpeed, r.PCode, r.MFSCleared,
                       r.ArrivedAtSceneDateTime, r.Mobile42, r.Pump, r.UnitVehicleKM31),
              std::tie(t.GeometryLat, t.GeometryLng, t.Temp, t.WindSpeed, t.PCode, t.MFSCleared,
                       t.ArrivedAtSceneDateTime, t.Mobile42, t.Pump, t.UnitVehicleKM31));
  };
  tTaskRec carried;
  NullTask(carried);
  for (const tPageCase &c : PageCases()) {
    SCOPED_TRACE(c.Name);
    SetORQLibBuild(c.Build);
    // What a caller may have left in the task; a page that fails keeps the id and the report.
    carried.GRNPage.Spare1 = "left over";
    carried.GRNPage.SysFn = "caller";
    carried.GRNPage.Created = 3.5;
    carried.GRNPage.RC.Count = 4;
    // A longer text, so the reused report carries a text that does not fit a short string.
    carried.Report.Notes = "a note long enough to live outside the record";
    carried.Report.Pump = true;
    carried.Report.UnitVehicleKM31 = 31;
    tTaskRec fresh;
    NullTask(fresh);
    // A failing case leaves the id and the report as the caller had them, so the fresh task is
    // given the carried ones to compare against.
    if (c.RC < 0) {
      fresh.ID = carried.ID;
      fresh.Report = carried.Report;
    }

    // Installed again before each parse, because every parse of a test page uses the queue up.
    Draws.Install(c.Draws);
    ParseRawTextToTask(c.Text, "test", fresh);
    Draws.Install(c.Draws);
    ParseRawTextToTask(c.Text, "test", carried);
    expectSame(carried, fresh);

    // The task's own raw text as the page.
    if (c.RC < 0) continue;
    // again is a copy of the parsed task. fresh then parses its own RawText, a string inside the
    // record being refilled, while again parses a separate copy of the same text; both must end
    // the same.
    tTaskRec again = fresh;
    Draws.Install(c.Draws);
    ParseRawTextToTask(fresh.GRNPage.RawText, "test", fresh);
    Draws.Install(c.Draws);
    const std::string sText = again.GRNPage.RawText;
    ParseRawTextToTask(sText, "test", again);
    expectSame(again, fresh);
  }
  EXPECT_EQ(FilesStartingWith("E!"), std::vector<std::string>{}) << "no exception report";
}

TEST_F(PageParser, AnIdTooLargeForThirtyTwoBitsBecomesZeroWithCodeMinusOne) {
  tTaskRec task;
  // 90610000 + 2147000000 = 2237610000, which does not fit in 32 bits. The id becomes 0 with
  // RC.Code -1, while AsInt stays 0 and the page still counts as parsed.
  ParseRawTextToTask(OrgPage("2147000000"), "test", task);
  EXPECT_EQ(task.RC.AsInt, 0);
  EXPECT_EQ(task.GRNPage.MFSIncNo, 2147000000);
  EXPECT_EQ(task.GRNPage.ID, 0);
  EXPECT_EQ(task.GRNPage.RC.Code, -1);
  // The -1 also reaches the task's RC, and task.ID takes the page's 0.
  EXPECT_EQ(task.RC.Code, -1);
  EXPECT_EQ(task.ID, 0);
}

TEST_F(PageParser, EmptyListsGiveNoUnitNoTaskTypeAndMinus30WithoutSuburbs) {
  gORQUnits.Reset();
  gTaskTypes.Reset();
  gSuburbs.Reset();
  tTaskRec task;
  ParseRawTextToTask(OrgPage("0042"), "test", task);
  // With no suburbs the suburb step stops the page with -30. The earlier steps have run: the unit
  // keeps its default, no task type is found and the priority is read.
  EXPECT_EQ(task.RC.AsInt, -30);
  EXPECT_EQ(task.RC.AsStr, "Suburbs not loaded");
  EXPECT_EQ(task.GRNPage.ORQUnit, "CFS");
  EXPECT_FALSE(task.GRNPage.ORQ);
  EXPECT_EQ(task.GRNPage.TaskType, "");
  EXPECT_EQ(task.GRNPage.Priority, 2);
  EXPECT_EQ(task.GRNPage.Street, "");
}

TEST_F(PageParser, AUnitCodedCFSLeavesThePageToTheNextUnitCalled) {
  // Only a page still marked "CFS" takes a unit, so a unit that is itself coded "CFS" does not
  // end the scan.
  ArrayOfORQUnits units(2);
  units[0].UnitCode = "CFS";
  units[1].UnitCode = "QHB";
  gORQUnits.Set(std::move(units));
  tTaskRec task;
  // CFS20_ is found first and QHB20_ still takes the page. Both appear in the attached list, in
  // list order.
  ParseRawTextToTask(OrgPage("0042", ",==LIMB CFS20_ QHB20_"), "test", task);
  EXPECT_EQ(task.RC.AsInt, 0);
  EXPECT_EQ(task.GRNPage.ORQUnit, "QHB");
  EXPECT_TRUE(task.GRNPage.ORQ);
  EXPECT_EQ(task.Report.AttachedORQUnits, "CFS,QHB.");
}

// ---------------------------------------------------------------------------------------------
// Report items read on their own

TEST_F(PageParser, ReportParseKeepsTheIdAndAppendsCalledUnitsToTheItemList) {
  tReportRec report;
  report.ID = 1234;
  report.Council = "stale";
  // The [AttachedORQUnits=QHB.] item is read first, and the called units are appended straight
  // after it: "QHB." + "QHB,KVT.".
  ParseRawTextToReport("x [AttachedORQUnits=QHB.] QHB20_ KVT29", "test", report);
  EXPECT_EQ(report.ID, 1234);
  // The record is reset before parsing, so Council's stale text is gone and Queue holds its reset
  // "U". ID is kept.
  EXPECT_EQ(report.Council, "");
  EXPECT_EQ(report.Queue, "U") << "reset first";
  EXPECT_EQ(report.AttachedORQUnits, "QHB.QHB,KVT.");
  EXPECT_EQ(report.RC.AsInt, 0);
  EXPECT_EQ(report.RC.AsStr, "");
  // On success the whole RC is zeroed, Count and Code included.
  EXPECT_EQ(report.RC.Count, 0);
  EXPECT_EQ(report.RC.Code, 0);
}

TEST_F(PageParser, UnitRuleNeedsAGroupSuffixAndABlankUnderscoreOrTheEnd) {
  // The code must be followed by 2 and then 0, 3 or 9, then a blank, an underscore or the end of
  // the text. What stands before the code does not matter, and lower case does not match.
  // "QHB2QHB23 YBR2 YBR20" shows the search going on after a failed match: QHB23 and the final
  // YBR20 both count.
  struct {
    const char *Text;
    const char *Want;
  } cases[] = {
      {"x QHB20 y", "QHB."},        {"x QHB23_y", "QHB."},     {"x QHB29", "QHB."},
      {"x QHB29_", "QHB."},         {"x QHB21 y", ""},         {"x QHB20X y", ""},
      {"x QHB2", ""},               {"x QHB", ""},             {"xQHB20 y", "QHB."},
      {"QHB20QHB20 ", "QHB."},      {"x qhb20 y", ""},         {"PZD29 QHB20_ KVT23", "QHB,PZD,KVT."},
      {"QHB2QHB23 YBR2 YBR20", "QHB,YBR."},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Text);
    tReportRec report;
    ParseRawTextToReport(c.Text, "test", report);
    EXPECT_EQ(report.AttachedORQUnits, c.Want);
  }
}

// ---------------------------------------------------------------------------------------------
// Task id rule

TEST(TaskId, Rule) {
  const TDateTime d20241003 = EncodeDateTime(2024, 10, 3, 14, 5);
  // As these cases show, Id = ((year - 2000)*366 + day of year)*10000 + incident, plus 5000 when
  // ORQ is false. For 2024-10-03 (day 277): 9061*10000 + 9001. A negative incident is returned as
  // it is. A zero, negative, too large or too early date gives -37, and an incident too large for
  // the sum gives -14.
  struct {
    int32_t Inc;
    bool ORQ;
    TDateTime Date;
    int32_t Want;
  } cases[] = {
      {9001, true, d20241003, (24 * 366 + 277) * 10000 + 9001},
      {9001, false, d20241003, (24 * 366 + 277) * 10000 + 5000 + 9001},
      {0, true, d20241003, 90610000},
      {1, true, EncodeDateTime(2000, 1, 1), 10001},
      {42, false, EncodeDateTime(2000, 12, 31, 23, 59), 3665042},
      {-1, true, d20241003, -1},
      {-14, false, 0, -14},
      {42, true, 0, -37},
      {42, true, -2.5, -37},
      {42, true, 2958466.0, -37},
      {1, true, EncodeDateTime(1990, 1, 1), (-10 * 366 + 1) * 10000 + 1},
      {1, true, EncodeDateTime(1500, 1, 1), -37},
      {2147483647, true, d20241003, -14},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.Inc) + " " + std::to_string(c.Date));
    // The incident check comes first: -14 with a zero date gives -14, not -37.
    EXPECT_EQ(GetIDFromDateAndMFSIncNo(c.Inc, c.ORQ, c.Date), c.Want);
  }
}

// ---------------------------------------------------------------------------------------------
// Test-page filler

TEST_F(PageParser, FillerDrawsPickPriorityTaskCommentUnitAndIncident) {
  // All five draw placeholders in one text, separated by '|', so one call shows each choice.
  const std::string sAll = "^PRTY^|^TASK^|^COMMENT^|^UNIT^|^DIN^";
  // Four draws per call. In these cases the second draw picks the task: 0–29 SEVERE WEATHER, 30–39
  // RESCUE GENERAL (priority text "1", empty comment), 40–49 PROVIDE EQUIPMENT, 50–59 FLOODING
  // SALVAGE, 60–69 ASSIST RESIDENT, 70–99 TREE DOWN. The third picks KVT, PZD, YBR or QHB for 0–3,
  // and the fourth gives INC:S9000 plus its value.
  struct {
    std::vector<int32_t> Draws;
    const char *Want;
  } cases[] = {
      {{0, 0, 0, 0}, "P1|SEVERE WEATHER|WATER ENTERING INTO LIVING AREA|KVT|INC:S9000"},
      {{19, 29, 1, 998}, "P1|SEVERE WEATHER|WATER ENTERING INTO LIVING AREA|PZD|INC:S9998"},
      {{20, 30, 2, 1}, "1|RESCUE GENERAL||YBR|INC:S9001"},
      {{89, 39, 3, 500}, "1|RESCUE GENERAL||QHB|INC:S9500"},
      {{90, 40, 0, 7}, "P3|PROVIDE EQUIPMENT|QUICK SHADE REQUIRED|KVT|INC:S9007"},
      {{99, 49, 0, 0}, "P3|PROVIDE EQUIPMENT|QUICK SHADE REQUIRED|KVT|INC:S9000"},
      {{20, 50, 0, 0}, "P2|FLOODING SALVAGE|BURST WATER PIPE|KVT|INC:S9000"},
      {{89, 59, 0, 0}, "P2|FLOODING SALVAGE|BURST WATER PIPE|KVT|INC:S9000"},
      {{50, 60, 0, 0}, "P2|ASSIST RESIDENT|UNABLE TO ACCESS CAR|KVT|INC:S9000"},
      {{50, 69, 0, 0}, "P2|ASSIST RESIDENT|UNABLE TO ACCESS CAR|KVT|INC:S9000"},
      {{95, 70, 0, 0}, "P1|TREE DOWN|BLOCKING BOTH LANES|KVT|INC:S9000"},
      {{95, 99, 0, 0}, "P1|TREE DOWN|BLOCKING BOTH LANES|KVT|INC:S9000"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Want);
    Draws.Install(c.Draws);
    EXPECT_EQ(ParseRandomRFA(sAll), c.Want);
    EXPECT_EQ(Draws.Left(), 0u);
  }
}

// Only the first ^UNIT^ and the first ^DATE^ are replaced, and ^DATE_TIME^ gives the date and time
// together.
TEST_F(PageParser, FillerReplacesTheFirstOfEachPlaceholderWithTodaysDateAndTime) {
  Draws.Install({0, 0, 0, 0});
  EXPECT_EQ(ParseRandomRFA("^DATE^ ^TIME^ ^DATE_TIME^ ^UNIT^ ^UNIT^ ^DATE^"),
            "03/10/24 15:30 03/10/24 15:30 KVT ^UNIT^ ^DATE^");
  // An ordinary page comes back as it is, though the draws are still made.
  Draws.Install({5, 5, 2, 5});
  EXPECT_EQ(ParseRandomRFA(OrgPage("0042")), OrgPage("0042"));
  EXPECT_EQ(Draws.Left(), 0u);
}

// With no draws installed, the filler's draws follow the clock's ticks. Stepping them by 7919
// gives varied values, and each one must still stay within the filler's choices.
TEST_F(PageParser, FillerWithoutInstalledDrawsStaysInItsValues) {
  auto *clock = &testsupport::Env().Clock();
  clock->Set(parsertest::FixedNow(), 1000);
  std::set<std::string> units, incidents;
  for (int i = 0; i < 200; ++i) {
    clock->SetTicks(1000 + i * 7919);
    const std::string s = ParseRandomRFA("^PRTY^|^TASK^|^UNIT^|^DIN^");
    SCOPED_TRACE(s);
    const size_t a = s.find('|'), b = s.find('|', a + 1), c = s.find('|', b + 1);
    ASSERT_NE(c, std::string::npos);
    const std::string prty = s.substr(0, a), task = s.substr(a + 1, b - a - 1);
    const std::string unit = s.substr(b + 1, c - b - 1), din = s.substr(c + 1);
    EXPECT_TRUE(std::set<std::string>({"P1", "P2", "P3", "1"}).contains(prty));
    EXPECT_TRUE(std::set<std::string>({"SEVERE WEATHER", "RESCUE GENERAL", "PROVIDE EQUIPMENT",
                                       "FLOODING SALVAGE", "ASSIST RESIDENT", "TREE DOWN"})
                    .contains(task));
    EXPECT_TRUE(std::set<std::string>({"KVT", "PZD", "YBR", "QHB"}).contains(unit));
    // "INC:S" plus four digits makes nine characters, and atoi from offset 5 reads the number
    // itself.
    ASSERT_EQ(din.size(), 9u);
    EXPECT_TRUE(din.starts_with("INC:S9"));
    const int n = std::atoi(din.c_str() + 5);
    EXPECT_GE(n, 9000);
    EXPECT_LE(n, 9998);
    units.insert(unit);
    incidents.insert(din);
  }
  // Over 200 clock readings all four units must appear and more than 50 incident numbers.
  EXPECT_EQ(units.size(), 4u) << "different clock readings give different draws";
  EXPECT_GT(incidents.size(), 50u);
}

}  // namespace
