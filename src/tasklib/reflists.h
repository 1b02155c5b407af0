// The reference lists the parser and the sheets work from: suburbs, the organisation's units and
// the task types, read line by line from their files in the program folder, and the lookups
// other routines make in them. Each list is published whole, so readers on other threads never
// see a list half-loaded.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/helpers.h"
#include "common/xov32.h"
#include "tasklib/nameindex.h"
#include "tasklib/orqlib.h"
#include "tasklib/shortstring.h"
#include "tasklib/snapshot.h"

namespace vqx {

struct tSuburbRec {
  std::string Name;
  int32_t PCode = 0;
  std::string Council;
  int32_t Zone = 0;
  std::string ZoneName;
};

// One unit of the organisation. Short texts cut longer values.
struct tORQUnitRec {
  int32_t Index = 0;  // position in the database list; -1 after a lookup that found nothing
  ShortString<3> UnitCode;
  ShortString<30> UnitName;
  ShortString<20> District;
  ShortString<10> Region;
  int32_t UnitManagerID = 0;
  ShortString<10> DOPhoneNo;
  ShortString<3> TalkGroup;
  ShortString<50> AddressLine1;
  ShortString<50> AddressLine2;
  ShortString<30> Suburb;
  int32_t PCode = 0;
  ShortString<60> EmailAddress;
  int32_t OfficerPagerGroup = 0;
  int32_t AllPagerGroup = 0;
  int32_t GRNSamplePeriod = 0;
  tGeometry Geometry;
  int32_t UDO = 0;         // database only
  int32_t Escalation = 0;  // database only
  tGeometry MapCentre;     // database only: centre of the unit's maps
  int32_t MapZoom = 0;     // database only
  TDateTime Created = 0;   // database only
  TDateTime Modified = 0;  // database only
  bool Found = false;      // set by LoadORQUnitFromArray
  std::string Spare;
};

using ArrayOfSuburbs = std::vector<tSuburbRec>;
using ArrayOfORQUnits = std::vector<tORQUnitRec>;
using ArrayOfString = std::vector<std::string>;

// The indexes the page parser searches a page with, built with each published list, so a page
// costs about its own length whatever the lists' lengths.

// The upper-case suburb names, and where they end in a text (name i is suburb i).
struct tSuburbIndex {
  explicit tSuburbIndex(const ArrayOfSuburbs &Suburbs);
  std::vector<std::string> UpperNames;
  tNameEndings Names;
};

// The list positions of the units by code.
class tUnitIndex {
public:
  explicit tUnitIndex(const ArrayOfORQUnits &Units);
  // The list positions, ascending and each once, of the units a text calls: the unit's code
  // followed by the paging-group suffix "20", "23" or "29" and then a blank, an underscore or the
  // end of the text. A unit without a code is never called.
  void Called(std::string_view sText, std::vector<int32_t> &Positions) const;

private:
  // A code and where its list positions stand in positions_; Key 0 marks a free slot.
  struct tSlot {
    uint32_t Key = 0;
    uint32_t First = 0;
    uint32_t Count = 0;
  };
  size_t Slot(uint32_t Key) const;  // where a code's search begins
  std::vector<tSlot> slots_;        // open addressing; empty when no unit has a code
  std::vector<int32_t> positions_;  // list positions grouped by code, ascending within a code
  int shift_ = 0;
};

// An automaton over the task types as they stand (type i is entry i).
struct tTaskTypeIndex {
  explicit tTaskTypeIndex(const ArrayOfString &List);
  tNameAutomaton Types;
};

// The reference lists' files in the program folder.
inline constexpr const char *kSuburbFile = "Suburbs.xml";
inline constexpr const char *kUnitFile = "ORQUnits.xml";
inline constexpr const char *kTaskTypeFile = "TaskTypes.xml";

// In file order (suburbs from the database: by name). Every lookup takes the first match.
extern tSnapshot<ArrayOfSuburbs, tSuburbIndex> gSuburbs;
extern tSnapshot<ArrayOfORQUnits, tUnitIndex> gORQUnits;
extern tSnapshot<ArrayOfString, tTaskTypeIndex> gTaskTypes;

// Loads the suburb file into gSuburbs. RC: AsInt and Count the number of records and AsStr
// "Count"; -4 "\"Suburbs.xml\" not found" (list unchanged); -99 "Exception. Trace=<step>" when a
// postcode is not a whole number (the records read so far are kept).
void LoadSuburbArrayFromXML(const std::string &FileName, tRC &RC);

// Loads the unit file into gORQUnits; an empty name is "ORQUnits.xml" in the program folder. A
// missing file is fetched once from the maker's host. RC: AsInt the number of records and AsStr
// "Count"; -4 "<name> does not exist." (list unchanged); -99 "Exception.".
void LoadORQUnitsArrayFromXML(const std::string &FileName, tRC &RC);

// Loads "TaskTypes.xml" into gTaskTypes. RC: AsInt the number of entries and AsStr "OK"; -4
// "TASKTYPES.XML does not exist." (list unchanged).
void LoadTaskTypesFromXML(tRC &RC);

// How many records of its kind a reference-file text holds (suburbs, units or task types, told by
// the file name); -1 for a name that is none of the three.
int32_t CountReferenceRecords(const std::string &FileName, const std::string &Text);

// Looks a unit up by its exact code (loading the unit list first when it is empty). Unit is reset
// first (Index -1, Found False; UnitManagerID, GRNSamplePeriod, the texts of Geometry, MapCentre,
// MapZoom and Spare keep the caller's values); a unit found is copied whole with Found True.
void LoadORQUnitFromArray(const std::string &UnitCode, tORQUnitRec &Unit);

// Copies the first suburb whose name equals Name exactly; PCode 0 and Zone -1 when none does.
// An empty list is first filled by the database loader, when one is installed.
void SuburbToSuburbRec(const std::string &Name, tSuburbRec &Suburb);

// The database fallback of SuburbToSuburbRec: fills gSuburbs from the task database. The task
// database installs it at start; without it an empty list stays empty.
using tSuburbDatabaseLoader = std::function<void(const std::string &sCallingFunction, tRC &RC)>;
void SetSuburbDatabaseLoader(tSuburbDatabaseLoader Loader);

// The zone name of the first suburb whose stored name equals the upper-cased argument; empty when
// none, "Exception!" when the lookup fails.
std::string GetZoneNameFromSuburb(const std::string &Suburb);

// The council of the first suburb with that name (letter case ignored) and a council; "Unknown."
// when none gives one; empty when the list is empty.
std::string SuburbToCouncil(const std::string &Suburb);

// Turns a comma list of member ids into their initials (or names) from gMembers: RC.AsStr the
// list ending in ".", RC.Count its length; RC.AsInt -44 when no members are loaded. A list of 4
// characters or fewer gives an empty text.
void CrewIDsToInitials(const std::string &CrewIDs, tRC &RC);

}  // namespace vqx
