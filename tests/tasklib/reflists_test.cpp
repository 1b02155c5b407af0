/*
 * Tests the loaders and lookups for the global reference lists of suburbs, units, task types and
 * members. Each test starts from an empty program folder and reset lists, installs a fixture XML
 * file under a chosen spelling, loads it and checks both the returned tRC and the list. The
 * loaders read line by line, and the first tag of a fixed test order decides what a line is. The
 * lists are swapped whole, so threads reading during a reload see either the old list or the new
 * one. The lookups read those lists, and SuburbToSuburbRec can fall back to a database loader
 * registered with SetSuburbDatabaseLoader.
 */
#include "tasklib/reflists.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "platform/fs.h"
#include "support.h"
#include "tasklib/orqsettings.h"

using namespace vqx;

namespace {

namespace fs = std::filesystem;

// Reads a fixture from the tasklib subfolder of the VQX_FIXTURES directory.
std::string Fixture(const std::string &sName) {
  return testsupport::ReadFile(std::string(VQX_FIXTURES) + "/tasklib/" + sName);
}

// Puts a fixture into the program folder under the given spelling.
void Install(const std::string &sFixture, const std::string &sAs) {
  // The installed name may differ in case from the name a loader is later asked for, which is how
  // the tests show that file lookup ignores case.
  testsupport::WriteFile(testsupport::ProgramFolder() + sAs, Fixture(sFixture));
}

// Counts program-folder entries whose names start with sPrefix; with "E!" it counts exception
// report files.
int CountFiles(const std::string &sPrefix) {
  int n = 0;
  for (const auto &e : fs::directory_iterator(testsupport::ProgramFolder()))
    if (e.path().filename().string().starts_with(sPrefix)) ++n;
  return n;
}

class RefLists : public ::testing::Test {
protected:
  // Emptying the program folder keeps files from earlier tests from being found. Clearing the
  // database loader makes an empty suburb list stay empty unless a test registers its own loader.
  void SetUp() override {
    for (const auto &e : fs::directory_iterator(testsupport::ProgramFolder())) fs::remove_all(e);
    gGlobalSettings.SelfName = "VQXService";
    gSuburbs.Reset();
    gORQUnits.Reset();
    gTaskTypes.Reset();
    gMembers.Reset();
    gORQSettings.Reset();  // no host: nothing is fetched
    SetSuburbDatabaseLoader(nullptr);
  }

  // Arguments follow the record's field order: Name, PCode, Council, Zone, ZoneName.
  static tSuburbRec Suburb(std::string sName, int32_t iPCode, std::string sCouncil, int32_t iZone,
                           std::string sZoneName) {
    return {std::move(sName), iPCode, std::move(sCouncil), iZone, std::move(sZoneName)};
  }
};

// Compares record by record; SCOPED_TRACE tags each failure with the record's index.
void ExpectSuburbs(const ArrayOfSuburbs &Got, const ArrayOfSuburbs &Want) {
  ASSERT_EQ(Got.size(), Want.size());
  for (size_t i = 0; i < Want.size(); ++i) {
    SCOPED_TRACE("record " + std::to_string(i));
    EXPECT_EQ(Got[i].Name, Want[i].Name);
    EXPECT_EQ(Got[i].PCode, Want[i].PCode);
    EXPECT_EQ(Got[i].Council, Want[i].Council);
    EXPECT_EQ(Got[i].Zone, Want[i].Zone);
    EXPECT_EQ(Got[i].ZoneName, Want[i].ZoneName);
  }
}

// ---------------------------------------------------------------------------------------------
// Loaders

TEST_F(RefLists, SuburbFileRecordsCommentsAndLinesOutsideRecords) {
  Install("Suburbs.xml", "Suburbs.xml");
  tRC rc;
  // rc reports 6 slots, the empty record among them, with AsInt and Count equal and "Count" as its
  // text.
  LoadSuburbArrayFromXML("SUBURBS.XML", rc);  // the tool's spelling finds the file
  EXPECT_EQ(rc.AsInt, 6);
  EXPECT_EQ(rc.Count, 6);
  EXPECT_EQ(rc.AsStr, "Count");
  // The commented block adds nothing; a record without some elements keeps 0 and empty; a zone
  // that is no number is 0; a closing tag missing on its line takes the rest of the line; the
  // empty record is a slot of its own; values after the last record have no slot.
  ExpectSuburbs(
      *gSuburbs.Get(),
      {Suburb("ALPHAVILLE", 5001, "City of Alpha", 3, "Alpha North"),
       Suburb("Bravo Park", 5002, "", 0, ""),
       Suburb("CHARLIE BAY", 5003, "Charlie Council", 7, "Charlie South"),
       Suburb("DELTA HEIGHTS", 5004, "", 0, ""),
       Suburb("DELTA HEIGHTS", 5005, "Second Delta Council", 0, ""), Suburb("", 0, "", 0, "")});
}

TEST_F(RefLists, SuburbPostcodeThatIsNoNumberEndsTheLoad) {
  // The file is installed and asked for in lower case.
  Install("Suburbs-BadPCode.xml", "suburbs.xml");
  tRC rc;
  LoadSuburbArrayFromXML("suburbs.xml", rc);
  EXPECT_EQ(rc.AsInt, -99);
  EXPECT_EQ(rc.AsStr, "Exception. Trace=500");
  // The list keeps its new length and what was read before the bad line.
  const auto list = gSuburbs.Get();
  // Three slots: the third was already made when the bad line threw, so it stays empty.
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].Name, "ALPHAVILLE");
  EXPECT_EQ((*list)[1].Name, "BRAVO PARK");
  EXPECT_EQ((*list)[1].Council, "");
  EXPECT_EQ((*list)[2].Name, "");
  // The exception report names the line that failed.
  ASSERT_EQ(CountFiles("E!"), 1);
  for (const auto &e : fs::directory_iterator(testsupport::ProgramFolder())) {
    if (!e.path().filename().string().starts_with("E!")) continue;
    EXPECT_NE(testsupport::ReadFile(e.path()).find("sLastNode=    <PCode>ABC</PCode>"),
              std::string::npos);
  }
}

// Each loader returns -4 on a missing file and leaves its list as it was, with no exception file.
// The texts differ: the suburb loader always names "Suburbs.xml" whatever it was asked for, the
// unit loader echoes its argument, and with an empty argument it uses the program folder plus
// "ORQUnits.xml". The task-type loader takes no name and reports TASKTYPES.XML.
TEST_F(RefLists, MissingFilesLeaveTheListsAsTheyWere) {
  gSuburbs.Set({Suburb("KEPT", 1, "", 0, "")});
  gORQUnits.Set(ArrayOfORQUnits(2));
  gTaskTypes.Set({"KEPT TYPE"});
  tRC rc;
  LoadSuburbArrayFromXML("Other.xml", rc);
  EXPECT_EQ(rc.AsInt, -4);
  EXPECT_EQ(rc.AsStr, "\"Suburbs.xml\" not found");
  LoadORQUnitsArrayFromXML("ORQUnits.XML", rc);
  EXPECT_EQ(rc.AsInt, -4);
  EXPECT_EQ(rc.AsStr, "ORQUnits.XML does not exist.");
  LoadORQUnitsArrayFromXML("", rc);
  EXPECT_EQ(rc.AsStr, platform::ProgramFolder() + "ORQUnits.xml does not exist.");
  LoadTaskTypesFromXML(rc);
  EXPECT_EQ(rc.AsInt, -4);
  EXPECT_EQ(rc.AsStr, "TASKTYPES.XML does not exist.");
  EXPECT_EQ(gSuburbs.Get()->at(0).Name, "KEPT");
  EXPECT_EQ(gORQUnits.Get()->size(), 2u);
  EXPECT_EQ(gTaskTypes.Get()->at(0), "KEPT TYPE");
  EXPECT_EQ(CountFiles("E!"), 0);
}

// Four slots and rc 4 "Count". A unit name longer than 30 characters is cut to its first 30, and
// Index holds the slot number. The second unit lacks PCode and geometry, the third slot has an
// empty code, and the fourth keeps "qhb" in lower case.
TEST_F(RefLists, UnitFileFieldsCutsAndLinesOutsideRecords) {
  Install("ORQUnits.xml", "ORQUnits.xml");
  tRC rc;
  LoadORQUnitsArrayFromXML("orqunits.xml", rc);
  EXPECT_EQ(rc.AsInt, 4);
  EXPECT_EQ(rc.AsStr, "Count");
  const auto units = gORQUnits.Get();
  ASSERT_EQ(units->size(), 4u);
  const tORQUnitRec &q = (*units)[0];
  EXPECT_EQ(q.UnitCode, "QHB");  // not the code standing before the first unit
  EXPECT_EQ(q.PCode, 5001);
  EXPECT_EQ(q.UnitName, std::string("Alphaville Rescue Unit With A Long Name").substr(0, 30));
  EXPECT_EQ(q.District, "North District");
  EXPECT_EQ(q.Region, "Metro");
  EXPECT_EQ(q.Suburb, "ALPHAVILLE");
  EXPECT_EQ(q.UnitManagerID, 42);
  EXPECT_EQ(q.DOPhoneNo, "0400000001");
  EXPECT_EQ(q.TalkGroup, "TG7");
  EXPECT_EQ(q.AddressLine1, "1 First Street");
  EXPECT_EQ(q.AddressLine2, "Rear Shed");
  EXPECT_EQ(q.EmailAddress, "qhb@example.org");
  EXPECT_EQ(q.OfficerPagerGroup, 20);
  EXPECT_EQ(q.GRNSamplePeriod, 300);
  EXPECT_EQ(q.AllPagerGroup, 23);
  EXPECT_DOUBLE_EQ(q.Geometry.lat, -34.9285);
  EXPECT_DOUBLE_EQ(q.Geometry.lng, 138.6007);
  EXPECT_EQ(q.Index, 0);
  const tORQUnitRec &p = (*units)[1];  // the commented unit OLD is not counted
  EXPECT_EQ(p.UnitCode, "PZD");
  EXPECT_EQ(p.PCode, 0);
  EXPECT_EQ(p.Geometry.lat, 0.0);
  EXPECT_TRUE((*units)[2].UnitCode.empty());
  EXPECT_EQ((*units)[3].UnitCode, "qhb");
}

// The task-type loader takes no file name and finds the upper-case file; five entries come back in
// file order, two of them empty, with rc 5 "OK".
TEST_F(RefLists, TaskTypeFileTakesEveryLongLine) {
  Install("TaskTypes.xml", "TASKTYPES.XML");
  tRC rc;
  LoadTaskTypesFromXML(rc);
  EXPECT_EQ(rc.AsInt, 5);
  EXPECT_EQ(rc.AsStr, "OK");
  EXPECT_EQ(*gTaskTypes.Get(),
            (ArrayOfString{"", "TREE DOWN", "FLOODING SALVAGE", "", "RESCUE GENERAL"}));
}

// A line holding several tags is what the first tag of the fixed test order makes it.
TEST_F(RefLists, TheFirstTagOfTheTestOrderDecidesALine) {
  // Trace: "<SUBURB><Name>LOST" counts as an opening tag, so LOST is lost. Name, PCode and Zone
  // win their lines, ZoneName Z2 comes from the line ending "</Suburb>", and C3 overwrites the
  // first slot's Council. This gives slot one "N1", 5, "C3", 4, "Z2" and an empty second slot.
  testsupport::WriteFile(testsupport::ProgramFolder() + "Suburbs.xml",
                         "<Suburb>\n"
                         "<SUBURB><Name>LOST</Name>\n"                 // an opening tag: skipped
                         "<Council>C1</Council><Name>N1</Name>\n"      // Name before Council
                         "<Council>C2</Council><PCode>5</PCode>\n"     // PCode before Council
                         "<ZoneName>Z1</ZoneName><Zone>4</Zone>\n"     // Zone before ZoneName
                         "<ZoneName>Z2</ZoneName></Suburb>\n"          // a value, not the end
                         "<Council>C3</Council>\n"                     // still the first slot
                         "</Suburb>\n");
  tRC rc;
  LoadSuburbArrayFromXML("Suburbs.xml", rc);
  ASSERT_EQ(rc.AsInt, 2);
  ExpectSuburbs(*gSuburbs.Get(), {Suburb("N1", 5, "C3", 4, "Z2"), Suburb("", 0, "", 0, "")});

  // The same rule holds for units: the opening line sets no UnitCode, and on each later line the
  // tag that wins is the one the loader tests first: PCode, AddressLine2, GRNSamplePeriod,
  // Geometry.lat, Region and DOPhoneNo. Their partners stay at 0 or empty.
  testsupport::WriteFile(testsupport::ProgramFolder() + "ORQUnits.xml",
                         "<ORQUnit><UnitCode>NOT</UnitCode>\n"  // only moves to the first slot
                         "<UnitName>U</UnitName><PCode>7</PCode>\n"
                         "<EmailAddress>e@x</EmailAddress><AddressLine2>A2</AddressLine2>\n"
                         "<AllPagerGroup>1</AllPagerGroup><GRNSamplePeriod>2</GRNSamplePeriod>\n"
                         "<Geometry.lng>1.5</Geometry.lng><Geometry.lat>2.5</Geometry.lat>\n"
                         "<Suburb>S</Suburb><Region>R</Region>\n"
                         "<TalkGroup>T</TalkGroup><DOPhoneNo>D</DOPhoneNo>\n"
                         "</ORQUnit>\n");
  LoadORQUnitsArrayFromXML("ORQUnits.xml", rc);
  ASSERT_EQ(rc.AsInt, 1);
  const tORQUnitRec &u = gORQUnits.Get()->at(0);
  EXPECT_EQ(u.UnitCode, "");
  EXPECT_EQ(u.PCode, 7);
  EXPECT_EQ(u.UnitName, "");
  EXPECT_EQ(u.AddressLine2, "A2");
  EXPECT_EQ(u.EmailAddress, "");
  EXPECT_EQ(u.GRNSamplePeriod, 2);
  EXPECT_EQ(u.AllPagerGroup, 0);
  EXPECT_EQ(u.Geometry.lat, 2.5);
  EXPECT_EQ(u.Geometry.lng, 0.0);
  EXPECT_EQ(u.Region, "R");
  EXPECT_EQ(u.Suburb, "");
  EXPECT_EQ(u.DOPhoneNo, "D");
  EXPECT_EQ(u.TalkGroup, "");
}

// The file name, in any case, picks the record kind. Only named or non-empty records count, so the
// suburb fixture gives 5 of its 6 slots and the task types 3 of 5 entries. Commented-out records
// and files holding only an XML header give 0, and an unknown file name gives -1.
TEST_F(RefLists, CountsRecordsOfEachKind) {
  EXPECT_EQ(CountReferenceRecords("Suburbs.xml", Fixture("Suburbs.xml")), 5);  // named ones
  EXPECT_EQ(CountReferenceRecords("SUBURBS.XML", "<Suburb>\n<Name></Name>\n</Suburb>\n"), 0);
  EXPECT_EQ(CountReferenceRecords("ORQUnits.xml", Fixture("ORQUnits.xml")), 3);
  EXPECT_EQ(CountReferenceRecords("orqunits.xml", "<!--\n<ORQUnit><UnitCode>A</UnitCode>\n-->"), 0);
  EXPECT_EQ(CountReferenceRecords("TaskTypes.xml", Fixture("TaskTypes.xml")), 3);
  EXPECT_EQ(CountReferenceRecords("TaskTypes.xml", "<?xml version=\"1.0\"?>\n"), 0);
  EXPECT_EQ(CountReferenceRecords("Notes.txt", "a\r\n"), -1);
}

// Readers on other threads see either the old list or the new one, never a part of either.
TEST_F(RefLists, ReadersNeverSeeAListHalfLoaded) {
  // A reader thread keeps taking snapshots while the main thread reloads the same file 200 times.
  Install("Suburbs.xml", "Suburbs.xml");
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::thread reader([&] {
    while (!stop.load()) {
      const auto list = gSuburbs.Get();
      // Any non-empty snapshot must be the whole loaded fixture: six records, with the fifth
      // holding the second Delta council.
      if (!list->empty() && (list->size() != 6 || (*list)[4].Council != "Second Delta Council"))
        ++bad;
      std::string zone = GetZoneNameFromSuburb("charlie bay");
      // The zone lookup takes its own snapshot, so an empty answer is accepted as well as the
      // loaded one.
      if (!list->empty() && zone != "Charlie South" && zone != "") ++bad;
    }
  });
  for (int i = 0; i < 200; ++i) {
    tRC rc;
    LoadSuburbArrayFromXML("Suburbs.xml", rc);
    ASSERT_EQ(rc.AsInt, 6);
  }
  stop = true;
  reader.join();
  EXPECT_EQ(bad.load(), 0);
}

// ---------------------------------------------------------------------------------------------
// Lookups

TEST_F(RefLists, UnitLookupResetsThenCopiesTheFirstExactMatch) {
  Install("ORQUnits.xml", "ORQUnits.xml");  // the lookup loads the empty list itself
  tORQUnitRec u;
  u.UnitName = "stale";
  u.PCode = 9;
  u.UDO = 1;
  u.Escalation = 2;
  u.Created = 3;
  u.Index = 7;
  u.UnitManagerID = 11;
  u.GRNSamplePeriod = 12;
  u.Geometry.Street = "street kept";
  u.Geometry.lat = 1;
  u.MapZoom = 13;
  u.MapCentre.lat = 14;
  u.Spare = "spare kept";

  // A miss reports Found false and Index -1 and resets most fields. UnitManagerID,
  // GRNSamplePeriod, Geometry.Street, MapZoom, MapCentre and Spare keep what the caller left in
  // them.
  LoadORQUnitFromArray("XYZ", u);
  EXPECT_EQ(gORQUnits.Get()->size(), 4u);
  EXPECT_FALSE(u.Found);
  EXPECT_EQ(u.Index, -1);
  EXPECT_EQ(u.UnitName, "");
  EXPECT_EQ(u.PCode, 0);
  EXPECT_EQ(u.UDO, 0);
  EXPECT_EQ(u.Escalation, 0);
  EXPECT_EQ(u.Created, 0.0);
  EXPECT_EQ(u.Geometry.lat, 0.0);
  EXPECT_EQ(u.UnitManagerID, 11);
  EXPECT_EQ(u.GRNSamplePeriod, 12);
  EXPECT_EQ(u.Geometry.Street, "street kept");
  EXPECT_EQ(u.MapZoom, 13);
  EXPECT_EQ(u.MapCentre.lat, 14.0);
  EXPECT_EQ(u.Spare, "spare kept");

  LoadORQUnitFromArray("qhb", u);  // case matters: the lower-case twin, not QHB
  EXPECT_TRUE(u.Found);
  EXPECT_EQ(u.UnitName, "Lower-case twin");
  // A hit copies the whole record, so even the fields a miss keeps take the list's values.
  LoadORQUnitFromArray("QHB", u);
  EXPECT_TRUE(u.Found);
  EXPECT_EQ(u.EmailAddress, "qhb@example.org");
  EXPECT_EQ(u.UnitManagerID, 42);
  EXPECT_EQ(u.Spare, "");  // the whole record is copied
}

// The third slot's code is empty, yet an empty argument still matches nothing.
TEST_F(RefLists, AnEmptyUnitCodeFindsNothingNotEvenTheEmptyRecord) {
  Install("ORQUnits.xml", "ORQUnits.xml");
  tORQUnitRec u;
  LoadORQUnitFromArray("", u);
  EXPECT_FALSE(u.Found);
  EXPECT_EQ(u.Index, -1);
}

// Matching is exact, case included. On a miss PCode becomes 0 and Zone -1, while the caller's Name
// and Council are left as they were.
TEST_F(RefLists, SuburbRecordByExactName) {
  Install("Suburbs.xml", "Suburbs.xml");
  tRC rc;
  LoadSuburbArrayFromXML("Suburbs.xml", rc);
  tSuburbRec s;
  SuburbToSuburbRec("CHARLIE BAY", s);
  EXPECT_EQ(s.PCode, 5003);
  EXPECT_EQ(s.Council, "Charlie Council");
  EXPECT_EQ(s.Zone, 7);
  const struct { const char *Name; } misses[] = {{"charlie bay"}, {"NOWHERE"}, {""}};
  for (const auto &m : misses) {
    tSuburbRec t;
    t.Name = "caller's";
    t.Council = "caller's council";
    t.Zone = 5;
    SuburbToSuburbRec(m.Name, t);
    EXPECT_EQ(t.PCode, 0) << m.Name;
    EXPECT_EQ(t.Zone, -1) << m.Name;
    EXPECT_EQ(t.Name, "caller's") << m.Name;
    EXPECT_EQ(t.Council, "caller's council") << m.Name;
  }
}

// The loader runs only while the list is empty. It is passed the caller tag
// "ORQLib.SuburbToSuburbRec:200", and the second lookup finds the list it filled and does not call
// it again.
TEST_F(RefLists, SuburbRecordFallsBackToTheDatabaseLoaderOnlyWhenTheListIsEmpty) {
  int calls = 0;
  std::string caller;
  SetSuburbDatabaseLoader([&](const std::string &sCallingFunction, tRC &RC) {
    ++calls;
    caller = sCallingFunction;
    gSuburbs.Set({Suburb("ECHO RIDGE", 5010, "Echo Council", 2, "Echo")});
    RC.AsInt = RC.Count = 1;
  });
  tSuburbRec s;
  SuburbToSuburbRec("ECHO RIDGE", s);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(caller, "ORQLib.SuburbToSuburbRec:200");
  EXPECT_EQ(s.PCode, 5010);
  SuburbToSuburbRec("ECHO RIDGE", s);
  EXPECT_EQ(calls, 1);

  // Without a loader an empty list stays empty.
  SetSuburbDatabaseLoader(nullptr);
  gSuburbs.Reset();
  tSuburbRec t;
  SuburbToSuburbRec("ECHO RIDGE", t);
  EXPECT_EQ(t.PCode, 0);
  EXPECT_EQ(t.Zone, -1);
}

// With no list loaded, both lookups give "", not "Unknown.". Once loaded, the argument's case is
// ignored but the stored name's is not, so "Bravo Park" is never found. The council lookup passes
// over the first DELTA HEIGHTS, whose council is empty, to the second record's council.
TEST_F(RefLists, ZoneNameAndCouncilOfASuburb) {
  EXPECT_EQ(GetZoneNameFromSuburb("ALPHAVILLE"), "");
  EXPECT_EQ(SuburbToCouncil("ALPHAVILLE"), "");
  Install("Suburbs.xml", "Suburbs.xml");
  tRC rc;
  LoadSuburbArrayFromXML("Suburbs.xml", rc);
  const struct {
    const char *Arg, *Zone, *Council;
  } cases[] = {
      {"alphaville", "Alpha North", "City of Alpha"},
      {"Charlie Bay", "Charlie South", "Charlie Council"},  // the third record
      {"BRAVO PARK", "", "Unknown."},  // stored in mixed case: no zone; and no council
      {"delta heights", "", "Second Delta Council"},  // the first has an empty council
      {"NOWHERE", "", "Unknown."},
      {"", "", "Unknown."},  // never the empty record
  };
  for (const auto &c : cases) {
    EXPECT_EQ(GetZoneNameFromSuburb(c.Arg), c.Zone) << c.Arg;
    EXPECT_EQ(SuburbToCouncil(c.Arg), c.Council) << c.Arg;
  }
}

// With no members loaded, AsInt is -44 and AsStr is untouched. Otherwise empty parts between
// commas are skipped, and each id becomes its member's initials, else their name, else stays as
// the id; the text ends with "." and Count is the number of ids. Ids match whole, so 120 and 12
// stay apart, and when no id is a member the text is "" with Count 0.
TEST_F(RefLists, CrewIdsBecomeInitials) {
  tRC rc;
  rc.AsStr = "untouched";
  CrewIDsToInitials("12,7.", rc);
  EXPECT_EQ(rc.AsInt, -44);
  EXPECT_EQ(rc.AsStr, "untouched");

  ArrayOfMembers members(4);
  members[0].ID = 12;
  members[0].Initials = "AB";
  members[1].ID = 7;
  members[1].Name = "Jo";
  members[2].ID = 3;  // neither initials nor name: left as its id
  members[3].ID = 120;
  members[3].Initials = "CD";
  gMembers.Set(members);
  const struct {
    const char *Ids, *Text;
    int32_t Count;
  } cases[] = {
      {"12,7.", "AB,Jo.", 2},    {",12,7,", "AB,Jo.", 2}, {"120,12", "CD,AB.", 2},
      {"7,3,99", "Jo,3,99.", 3}, {"1,2", "", 0},          {"1,23", "", 0},
  };
  for (const auto &c : cases) {
    tRC r;
    CrewIDsToInitials(c.Ids, r);
    EXPECT_EQ(r.AsInt, 0) << c.Ids;
    EXPECT_EQ(r.AsStr, c.Text) << c.Ids;
    EXPECT_EQ(r.Count, c.Count) << c.Ids;
  }
}

}  // namespace
