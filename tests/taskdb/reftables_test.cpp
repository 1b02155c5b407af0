/*
 * Tests the loaders that fill the shared reference lists from the task database: members filtered
 * by unit and active flag, ORQ units, T-cards, ropes, location tokens and suburbs, plus InitDB,
 * which runs them in turn. The RefTables fixture opens a RawDB on the fixture's database path so
 * each test can seed rows directly, and it resets the four global lists so no test sees another's
 * data. Each test inserts rows and calls one loader. It then checks the returned array or the
 * global list the loader replaced, the tRC values, and the exception reports or syslog lines left
 * behind.
 */
#include "taskdb/reftables.h"

#include <gtest/gtest.h>

#include "dbfixture.h"
#include "support.h"
#include "tasklib/orqsettings.h"
#include "tasklib/reflists.h"

using namespace vqx;

using dbtest::RawDB;
namespace fb = platform::fb;

namespace {

// Adds to the database fixture a raw connection for seeding rows, plus helpers that read member
// names back and count syslog lines.
class RefTables : public dbtest::TaskDBTest {
protected:
  // The base setup runs first so that path_ names a ready database before RawDB opens it. The
  // lists are reset because several loaders leave a list as it was when they find no rows, so a
  // list left by an earlier test would otherwise survive.
  void SetUp() override {
    TaskDBTest::SetUp();
    raw_ = std::make_unique<RawDB>(path_);
    gSuburbs.Reset();
    gORQUnits.Reset();
    gTCards.Reset();
    gRopes.Reset();
  }
  // Inserts one member with only the columns that the member filters and orderings use;
  // EncryptedPassword gets a fixed text so the row has one.
  void AddMember(int id, const char *unit, const char *active, const char *name, const char *last) {
    raw_->Exec("INSERT INTO Members (ID, ORQUnit, ActiveMember, Name, Lastname, EncryptedPassword) "
               "VALUES (?, ?, ?, ?, ?, 'c2VjcmV0')",
               {fb::Value::Integer(id), fb::Value::Text(unit), fb::Value::Text(active),
                fb::Value::Text(name), fb::Value::Text(last)});
  }
  // Collects the names in array order, so a comparison checks both which members were chosen and
  // how they are ordered.
  static std::vector<std::string> Names(const ArrayOfMembers &m) {
    std::vector<std::string> out;
    for (const auto &x : m) out.push_back(x.Name);
    return out;
  }
  // Counts the syslog lines whose record ID equals id, which lets a test check that a loader did
  // or did not log a given message.
  static int CountSyslog(int32_t id) {
    int n = 0;
    for (const auto &l : testsupport::SyslogLines()) n += l.Rec.ID == id;
    return n;
  }
  // Raw connection used only to seed and inspect rows outside the code under test.
  std::unique_ptr<RawDB> raw_;
};

using Strings = std::vector<std::string>;

}  // namespace

TEST_F(RefTables, MembersOfAUnitByTheirActiveFlag) {
  AddMember(1, "QHB", "T", "Cara", "Zed");
  AddMember(2, "QHB", "F", "Bob", "Young");
  AddMember(3, "KVT", "T", "Abe", "Xu");
  AddMember(4, "QHB", "T", "Dan", "Able");
  // Unit QHB with flag T keeps Cara and Dan and drops the inactive Bob and the KVT member; Name
  // order puts Cara first.
  EXPECT_EQ((Strings{"Cara", "Dan"}), Names(LoadMemberArrayFromFDB("QHB", "Name", "T", "Test:1")));
  // LastName order swaps them, because Dan's Able sorts before Cara's Zed.
  EXPECT_EQ((Strings{"Dan", "Cara"}), Names(LoadMemberArrayFromFDB("QHB", "LastName", "T", "Test:1")));
  // An empty unit and an empty flag drop both filters, and an empty order falls back to Name, so
  // all four members come back alphabetically.
  EXPECT_EQ((Strings{"Abe", "Bob", "Cara", "Dan"}), Names(LoadMemberArrayFromFDB("", "", "", "Test:1")));
  // Only the unit filter applies here, so the inactive Bob is included.
  EXPECT_EQ((Strings{"Bob", "Cara", "Dan"}), Names(LoadMemberArrayFromFDB("QHB", "", "", "Test:1")));
  // The unit with a quote in it is passed as a value, so it matches no row and raises no exception
  // report.
  EXPECT_TRUE(LoadMemberArrayFromFDB("Q'B", "Name", "T", "Test:1").empty());
  EXPECT_TRUE(ExceptionReports().empty());
}

TEST_F(RefTables, AMemberFilterLongerThanItsColumnMatchesNothingQuietly) {
  AddMember(1, "QHB", "T", "Cara", "Zed");
  // Each case gives a unit filter, a flag filter and the expected row count. A 21-character unit
  // or a two-character flag is longer than its column and finds nothing. Trailing blanks still
  // match, even when they take the unit to 15 characters.
  const struct {
    std::string unit, active;
    size_t members;
  } cases[] = {
      {std::string(21, 'Q'), "T", 0},
      {"QHB", "TT", 0},
      {"QHB", "T   ", 1},                    // trailing blanks, as a comparison ignores them
      {"QHB" + std::string(12, ' '), "T", 1},
  };
  // The streamed text names the filters of any failing case.
  for (const auto &c : cases) {
    EXPECT_EQ(c.members, LoadMemberArrayFromFDB(c.unit, "Name", c.active, "Test:1").size())
        << "\"" << c.unit << "\" \"" << c.active << "\"";
  }
  EXPECT_TRUE(ExceptionReports().empty());
  // An overlong filter also writes no syslog line with ID 5003, so it stays quiet in both places.
  EXPECT_EQ(0, CountSyslog(5003));
}

TEST_F(RefTables, TheMemberOrderComesFromAnAllowList) {
  AddMember(1, "QHB", "T", "Cara", "Able");
  AddMember(2, "QHB", "T", "Abe", "Zed");
  // Order names match regardless of case: lastname sorts Cara (Able) before Abe (Zed).
  EXPECT_EQ((Strings{"Cara", "Abe"}), Names(LoadMemberArrayFromFDB("QHB", "lastname", "T", "Test:1")));
  // None of these order values is on the allow list, so each falls back to Name order: Abe, then
  // Cara.
  for (const char *hostile : {"Name; DELETE FROM Members", "(SELECT 1)", "LastName DESC", "Nonexistent"})
    EXPECT_EQ((Strings{"Abe", "Cara"}), Names(LoadMemberArrayFromFDB("QHB", hostile, "T", "Test:1"))) << hostile;
  // The table still holds both rows, so no order value changed the data.
  EXPECT_EQ("2", raw_->Scalar("SELECT COUNT(*) FROM Members"));
  EXPECT_TRUE(ExceptionReports().empty());
}

TEST_F(RefTables, MemberRowsWithoutAnIdLeaveEmptyElementsAtTheEnd) {
  AddMember(1, "QHB", "T", "A", "A");
  AddMember(0, "QHB", "T", "Zero", "Z");
  AddMember(2, "QHB", "T", "B", "B");
  AddMember(3, "QHB", "T", "C", "C");
  AddMember(4, "QHB", "T", "D", "D");
  // The ID-0 row is counted in the array's length but not placed. The four real members fill the
  // first slots in name order, and the fifth element keeps its defaults.
  const ArrayOfMembers m = LoadMemberArrayFromFDB("QHB", "Name", "T", "Test:1");
  ASSERT_EQ(5u, m.size());
  EXPECT_EQ((Strings{"A", "B", "C", "D", ""}), Names(m));
  EXPECT_EQ(0, m[4].ID);
}

TEST_F(RefTables, MemberColumnsFollowTheirRules) {
  // One row exercises each column rule: padded and lower-case text, a 40-character suburb, a NULL
  // flag and a NULL StatusSet.
  raw_->Exec("INSERT INTO Members (ID, ORQUnit, ActiveMember, Administrator, OnTask, CPR, BA, Suburb, "
             "Initials, CrewLeader, DVO_31, T_Card, Geometry_lat, Geometry_Timestamp, StatusSet, "
             "EncryptedPassword) VALUES (7, ' QHB ', 't', 't', 't', 'T', NULL, ?, '  JB ', 'yes', 'abc', "
             "'x', -34.5, 45000.5, NULL, 'c2VjcmV0')",
             {fb::Value::Text(std::string(40, 'S'))});
  // No filters are given, so the single row comes back whatever its padded unit holds.
  const ArrayOfMembers m = LoadMemberArrayFromFDB("", "", "", "Test:1");
  ASSERT_EQ(1u, m.size());
  const tMemberRec &r = m[0];
  EXPECT_EQ(7, r.ID);
  EXPECT_TRUE(r.ActiveMember);    // upper-cased first
  EXPECT_FALSE(r.Administrator);  // compared as stored
  EXPECT_FALSE(r.OnTask);
  EXPECT_TRUE(r.CPR);
  // A NULL flag reads as false.
  EXPECT_FALSE(r.BA);
  // The stored unit ' QHB ' is trimmed.
  EXPECT_EQ("QHB", r.ORQUnit);
  // Suburb is cut to 30 of its 40 characters.
  EXPECT_EQ(std::string(30, 'S'), r.Suburb.str());
  EXPECT_EQ("JB", r.Initials);
  // CrewLeader is upper-cased.
  EXPECT_EQ("YES", r.CrewLeader);
  // DVO_31 is upper-cased and cut to two characters, so abc gives AB.
  EXPECT_EQ("AB", r.DVO_31);
  EXPECT_EQ("X", r.T_Card);
  EXPECT_DOUBLE_EQ(-34.5, r.Geometry.lat);
  EXPECT_DOUBLE_EQ(45000.5, r.Geometry.Timestamp);
  // A NULL StatusSet reads as -1, not 0.
  EXPECT_EQ(-1.0, r.StatusSet);
  EXPECT_EQ("", r.EncryptedPassword) << "never read into memory";
}

TEST_F(RefTables, NoMembersWithoutADatabasePath) {
  AddMember(1, "QHB", "T", "A", "A");
  // With DBPath cleared, the loader returns an empty array although a matching member exists, and
  // it raises no exception report.
  gORQSettings.Update([](tORQSettings &s) { s.DBPath.clear(); });
  EXPECT_TRUE(LoadMemberArrayFromFDB("QHB", "Name", "T", "Test:1").empty());
  EXPECT_TRUE(ExceptionReports().empty());
}

TEST_F(RefTables, Units) {
  // This row's four-character code QHBX loads as QHB, its 40-character name is cut to 30
  // characters, and its TalkGroup TG12 is cut to TG1.
  raw_->Exec("INSERT INTO ORQUnits (UnitCode, UnitName, District, TalkGroup, GeometryLat, MapCentreLng, "
             "MapZoom, Created) VALUES ('QHBX', ?, 'Central', 'TG12', -34.9, 138.6, 14, '2023-01-02 03:04:05')",
             {fb::Value::Text("Queens Head Bay Rescue Unit Of The Coast")});
  raw_->Exec("INSERT INTO ORQUnits (UnitCode, UnitName) VALUES ('KVT', 'Kent Vale')");
  // Three units from the unit file, one of them also in the database.
  const char *codes[] = {"AAA", "QHB", "ZZZ"};
  // The list before the load holds AAA, QHB and ZZZ, with fields the database does not supply, so
  // the test can show that none of them survive.
  ArrayOfORQUnits before(3);
  for (size_t k = 0; k < 3; ++k) {
    before[k].UnitCode = codes[k];
    before[k].Region = "North";
    before[k].GRNSamplePeriod = 77;
    before[k].Geometry.lng = 150.5;
  }
  gORQUnits.Set(before);
  // Cleared so that the later counts of ID 11011 see only this test's loads.
  testsupport::ClearSyslog();
  tRC rc;
  LoadORQUnitsArrayFromFDB("Test:1", rc);
  // AsInt carries the two database rows, with the text Count.
  EXPECT_EQ(2, rc.AsInt);
  EXPECT_EQ("Count", rc.AsStr);
  auto units = gORQUnits.Get();
  ASSERT_EQ(2u, units->size()) << "the database's units replace the list";
  // KVT comes first, and each unit's Index is its position in the new list.
  EXPECT_EQ("KVT", (*units)[0].UnitCode);
  EXPECT_EQ(0, (*units)[0].Index);
  EXPECT_EQ("QHB", (*units)[1].UnitCode);
  EXPECT_EQ(1, (*units)[1].Index);
  EXPECT_EQ("Queens Head Bay Rescue Unit Of", (*units)[1].UnitName);
  EXPECT_EQ("TG1", (*units)[1].TalkGroup);
  EXPECT_DOUBLE_EQ(-34.9, (*units)[1].Geometry.lat);
  EXPECT_DOUBLE_EQ(138.6, (*units)[1].MapCentre.lng);
  EXPECT_EQ(14, (*units)[1].MapZoom);
  // The Created text is read as the same date-time value that EncodeDateTime builds.
  EXPECT_DOUBLE_EQ(EncodeDateTime(2023, 1, 2, 3, 4, 5), (*units)[1].Created);
  for (const auto &u : *units) {  // nothing carried over from the units before
    EXPECT_EQ("", u.Region) << u.UnitCode;
    EXPECT_EQ(0, u.GRNSamplePeriod) << u.UnitCode;
    EXPECT_EQ(0.0, u.Geometry.lng) << u.UnitCode;
  }
  tORQUnitRec found;
  // AAA was only in the old list, so after the replacement the lookup leaves Found false.
  LoadORQUnitFromArray("AAA", found);
  EXPECT_FALSE(found.Found) << "a unit the database does not hold is not found";
  LoadORQUnitFromArray("KVT", found);
  EXPECT_TRUE(found.Found);
  EXPECT_EQ(0, CountSyslog(11011));

  // A unit without a code is skipped and leaves the last place unfilled.
  raw_->Exec("INSERT INTO ORQUnits (UnitCode, UnitName) VALUES ('', 'Aaa blank')");
  // With a blank-code row added, the table holds three rows. The blank one is skipped and logged
  // once with ID 11011, and AsInt still counts the 2 units filled.
  LoadORQUnitsArrayFromFDB("Test:2", rc);
  EXPECT_EQ(2, rc.AsInt);
  EXPECT_EQ(1, CountSyslog(11011));
  units = gORQUnits.Get();
  // The list is as long as the row count, so the skipped row's slot stays default at the end.
  ASSERT_EQ(3u, units->size());
  EXPECT_EQ("KVT", (*units)[0].UnitCode);
  EXPECT_EQ("QHB", (*units)[1].UnitCode);
  EXPECT_EQ("", (*units)[2].UnitCode) << "the blank unit's place stays unfilled";
  EXPECT_EQ("", (*units)[2].UnitName);
  for (const auto &l : testsupport::SyslogLines()) {
    if (l.Rec.ID == 11011) {
      EXPECT_EQ("ORQLib.LoadORQUnitsArrayFromFDB:400 Blank unit!", l.Rec.Message);
    }
  }
  EXPECT_TRUE(ExceptionReports().empty());
}

TEST_F(RefTables, AUnitListThatCannotBeReadLeavesTheListAsItWas) {
  ArrayOfORQUnits before(1);
  before[0].UnitCode = "QHB";
  gORQUnits.Set(before);
  raw_->Exec("ALTER TABLE ORQUnits DROP MapZoom");  // the rows can be counted but not taken
  raw_->Exec("INSERT INTO ORQUnits (UnitCode, UnitName) VALUES ('KVT', 'Kent Vale')");
  tRC rc;
  LoadORQUnitsArrayFromFDB("Test:1", rc);
  // Counting works but fetching fails, so AsInt and AsStr both read -1, and the list still holds
  // the single QHB unit set before.
  EXPECT_EQ(-1, rc.AsInt);
  EXPECT_EQ("-1", rc.AsStr);
  ASSERT_EQ(1u, gORQUnits.Get()->size());
  EXPECT_EQ("QHB", (*gORQUnits.Get())[0].UnitCode);
}

TEST_F(RefTables, CardsAndRopes) {
  // The cards go in out of name order, and this card's four-character unit loads as QHB.
  raw_->Exec("INSERT INTO T_Cards VALUES ('Second', '1,2', 'QHBX', 5, 6, 'QHB31')");
  raw_->Exec("INSERT INTO T_Cards VALUES ('First', '3', 'KVT', 0, NULL, '')");
  raw_->Exec("INSERT INTO Ropes VALUES ('R2', '2020-05-01 00:00:00', NULL, 'Blue', 'Truck', 'QHBX')");
  // The loader returns the number of rows read.
  EXPECT_EQ(2, LoadTCardArrayFromFDB());
  const auto cards = gTCards.Get();
  ASSERT_EQ(2u, cards->size());
  // First comes before Second, although it was inserted after it.
  EXPECT_EQ("First", (*cards)[0].TCardName);
  EXPECT_EQ("Second", (*cards)[1].TCardName);
  EXPECT_EQ("QHB", (*cards)[1].ORQUnit);
  EXPECT_EQ("1,2", (*cards)[1].CrewIDs);
  EXPECT_EQ(5, (*cards)[1].TeamLeaderID);
  EXPECT_EQ(6, (*cards)[1].DriverID);
  EXPECT_EQ("QHB31", (*cards)[1].Vehicle);
  EXPECT_EQ(1, LoadRopeArrayFromFDB());
  const auto ropes = gRopes.Get();
  ASSERT_EQ(1u, ropes->size());
  EXPECT_EQ("R2", (*ropes)[0].RopeID);
  // The manufacture time becomes a date value, and the NULL withdrawal reads as 0.
  EXPECT_DOUBLE_EQ(EncodeDate(2020, 5, 1), (*ropes)[0].DateOfManufacture);
  EXPECT_EQ(0, (*ropes)[0].DateWithdrawn);
  // The rope's unit QHBX is also cut to QHB.
  EXPECT_EQ("QHB", (*ropes)[0].ORQUnit);

  raw_->Exec("DELETE FROM T_Cards");
  // With the table empty, the loader returns 0 and the two cards stay in place.
  EXPECT_EQ(0, LoadTCardArrayFromFDB());
  EXPECT_EQ(2u, gTCards.Get()->size()) << "an empty table leaves the list as it was";
}

TEST_F(RefTables, LocationTexts) {
  // Adds one location token for a member, stamped at hour h of a fixed day.
  auto add = [&](int id, const char *loc, int h) {
    raw_->Exec("INSERT INTO LocationTokens (ID, Location, Updated) VALUES (?, ?, ?)",
               {fb::Value::Integer(id), fb::Value::Text(loc), fb::Value::DateTime(EncodeDateTime(2023, 6, 28, h, 0, 0))});
  };
  // With no tokens the loader returns 0; the first two texts read No location data and the third
  // is empty.
  EXPECT_EQ(0, LoadLocationTokensFromFDB());
  auto texts = gORQSettings.Get()->LocationTexts;
  EXPECT_EQ("No location data.", texts[0]);
  EXPECT_EQ("No location data.", texts[1]);
  EXPECT_EQ("", texts[2]);

  // Member 71 goes Home at 07:00 and Away at 08:00; member 72 goes Home at 09:00, then X at 10:00.
  add(71, "H", 7);
  add(71, "A", 8);
  add(72, "H", 9);
  add(72, "X", 10);
  // The return value counts all four tokens, and the texts show each member's state as a word, a
  // time and a day.
  EXPECT_EQ(4, LoadLocationTokensFromFDB());
  texts = gORQSettings.Get()->LocationTexts;
  EXPECT_EQ("Away at 08:00 28/06/23", texts[0]);
  // Member 72's X token at 10:00 does not displace its Home at 09:00.
  EXPECT_EQ("Home at 09:00 28/06/23", texts[1]);
  EXPECT_EQ("", texts[2]);
  EXPECT_EQ("", texts[3]);

  add(72, "A", 9);
  LoadLocationTokensFromFDB();
  EXPECT_EQ("???", gORQSettings.Get()->LocationTexts[1]);
}

TEST_F(RefTables, Suburbs) {
  // Names are stored in mixed case and load upper-cased.
  raw_->Exec("INSERT INTO Suburbs VALUES ('Mount Barker', 5251, 3, 'Hills', 'Mount Barker Council')");
  raw_->Exec("INSERT INTO Suburbs VALUES ('AdeLaide', 5000, 1, 'City', 'City of Adelaide')");
  // A five-element list is set first, to show that the load replaces it with exactly the two rows.
  gSuburbs.Set(ArrayOfSuburbs(5));
  tRC rc;
  LoadSuburbArrayFromFDB("Test:1", rc);
  // AsInt and Count both hold the row count, with Code 0 and an empty AsStr.
  EXPECT_EQ(2, rc.AsInt);
  EXPECT_EQ(2, rc.Count);
  EXPECT_EQ(0, rc.Code);
  EXPECT_EQ("", rc.AsStr);
  const auto list = gSuburbs.Get();
  ASSERT_EQ(2u, list->size());
  EXPECT_EQ("ADELAIDE", (*list)[0].Name);
  EXPECT_EQ(5000, (*list)[0].PCode);
  EXPECT_EQ("City", (*list)[0].ZoneName);
  EXPECT_EQ("MOUNT BARKER", (*list)[1].Name);
  EXPECT_EQ(3, (*list)[1].Zone);
  EXPECT_EQ("Mount Barker Council", (*list)[1].Council);

  raw_->Exec("DELETE FROM Suburbs");
  LoadSuburbArrayFromFDB("Test:1", rc);
  // An empty table gives AsInt 0 and leaves the two suburbs in place.
  EXPECT_EQ(0, rc.AsInt);
  EXPECT_EQ(2u, gSuburbs.Get()->size());

  gORQSettings.Update([](tORQSettings &s) { s.DBPath.clear(); });
  LoadSuburbArrayFromFDB("Test:1", rc);
  // Without a DBPath, Code becomes -99, AsInt stays 0 and the list still keeps its two suburbs.
  EXPECT_EQ(-99, rc.Code);
  EXPECT_EQ(0, rc.AsInt);
  EXPECT_EQ(2u, gSuburbs.Get()->size());
}

TEST_F(RefTables, TheSuburbLookupFallsBackToTheDatabase) {
  raw_->Exec("INSERT INTO Suburbs VALUES ('Glenelg', 5045, 2, 'Bay', 'Holdfast Bay')");
  // Once installed, a lookup for a suburb missing from the empty list is answered from the
  // database row, and the global list ends up with one suburb.
  InstallSuburbDatabaseLoader();
  tSuburbRec s;
  SuburbToSuburbRec("GLENELG", s);
  EXPECT_EQ(5045, s.PCode);
  EXPECT_EQ("Holdfast Bay", s.Council);
  EXPECT_EQ(1u, gSuburbs.Get()->size());
}

TEST_F(RefTables, InitDBLoadsTheListsInOrder) {
  raw_->Exec("INSERT INTO Suburbs VALUES ('Glenelg', 5045, 2, 'Bay', 'Holdfast Bay')");
  raw_->Exec("INSERT INTO ORQUnits (UnitCode, UnitName) VALUES ('QHB', 'Queens Head')");
  raw_->Exec("INSERT INTO T_Cards (TCardName) VALUES ('A')");
  raw_->Exec("INSERT INTO Ropes (RopeID) VALUES ('R1')");
  raw_->Exec("INSERT INTO LocationTokens (ID, Location, Updated) VALUES (71, 'H', '2023-06-28 07:00:00')");
  // InitDB fills every list from its single seeded row, including the location text.
  EXPECT_TRUE(InitDB());
  EXPECT_EQ(1u, gSuburbs.Get()->size());
  EXPECT_EQ(1u, gORQUnits.Get()->size());
  EXPECT_EQ(1u, gTCards.Get()->size());
  EXPECT_EQ(1u, gRopes.Get()->size());
  EXPECT_EQ("Home at 07:00 28/06/23", gORQSettings.Get()->LocationTexts[0]);
  const auto lines = testsupport::SyslogLines();
  ASSERT_GE(lines.size(), 2u);
  // The first syslog line records the start with the quoted DBPath; the last has ID 61060 and
  // begins with the finally text.
  EXPECT_EQ("INIT DB:Started. DBPath=\"" + path_ + "\"", lines.front().Rec.Message);
  EXPECT_EQ(61060, lines.back().Rec.ID);
  EXPECT_EQ(0u, lines.back().Rec.Message.find("INIT DB:finally. CD="));
}

TEST_F(RefTables, InitDBWithoutAPathLoadsNothing) {
  gORQSettings.Update([](tORQSettings &s) { s.DBPath.clear(); });
  // Without a DBPath, InitDB returns false and writes only the start and finally lines, with no
  // exception report.
  EXPECT_FALSE(InitDB());
  const auto lines = testsupport::SyslogLines();
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ("INIT DB:Started. DBPath=\"\"", lines[0].Rec.Message);
  EXPECT_EQ(0u, lines[1].Rec.Message.find("INIT DB:finally. CD="));
  EXPECT_TRUE(ExceptionReports().empty());
}

TEST_F(RefTables, InitDBStopsWhenTheSuburbsCannotBeRead) {
  raw_->Exec("INSERT INTO T_Cards (TCardName) VALUES ('A')");
  raw_->Exec("DROP TABLE Suburbs");
  // Reading the dropped Suburbs table fails and InitDB stops, so the cards are never loaded
  // although a card row exists.
  EXPECT_FALSE(InitDB());
  EXPECT_TRUE(gTCards.Get()->empty());
  bool reported = false;
  for (const auto &l : testsupport::SyslogLines())
    if (l.Rec.ID == 1060) {
      reported = true;
      EXPECT_EQ("ORQLib.InitDB:950 ORQLib.LoadSuburbArrayFromFDB RC.AsInt=0 RC.Code=-99 \"Exception\"",
                l.Rec.Message);
    }
  EXPECT_TRUE(reported);
}

TEST_F(RefTables, TheMemberStatementCarriesItsTraceConditionAndItsValuesAsParameters) {
  AddMember(1, "QHB", "T", "A", "A");
  raw_->Exec("ALTER TABLE Members DROP ResponseETA");  // the list of columns no longer fits
  EXPECT_TRUE(LoadMemberArrayFromFDB("QHB", "Name", "T", "Test:1").empty());
  // The report of the failed statement shows the text sent. The trace condition comes first, the
  // unit and flag are ? parameters, and the ORDER BY uses the allow-listed Name. The column list
  // never names EncryptedPassword.
  const std::string report = AllReports();
  EXPECT_NE(std::string::npos,
            report.find(" FROM Members WHERE 71008.300=71008.300 AND Members.ORQUnit=? "
                        "AND Members.ActiveMember=? ORDER BY Name;</SQL>"));
  EXPECT_NE(std::string::npos, report.find("<SQL>SELECT AccessCardNo,ActiveMember,"));
  EXPECT_EQ(std::string::npos, report.find("EncryptedPassword"));
}
