// The reference-list loaders on a list file from outside (suburbs, units or task types, chosen by
// the first byte): the list published must be the one the loader counted, lookups must find what
// it holds, and the parser must keep its promises on a few known pages with that list in place.
#include <set>

#include "lib_parser.h"

using namespace vqx;
using vqx::fuzz::Input;
using vqx::fuzz::Machine;

namespace {

const char *const kLists[] = {"Suburbs.xml", "ORQUnits.xml", "TaskTypes.xml"};

const char *const kPages[] = {
    "*CFSRES INC:S0042 03/10/24 14:05 TREE DOWN P2 12 MAIN ST ALPHAVILLE MAP:ADL 45 B6,==TREE ACROSS "
    "ROAD CALLER: JOHN 0400: QHB20_ [CapCode=1234567][LAT=-34.9][LNG=138.6][ZoneName=QHB:N 005Km]",
    "*CFSRES INC:S0044 03/10/24 14:05 SEVERE WEATHER P2 9 BAY RD,CHARLIE BAY,,==ROOF LEAKING: CALLER "
    "ON SITE KVT20_ PZD23 YBR29",
    "*CFSRES INC:0061 03/10/24 14:05 BUILDING DAMAGE ALARM LEVEL: 1 P2 8 ELM ST ALPHAVILLE MAP:ADL 2 "
    "B2,==SMOKE SEEN :ORQOOA",
};

void LoadAll(tRC &Suburbs, tRC &Units, tRC &TaskTypes) {
  LoadSuburbArrayFromXML(kLists[0], Suburbs);
  LoadORQUnitsArrayFromXML("", Units);
  LoadTaskTypesFromXML(TaskTypes);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  Machine &m = Machine::Get();
  vqx::fuzz::ParserGround(tORQLibBuild::Service);
  for (const char *sName : kLists) m.Put(sName, Machine::Fixture(std::string("tasklib/parser/") + sName));
  m.KeepGround();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t iSize) {
  static const std::set<int32_t> kParserCodes = {0, -13, -14, -16, -18, -19, -30, -37};
  Machine &m = Machine::Get();
  m.NewInput();
  Input in(pData, iSize);
  const uint8_t iFlags = in.Byte();
  const int iList = iFlags % 3;
  SetORQLibBuild((iFlags & 0x80) ? tORQLibBuild::Tool : tORQLibBuild::Service);
  const std::string sText = in.Rest();
  m.Put(kLists[iList], sText);

  tRC rcSuburbs, rcUnits, rcTypes;
  LoadAll(rcSuburbs, rcUnits, rcTypes);
  const auto suburbs = gSuburbs.Get();
  const auto units = gORQUnits.Get();
  const auto types = gTaskTypes.Get();
  const int32_t iCounted = CountReferenceRecords(kLists[iList], sText);
  VQX_FUZZ_EXPECT(iCounted >= 0);
  if (rcSuburbs.AsInt == -99) {
    // The one failure the suburb loader reports: a postcode that is not a whole number.
    VQX_FUZZ_EXPECT(iList == 0 && rcSuburbs.AsStr == "Exception. Trace=500");
    for (auto f = m.Files->Files.begin(); f != m.Files->Files.end();) {
      const bool bReport = f->first.starts_with(std::string(Machine::kFolder) + "E!");
      VQX_FUZZ_EXPECT(!bReport || f->second.find("EConvertError") != std::string::npos);
      f = bReport ? m.Files->Files.erase(f) : std::next(f);
    }
  } else {
    VQX_FUZZ_EXPECT(rcSuburbs.AsInt == static_cast<int32_t>(suburbs->size()));
    VQX_FUZZ_EXPECT(rcSuburbs.Count == rcSuburbs.AsInt && rcSuburbs.AsStr == "Count");
    if (iList == 0) VQX_FUZZ_EXPECT(iCounted <= rcSuburbs.AsInt);
  }
  VQX_FUZZ_EXPECT(rcUnits.AsInt == static_cast<int32_t>(units->size()) && rcUnits.AsStr == "Count");
  VQX_FUZZ_EXPECT(rcTypes.AsInt == static_cast<int32_t>(types->size()) && rcTypes.AsStr == "OK");
  if (iList == 1) VQX_FUZZ_EXPECT(iCounted <= rcUnits.AsInt);
  if (iList == 2) VQX_FUZZ_EXPECT(iCounted <= rcTypes.AsInt);

  // Lookups find the first entry of each name or code.
  for (const tSuburbRec &s : *suburbs) {
    if (s.Name.empty()) continue;
    tSuburbRec found;
    SuburbToSuburbRec(s.Name, found);
    VQX_FUZZ_EXPECT(found.Name == s.Name);
    const std::string sCouncil = SuburbToCouncil(s.Name);
    VQX_FUZZ_EXPECT(!sCouncil.empty());
    GetZoneNameFromSuburb(s.Name);
    break;
  }
  for (const tORQUnitRec &u : *units) {
    if (u.UnitCode.empty()) continue;
    tORQUnitRec found;
    LoadORQUnitFromArray(u.UnitCode.str(), found);
    VQX_FUZZ_EXPECT(found.Found && found.UnitCode == u.UnitCode.str());
    break;
  }

  for (const char *sPage : kPages) {
    tTaskRec task;
    NullTask(task);
    ParseRawTextToTask(sPage, "fuzz", task);
    VQX_FUZZ_EXPECT(kParserCodes.contains(task.RC.AsInt));
    VQX_FUZZ_EXPECT(task.GRNPage.MapRef.size() <= 15);
    if (task.RC.AsInt >= 0) VQX_FUZZ_EXPECT(!task.Report.AttachedORQUnits.empty());
  }
  m.Check();
  return 0;
}
