// The reference tables of the task database and their loaders: suburbs, the members of a unit,
// the units, T-cards, ropes and location tokens, and InitDB, which loads the lists the PDF tool
// works from once at its start.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "common/xov32.h"
#include "tasklib/records.h"
#include "tasklib/shortstring.h"
#include "tasklib/snapshot.h"

namespace vqx {

// One T-card (a crew made up for a vehicle).
struct tTCardRec {
  std::string TCardName;
  std::string CrewIDs;
  ShortString<3> ORQUnit;
  int32_t TeamLeaderID = 0;
  int32_t DriverID = 0;
  std::string Vehicle;
};

// One rope.
struct tRopeRec {
  TDateTime DateOfManufacture = 0;
  TDateTime DateWithdrawn = 0;
  std::string Colour;
  std::string Location;
  std::string RopeID;
  ShortString<3> ORQUnit;
};

using ArrayOfTCards = std::vector<tTCardRec>;
using ArrayOfRopes = std::vector<tRopeRec>;

// Filled by InitDB; nothing reads them after loading.
extern tSnapshot<ArrayOfTCards> gTCards;
extern tSnapshot<ArrayOfRopes> gRopes;

// Texts of the location tokens' status.
namespace LocationTokenTexts {
constexpr const char *NoData = "No location data.";
constexpr const char *Home = "Home at ";
constexpr const char *Away = "Away at ";
constexpr const char *Unknown = "???";
}  // namespace LocationTokenTexts

// Reads all suburbs, ordered by name (upper-cased), into gSuburbs: RC.AsInt and RC.Count the
// number read, RC.Code 0; on failure 0, 0 and -99 (suburbs read so far stay). A table without
// rows leaves gSuburbs as it was.
void LoadSuburbArrayFromFDB(const std::string &sCallingFunction, tRC &RC);

// The members of unit sUnit whose ActiveMember column is sActiveMember, ordered by the Members
// column sOrderBy (a column name of the member record; anything else, or empty, means "Name").
// An empty sUnit or sActiveMember drops that condition; a value longer than its column matches
// no member. The array has as many elements as the
// count of matching rows; rows with an ID of 0 or less are skipped and leave empty elements at
// the end. Empty without a database path.
ArrayOfMembers LoadMemberArrayFromFDB(const std::string &sUnit, const std::string &sOrderBy,
                                      const std::string &sActiveMember,
                                      const std::string &sCallingFunction);

// Replaces gORQUnits by the units ordered by name (one element per row counted; nothing of the
// list before stays): RC.AsInt the number stored and RC.AsStr "Count"; -1 and "-1" when the load
// failed, the list then unchanged. A unit without a code is skipped (syslog 11011) and leaves an
// unfilled element at the end.
void LoadORQUnitsArrayFromFDB(const std::string &sCallingFunction, tRC &RC);

// Fill gTCards and gRopes; the number of rows read, -1 on failure.
int32_t LoadTCardArrayFromFDB();
int32_t LoadRopeArrayFromFDB();

// Sets gORQSettings.LocationTexts from the last home and away reports of tokens 71 and other:
// the number of rows read, -1 on failure.
int32_t LoadLocationTokensFromFDB();

// Loads the suburbs and, when they could be read, the task types, T-cards, ropes, units and
// location tokens. True when the database path is set and the suburbs were read. Posts syslog
// 61060 at its start and end.
bool InitDB();

// Makes the suburb lookup of the task library fill an empty suburb list from the database.
void InstallSuburbDatabaseLoader();

}  // namespace vqx
