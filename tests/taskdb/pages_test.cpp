/*
 * Tests SaveGRNPageToFDB and LoadGRNPageFromQuery on the fresh database that TaskDBTest sets up
 * and names in gORQSettings. A save reports through tRC.AsInt: 1 for an insert, 2 for an update of
 * an existing id, and negative codes for a key violation, a lock conflict or any other failure. A
 * load sets the page's own RC: 6 with "Loaded" when a row is found and -4 with "Not found" when
 * none is. Rows are checked through separate RawDB connections. The served-database tests run
 * fb_peer and page_writer children beside the saving process.
 */
#include "taskdb/pages.h"

#include <gtest/gtest.h>

#include "dbfixture.h"
#include "support.h"
#include "tasklib/orqsettings.h"

using namespace vqx;

using dbtest::RawDB;

namespace {

class Pages : public dbtest::TaskDBTest {
protected:
  // ID 85970001 with ORQ true; Suburb is given in mixed case because loads return it uppercase.
  static tGRNPageRec SamplePage() {
    tGRNPageRec p;
    p.ID = 85970001;
    p.CapCode = 1234567;
    p.DateTime = EncodeDateTime(2023, 6, 28, 7, 28, 0);
    p.Description = "TREE DOWN BLOCKING BOTH LANES";
    p.MapRef = "UBD 12 B4";
    p.MFSIncNo = 1;
    p.Priority = 2;
    p.ORQ = true;
    p.ORQUnit = "QHB";
    p.Street = "12 SMITH ST";
    p.Suburb = "Adelaide";
    p.TaskType = "TREE DOWN";
    p.RawText = "@@ALERT QHB TREE DOWN 12 SMITH ST ADELAIDE";
    return p;
  }

  // Loads the stored page of an id through a query as the task loader does.
  tGRNPageRec LoadPage(int32_t id) {
    RawDB raw(path_);
    fb::Transaction tra;
    tra.Start(raw.Db(), fb::TransactionParams{});
    fb::Query q;
    q.SetTransaction(&tra);
    q.SQL = "SELECT * FROM GRN_INCIDENT_PAGES WHERE ID = ?";
    q.Params = {fb::Value::Integer(id)};
    q.Open();
    tGRNPageRec page;
    LoadGRNPageFromQuery(q, "Test:1", page);
    return page;
  }
};

}  // namespace

TEST_F(Pages, SaveInsertsThenUpdatesAndLoadsBack) {
  tGRNPageRec page = SamplePage();
  tRC rc;
  // Code is preset to 5 to show that the save sets only AsInt and AsStr.
  rc.Code = 5;
  SaveGRNPageToFDB(page, "Test:100", rc);
  EXPECT_EQ(1, rc.AsInt);
  EXPECT_EQ("", rc.AsStr);
  EXPECT_EQ(5, rc.Code);
  // SysFn is filled only in the stored row; the caller's record keeps its empty value.
  EXPECT_EQ("", page.SysFn) << "the caller's record is not changed";

  RawDB raw(path_);
  // CREATED is kept so that the update below can be shown not to change it.
  const std::string created = raw.Scalar("SELECT CREATED FROM GRN_INCIDENT_PAGES WHERE ID = 85970001");
  EXPECT_EQ("F", raw.Scalar("SELECT ARCHIVED FROM GRN_INCIDENT_PAGES WHERE ID = 85970001"));
  EXPECT_EQ("2023-06-28 07:28:00", raw.Scalar("SELECT GRNDATETIME FROM GRN_INCIDENT_PAGES WHERE ID = 85970001"));

  tGRNPageRec loaded = LoadPage(85970001);
  EXPECT_EQ(6, loaded.RC.AsInt);
  EXPECT_EQ("Loaded", loaded.RC.AsStr);
  EXPECT_EQ(85970001, loaded.ID);
  EXPECT_EQ(1234567, loaded.CapCode);
  EXPECT_DOUBLE_EQ(page.DateTime, loaded.DateTime);
  EXPECT_EQ(page.Description, loaded.Description);
  EXPECT_EQ(page.MapRef, loaded.MapRef);
  EXPECT_EQ(1, loaded.MFSIncNo);
  EXPECT_EQ(2, loaded.Priority);
  EXPECT_TRUE(loaded.ORQ);
  EXPECT_EQ("QHB", loaded.ORQUnit);
  EXPECT_EQ(page.Street, loaded.Street);
  EXPECT_EQ("ADELAIDE", loaded.Suburb);
  EXPECT_EQ(page.TaskType, loaded.TaskType);
  EXPECT_EQ(page.RawText, loaded.RawText);
  // The stored trace is the caller text followed by "->ORQLib.SaveGRNPageToFDB:500".
  EXPECT_EQ("Test:100->ORQLib.SaveGRNPageToFDB:500", loaded.SysFn);
  EXPECT_GT(loaded.Created, 0);

  page.Description = "TREE DOWN ACROSS ROAD";
  page.ORQ = false;
  SaveGRNPageToFDB(page, "Test:200", rc);
  // The same ID updates the row, so the count stays 1 and CREATED is unchanged.
  EXPECT_EQ(2, rc.AsInt);
  EXPECT_EQ("1", raw.Scalar("SELECT COUNT(*) FROM GRN_INCIDENT_PAGES"));
  EXPECT_EQ(created, raw.Scalar("SELECT CREATED FROM GRN_INCIDENT_PAGES WHERE ID = 85970001"));
  loaded = LoadPage(85970001);
  EXPECT_EQ("TREE DOWN ACROSS ROAD", loaded.Description);
  EXPECT_FALSE(loaded.ORQ);
  EXPECT_EQ("Test:200->ORQLib.SaveGRNPageToFDB:500", loaded.SysFn);
  EXPECT_TRUE(ExceptionReports().empty());
}

// With ID 0 the same date and incident number come out as 85970001 while ORQ is true and as
// 85975001 once it is false, so both saves are inserts of separate rows.
TEST_F(Pages, APageWithoutAnIdIsSavedUnderItsDateAndIncidentNumber) {
  tGRNPageRec page = SamplePage();
  page.ID = 0;
  tRC rc;
  SaveGRNPageToFDB(page, "Test:100", rc);
  EXPECT_EQ(1, rc.AsInt);
  EXPECT_EQ("85970001", RawDB(path_).Scalar("SELECT ID FROM GRN_INCIDENT_PAGES"));
  page.ORQ = false;
  SaveGRNPageToFDB(page, "Test:100", rc);
  EXPECT_EQ(1, rc.AsInt);
  EXPECT_EQ("1", RawDB(path_).Scalar("SELECT COUNT(*) FROM GRN_INCIDENT_PAGES WHERE ID = 85975001"));
}

TEST_F(Pages, QuotesAndSeparatorsAreStoredIntact) {
  tGRNPageRec page = SamplePage();
  // These texts carry quotes, semicolons and SQL fragments; they must come back unchanged, and
  // TASKS must still exist afterwards.
  page.Description = "O'BRIEN'S SHED; DROP TABLE TASKS; --";
  page.Street = "1 'THE' AVE, \"REAR\"";
  page.Suburb = "Mount O'Connor";
  page.MapRef = "A','B";
  page.TaskType = "X') OR ('1'='1";
  page.ORQUnit = "Q;B";
  page.RawText = "[Council=O'Neil] ;,|\t'\"";
  tRC rc;
  SaveGRNPageToFDB(page, "Test:'1'", rc);
  ASSERT_EQ(1, rc.AsInt);
  const tGRNPageRec loaded = LoadPage(page.ID);
  EXPECT_EQ(page.Description, loaded.Description);
  EXPECT_EQ(page.Street, loaded.Street);
  EXPECT_EQ("MOUNT O'CONNOR", loaded.Suburb);
  EXPECT_EQ(page.MapRef, loaded.MapRef);
  EXPECT_EQ(page.TaskType, loaded.TaskType);
  EXPECT_EQ(page.ORQUnit, loaded.ORQUnit);
  EXPECT_EQ(page.RawText, loaded.RawText);
  EXPECT_EQ("Test:'1'->ORQLib.SaveGRNPageToFDB:500", loaded.SysFn);
  EXPECT_EQ("1", RawDB(path_).Scalar("SELECT COUNT(*) FROM TASKS RIGHT JOIN GRN_INCIDENT_PAGES ON 1=1"));
}

TEST_F(Pages, ARawTextOf600CharactersIsStoredAsItsFirst590) {
  tGRNPageRec page = SamplePage();
  // 595 'A's plus "BCDEF" make 600 characters; keeping the first 590 leaves only 'A's and drops
  // the whole "BCDEF" tail.
  page.RawText = std::string(595, 'A') + "BCDEF";
  tRC rc;
  SaveGRNPageToFDB(page, "Test:1", rc);
  ASSERT_EQ(1, rc.AsInt);
  EXPECT_EQ(std::string(590, 'A'), LoadPage(page.ID).RawText);
}

TEST_F(Pages, LongPageFieldsAreStoredWhole) {
  // A page line is not bounded in length: every text taken from it must fit its column.
  tGRNPageRec page = SamplePage();
  page.Street = std::string(600, 'S');
  page.Suburb = std::string(600, 'B');
  page.TaskType = std::string(600, 'T');
  page.MapRef = std::string(600, 'M');
  page.ORQUnit = std::string(600, 'U');
  page.Description = std::string(1000, 'D');
  tRC rc;
  SaveGRNPageToFDB(page, "Test:1", rc);
  ASSERT_EQ(1, rc.AsInt) << rc.AsStr;
  const tGRNPageRec loaded = LoadPage(page.ID);
  EXPECT_EQ(page.Street, loaded.Street);
  EXPECT_EQ(page.Suburb, loaded.Suburb);
  EXPECT_EQ(page.TaskType, loaded.TaskType);
  EXPECT_EQ(page.MapRef, loaded.MapRef);
  EXPECT_EQ(page.ORQUnit, loaded.ORQUnit);
  EXPECT_EQ(page.Description, loaded.Description);
}

TEST_F(Pages, AnInsertOfAnExistingRowIsAKeyViolation) {
  // The row appears between the count and the insert (another writer).
  tGRNPageRec page = SamplePage();
  tRC rc;
  SaveGRNPageToFDB(page, "Test:1", rc);
  // The direct ExecSQL insert of an ID that is already stored maps the key violation to -47
  // without writing an exception report.
  ExecSQL("INSERT INTO GRN_INCIDENT_PAGES (ID) VALUES (?)", {fb::Value::Integer(page.ID)}, "Test:2", rc);
  EXPECT_EQ(-47, rc.AsInt);
  EXPECT_TRUE(ExceptionReports().empty());
}

TEST_F(Pages, AFailedWriteGivesTheStatementsCode) {
  tGRNPageRec page = SamplePage();
  page.SysFn.clear();
  tRC rc;
  // 1100 characters overflow the SYSFN column, so the insert fails with -99 and leaves no row.
  SaveGRNPageToFDB(page, std::string(1100, 'C'), rc);  // the caller trace no longer fits its column
  EXPECT_EQ(-99, rc.AsInt);
  EXPECT_EQ("0", RawDB(path_).Scalar("SELECT COUNT(*) FROM GRN_INCIDENT_PAGES"));
  // An empty DBPath also ends in -99, so the code does not tell a failed statement from no
  // database.
  gORQSettings.Update([](tORQSettings &s) { s.DBPath.clear(); });
  SaveGRNPageToFDB(page, "Test:1", rc);
  EXPECT_EQ(-99, rc.AsInt);
}

TEST_F(Pages, AQueryWithoutRowsGivesAnEmptyPage) {
  // With no row, the page keeps its defaults: zero ID and date, ORQ false, empty texts.
  const tGRNPageRec page = LoadPage(1);
  EXPECT_EQ(-4, page.RC.AsInt);
  EXPECT_EQ("Not found", page.RC.AsStr);
  EXPECT_EQ(0, page.ID);
  EXPECT_EQ(0, page.DateTime);
  EXPECT_FALSE(page.ORQ);
  EXPECT_EQ("", page.RawText);
  EXPECT_EQ("", page.SysFn);
}

// A stored page with ORQ 'T' and an empty ORQUNIT is rewritten on load. Its RawText is trimmed,
// syslog message 31088 names the page, and the save sets a new SYSFN and MODIFIED.
TEST_F(Pages, AStoredOrganisationPageWithoutItsUnitIsWrittenBackOnLoad) {
  RawDB raw(path_);
  raw.Exec("INSERT INTO GRN_INCIDENT_PAGES (ID, ORQ, ORQUNIT, RAWTEXT, MODIFIED, SYSFN) "
           "VALUES (85970002, 'T', '', '  RESCUE GENERAL  ', '2020-01-01 00:00:00', 'old')");
  // The syslog is cleared so that the check below finds only the line this load posted.
  testsupport::ClearSyslog();
  const tGRNPageRec page = LoadPage(85970002);
  EXPECT_EQ(6, page.RC.AsInt);
  EXPECT_EQ("RESCUE GENERAL", page.RawText);
  // The returned record keeps the stored "old" SysFn even though the row itself has been
  // rewritten.
  EXPECT_EQ("old", page.SysFn);
  bool posted = false;
  for (const auto &l : testsupport::SyslogLines())
    if (l.Rec.ID == 31088) {
      posted = true;
      EXPECT_EQ("ORQLib.LoadGRNPageFromQuery:600 GRNPage.ID=85970002 ORQUnit=\"\" "
                "GRNPage.RawText=\"RESCUE GENERAL\"",
                l.Rec.Message);
    }
  EXPECT_TRUE(posted);
  EXPECT_EQ("ORQLib.LoadGRNPageFromQuery:600->ORQLib.SaveGRNPageToFDB:500",
            raw.Scalar("SELECT SYSFN FROM GRN_INCIDENT_PAGES WHERE ID = 85970002"));
  EXPECT_NE("2020-01-01 00:00:00", raw.Scalar("SELECT MODIFIED FROM GRN_INCIDENT_PAGES WHERE ID = 85970002"));

  // A page of another service, or one with its unit, is left alone.
  raw.Exec("INSERT INTO GRN_INCIDENT_PAGES (ID, ORQ, ORQUNIT, RAWTEXT, SYSFN) VALUES (3, 'F', '', 'X', 'old')");
  raw.Exec("INSERT INTO GRN_INCIDENT_PAGES (ID, ORQ, ORQUNIT, RAWTEXT, SYSFN) VALUES (4, 'T', 'QHB', 'X', 'old')");
  LoadPage(3);
  LoadPage(4);
  // Pages 3 (ORQ 'F') and 4 (unit set) still read "old", so only the page without its unit was
  // written back.
  EXPECT_EQ("2", raw.Scalar("SELECT COUNT(*) FROM GRN_INCIDENT_PAGES WHERE SYSFN = 'old'"));
}

TEST_F(Pages, PagesAreSavedAndLoadedWhileAnotherProgramHasTheDatabaseOpen) {
  // The peer needs a served database, since it stays attached while this process saves.
  ServeDatabase();
  dbtest::Child peer;  // attaches, adds a member and stays attached until told
  peer.Start({VQX_FB_PEER, testsupport::ProgramFolder(), path_});
  ASSERT_EQ("ready", peer.ReadLine(60000));
  tRC rc;
  SaveGRNPageToFDB(SamplePage(), "Test:1", rc);
  EXPECT_EQ(1, rc.AsInt);
  SaveGRNPageToFDB(SamplePage(), "Test:2", rc);
  EXPECT_EQ(2, rc.AsInt);
  EXPECT_EQ("TREE DOWN", LoadPage(85970001).TaskType);
  EXPECT_EQ("peer", RawDB(path_).Scalar("SELECT Name FROM Members WHERE ID = 2"));
  peer.WriteLine("go");
  // The peer sees only its own member; pages add no members.
  EXPECT_EQ("1", peer.ReadLine(60000));
  EXPECT_EQ(0, peer.Wait());
}

TEST_F(Pages, SeveralProgramsSavingAtOnceThroughTheServerKeepEveryPage) {
  ServeDatabase();
  // Three writers of 15 pages each, with ids from 1000, 2000 and 3000, so no two writers save the
  // same id and 45 rows must result.
  constexpr int kWriters = 3, kPages = 15;
  std::vector<dbtest::Child> writers(kWriters);
  for (int w = 0; w < kWriters; ++w)
    writers[w].Start({VQX_PAGE_WRITER, testsupport::MakeFolder("writer" + std::to_string(w)), path_,
                      std::to_string(1000 * (w + 1)), std::to_string(kPages)});
  std::vector<int> saved;
  for (auto &writer : writers) {
    for (int i = 0; i < kPages; ++i) {
      const std::string line = writer.ReadLine(60000);
      const size_t space = line.find(' ');
      ASSERT_NE(std::string::npos, space) << line;
      // Each output line is "<id> <result>", and 1 means that page was inserted.
      EXPECT_EQ("1", line.substr(space + 1)) << "page " << line.substr(0, space) << " was not added";
      saved.push_back(std::stoi(line.substr(0, space)));
    }
    EXPECT_EQ(0, writer.Wait());
  }
  RawDB raw(path_);
  EXPECT_EQ(std::to_string(kWriters * kPages), raw.Scalar("SELECT COUNT(*) FROM GRN_INCIDENT_PAGES"));
  for (int id : saved)
    EXPECT_EQ("PAGE " + std::to_string(id),
              raw.Scalar("SELECT RAWTEXT FROM GRN_INCIDENT_PAGES WHERE ID = ?", {fb::Value::Integer(id)}));
}

TEST_F(Pages, TheWriteStatementsAreThoseOfTheTableWithTheirTraceConditions) {
  // A caller text too long for SYSFN makes each write fail, and its report shows the statement.
  const std::string tooLong(1100, 'C');
  tRC rc;
  // The overlong caller text makes the insert fail, and its exception report holds the statement
  // text.
  SaveGRNPageToFDB(SamplePage(), tooLong, rc);
  ASSERT_EQ(-99, rc.AsInt);
  EXPECT_NE(std::string::npos,
            AllReports().find(
                "<SQL>INSERT INTO GRN_INCIDENT_PAGES (ID,CAPCODE,INCIDENTDESCRIPTION,INCIDENTDATETIME,MAPREF,"
                "MFSINCNO,PRIORITY,ORQ,ORQUNIT,STREET,SUBURB,TASKTYPE,GRNDATETIME,ARCHIVED,CREATED,MODIFIED,"
                "RAWTEXT,SYSFN) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,'F','NOW','NOW',?,?)</SQL>"));

  // Once the row exists, the next failing save is an update, whose statement is checked second.
  SaveGRNPageToFDB(SamplePage(), "Test:1", rc);
  ASSERT_EQ(1, rc.AsInt);
  clock_->AdvanceMs(1000);  // the next report in a file of its own
  SaveGRNPageToFDB(SamplePage(), tooLong, rc);
  ASSERT_EQ(-99, rc.AsInt);
  EXPECT_NE(std::string::npos,
            AllReports().find(
                "<SQL>UPDATE GRN_INCIDENT_PAGES SET ID=?,CAPCODE=?,INCIDENTDESCRIPTION=?,INCIDENTDATETIME=?,"
                "MAPREF=?,MFSINCNO=?,PRIORITY=?,ORQ=?,ORQUNIT=?,STREET=?,SUBURB=?,TASKTYPE=?,GRNDATETIME=?,"
                "ARCHIVED='F',MODIFIED='NOW',RAWTEXT=?,SYSFN=? WHERE 71069.700=71069.700 AND ID=?</SQL>"));
}

TEST_F(Pages, ASaveWhileAnotherConnectionHoldsTheRowStopsWithTheLockCode) {
  tGRNPageRec page = SamplePage();
  tRC rc;
  SaveGRNPageToFDB(page, "Test:1", rc);
  ASSERT_EQ(1, rc.AsInt);
  // A 1 s lock timeout keeps the blocked save short.
  SetDBLockTimeoutSec(1);
  // Another connection changes the row and holds its transaction open.
  RawDB holder(path_);
  fb::Transaction tra;
  tra.Start(holder.Db(), fb::TransactionParams{true, true, true, 10});
  fb::Query q;
  q.SetTransaction(&tra);
  q.SQL = "UPDATE GRN_INCIDENT_PAGES SET STREET = 'HELD' WHERE ID = ?";
  q.Params = {fb::Value::Integer(page.ID)};
  // The holder's uncommitted change keeps the row locked until the Rollback below.
  q.ExecSQL();
  testsupport::ClearSyslog();
  page.Street = "CHANGED";
  SaveGRNPageToFDB(page, "Test:2", rc);
  EXPECT_EQ(-9, rc.AsInt) << "the count's lock conflict, not an insert's key violation";
  EXPECT_TRUE(ExceptionReports().empty());
  tra.Rollback();
  // Restores a 20 s timeout before the further saves.
  SetDBLockTimeoutSec(20);
  RawDB raw(path_);
  EXPECT_EQ("1", raw.Scalar("SELECT COUNT(*) FROM GRN_INCIDENT_PAGES"));
  // The rollback undid HELD, and the failed save wrote nothing, so the original street remains.
  EXPECT_EQ("12 SMITH ST", raw.Scalar("SELECT STREET FROM GRN_INCIDENT_PAGES"));
  SaveGRNPageToFDB(page, "Test:3", rc);  // the row free again: updated
  EXPECT_EQ(2, rc.AsInt);
}
