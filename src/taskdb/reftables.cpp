#include "taskdb/reftables.h"

#include <array>

#include "taskdb/dbconnect.h"
#include "taskdb/columns.h"
#include "tasklib/orqsettings.h"
#include "tasklib/reflists.h"
#include "tasklib/resultcodes.h"

namespace vqx {

tSnapshot<ArrayOfTCards> gTCards;
tSnapshot<ArrayOfRopes> gRopes;

namespace {

using enum tColumnRule;

constexpr int32_t kMemberRoutineID = 71008;

// Opens sSQL on the components' read transaction (a failed start, reported there, throws
// EDBReported).
void OpenRead(tDBComponents &DB, const std::string &sSQL, const fb::Params &Params,
              const std::string &sCaller) {
  DB.Query->SetTransaction(Started(InitReadTransaction(DB.Transaction.get(), DB.Database.get(), sCaller)));
  DB.Query->SQL = sSQL;
  DB.Query->Params = Params;
  DB.Query->Open();
}

void PostSyslog(int32_t iID, const std::string &sFunction, const std::string &sMessage) {
  tSyslogRec sys;
  sys.ID = iID;
  sys.Function = sFunction;
  sys.Message = sMessage;
  PostSyslogMsg(sys);
}

// The Members columns the member record takes, as one select list (EncryptedPassword is never
// read into memory).
std::string MemberColumnList() {
  std::string s;
  for (const auto &e : MemberColumnMap()) {
    if (!s.empty()) s += ",";
    s += e.Column;
  }
  return s;
}

// The longest values the member filters can match: the widths of Members.ORQUnit and
// Members.ActiveMember (db/schema.sql). A longer value matches no row.
constexpr size_t kMemberUnitWidth = 10;
constexpr size_t kActiveMemberWidth = 1;

// True when the value, without trailing blanks (which a comparison ignores), fits its column.
bool FitsColumn(const std::string &sValue, size_t iWidth) {
  size_t n = sValue.size();
  while (n > 0 && sValue[n - 1] == ' ') --n;
  return n <= iWidth;
}

// The order-by column: a Members column of the record's map (its own spelling), else "Name".
std::string MemberOrderColumn(const std::string &sOrderBy) {
  for (const auto &e : MemberColumnMap())
    if (SameText(sOrderBy, std::string(e.Column))) return std::string(e.Column);
  return "Name";
}

// Reads every row of sSQL through the record's column map into a copy of List, one new element
// per row (the length follows the rows read), and publishes it, also when a failure stops the
// rows; a table without rows leaves the list as it was. The connection is opened for sDBCaller;
// a failure is reported under R for sReportCaller with sNotes. Returns the rows read, -1 on failure.
template <class Rec, class Index>
int32_t LoadList(tRoutine &R, const std::string &sDBCaller, const std::string &sReportCaller,
                 const std::string &sNotes, const std::string &sSQL,
                 tSnapshot<std::vector<Rec>, Index> &List,
                 std::span<const tColumnMapEntry<Rec>> Map) {
  std::vector<Rec> list = List.Copy();
  int32_t n = 0;
  try {
    tDBComponents DB(sDBCaller);
    OpenRead(DB, sSQL, {}, sDBCaller);
    R.Step(200);
    const tQueryRow row(*DB.Query);
    for (; !DB.Query->Eof(); DB.Query->Next()) {
      ++n;
      list.resize(static_cast<size_t>(n));
      ApplyColumnMap(Map, row, list[static_cast<size_t>(n - 1)]);
    }
    R.Step(300);
    if (n > 0) List.Set(std::move(list));
    FreeDB(DB, sDBCaller);
    return n;
  } catch (const std::exception &e) {
    if (!AlreadyReported(e)) R.Report(e, sReportCaller, sNotes, sSQL);
    if (n > 0) List.Set(std::move(list));
    return -1;
  }
}

}  // namespace

void LoadSuburbArrayFromFDB(const std::string &sCallingFunction, tRC &RC) {
  tRoutine R("ORQLib.LoadSuburbArrayFromFDB", true);
  RC = tRC{};
  const int32_t n = LoadList(R, sCallingFunction, sCallingFunction,
                             "gORQSettings.DBPath:=" + gORQSettings.Get()->DBPath,
                             "SELECT * FROM Suburbs ORDER BY Name ;", gSuburbs, SuburbColumnMap());
  RC.AsInt = RC.Count = n < 0 ? 0 : n;
  RC.Code = n < 0 ? -99 : 0;
}

ArrayOfMembers LoadMemberArrayFromFDB(const std::string &sUnit, const std::string &sOrderBy,
                                      const std::string &sActiveMember,
                                      const std::string &sCallingFunction) {
  tRoutine R("ORQLib.LoadMemberArrayFromFDB", true);
  ArrayOfMembers members;
  std::string sSQL;
  try {
    if (gORQSettings.Get()->DBPath.empty()) return members;
    // A filter value longer than its column cannot match a row; binding it would fail.
    if (!FitsColumn(sUnit, kMemberUnitWidth) || !FitsColumn(sActiveMember, kActiveMemberWidth))
      return members;
    R.Step(200);
    tDBComponents DB(sCallingFunction);
    fb::Transaction *tra = InitReadTransaction(DB.Transaction.get(), DB.Database.get(), sCallingFunction);
    if (!tra) return members;
    R.Step(300);
    std::string sWhere = "FROM Members WHERE " + TraceCondition(kMemberRoutineID, 300);
    fb::Params params;
    if (!sUnit.empty()) {
      sWhere += "AND Members.ORQUnit=? ";
      params.push_back(fb::Value::Text(sUnit));
    }
    if (!sActiveMember.empty()) {
      sWhere += "AND Members.ActiveMember=? ";
      params.push_back(fb::Value::Text(sActiveMember));
    }
    tRC rc;
    sSQL = "SELECT COUNT(*) AS RESULT " + sWhere;
    RecordCount(sSQL, params, R.TraceText(), rc);
    if (rc.Code != 0) return members;  // reported by the count (or a lock another program holds)
    const int32_t n = rc.Count > 0 ? rc.Count : 0;
    R.Step(400);
    sSQL = "SELECT " + MemberColumnList() + " " + sWhere + "ORDER BY " + MemberOrderColumn(sOrderBy) + ";";
    DB.Query->SetTransaction(tra);
    DB.Query->SQL = sSQL;
    DB.Query->Params = params;
    DB.Query->Open();
    members.resize(static_cast<size_t>(n));
    R.Step(500);
    const tQueryRow row(*DB.Query);
    int32_t index = -1;
    for (; !DB.Query->Eof(); DB.Query->Next()) {
      if (ColumnAsInteger(row, "ID", Integer) > 0 && index + 1 < n) {
        ++index;
        ApplyColumnMap(MemberColumnMap(), row, members[static_cast<size_t>(index)]);
      }
    }
    R.Step(600);
    FreeDB(DB, sCallingFunction);
  } catch (const std::exception &e) {
    if (!AlreadyReported(e)) R.Report(e, sCallingFunction, "", sSQL);
  }
  return members;
}

void LoadORQUnitsArrayFromFDB(const std::string &sCallingFunction, tRC &RC) {
  tRoutine R("ORQLib.LoadORQUnitsArrayFromFDB", true);
  RC.AsInt = -1;
  RC.AsStr = "-1";
  int32_t i = 0;
  try {
    tDBComponents DB(sCallingFunction);
    tRC rc;
    RecordCount("SELECT COUNT(*) AS RESULT FROM ORQUnits", {}, R.TraceText(), rc);
    if (rc.Code != 0) return;  // reported by the count; the list stays as it was
    const int32_t n = rc.Count > 0 ? rc.Count : 0;
    R.Step(300);
    OpenRead(DB, "SELECT * FROM ORQUnits ORDER BY UnitName ;", {}, sCallingFunction);
    // The database's units replace the list whole: nothing of a unit loaded before (from the
    // unit file) stays, and a place left by a unit without a code stays unfilled.
    ArrayOfORQUnits units(static_cast<size_t>(n));
    R.Step(400);
    const tQueryRow row(*DB.Query);
    for (; !DB.Query->Eof(); DB.Query->Next()) {
      if (ColumnAsText(row, "UnitCode", Text).empty()) {
        PostSyslog(11011, R.Name(), R.TraceText() + " Blank unit!");
        continue;
      }
      if (i < n) {
        tORQUnitRec &unit = units[static_cast<size_t>(i)];
        unit.Index = i;
        ApplyColumnMap(UnitColumnMap(), row, unit);
        ++i;
      }
    }
    R.Step(500);
    // Published only once every row was read, so a failure never leaves a mix of two lists.
    gORQUnits.Set(std::move(units));
    RC.AsInt = i;
    RC.AsStr = "Count";
    FreeDB(DB, sCallingFunction);
  } catch (const std::exception &e) {
    if (!AlreadyReported(e)) R.Report(e, sCallingFunction, "iIndex=" + std::to_string(i));
  }
}

int32_t LoadTCardArrayFromFDB() {
  tRoutine R("ORQLib.LoadTCardArrayFromFDB", true);
  return LoadList(R, R.TraceText(), "", "", "SELECT * FROM T_Cards ORDER BY TCardName ;", gTCards,
                  TCardColumnMap());
}

int32_t LoadRopeArrayFromFDB() {
  tRoutine R("ORQLib.LoadRopeArrayFromFDB", true);
  return LoadList(R, R.TraceText(), "", "", "SELECT * FROM Ropes ORDER BY RopeID ;", gRopes,
                  RopeColumnMap());
}

int32_t LoadLocationTokensFromFDB() {
  tRoutine R("ORQLib.LoadLocationTokensFromFDB", true);
  const std::string sSQL = "SELECT * FROM LocationTokens ORDER BY ID,Updated ;";
  struct tLocationToken {
    TDateTime HomeTime = 0;
    TDateTime AwayTime = 0;
    std::string StatusText;
  };
  std::array<tLocationToken, 4> tokens{};
  try {
    tDBComponents DB(R.TraceText());
    OpenRead(DB, sSQL, {}, R.TraceText());
    R.Step(200);
    int32_t iRows = 0;
    const tQueryRow row(*DB.Query);
    for (; !DB.Query->Eof(); DB.Query->Next()) {
      ++iRows;
      tLocationToken &t = tokens[ColumnAsText(row, "ID", Text) == "71" ? 0 : 1];
      const std::string sLocation = ColumnAsText(row, "Location", Text);
      if (sLocation == "H") t.HomeTime = ColumnAsReal(row, "UPDATED", DateTime);
      if (sLocation == "A") t.AwayTime = ColumnAsReal(row, "UPDATED", DateTime);
    }
    R.Step(300);
    for (int k = 0; k < 2; ++k) {
      tLocationToken &t = tokens[static_cast<size_t>(k)];
      if (t.HomeTime == 0 && t.AwayTime == 0)
        t.StatusText = LocationTokenTexts::NoData;
      else if (t.HomeTime > t.AwayTime)
        t.StatusText = LocationTokenTexts::Home + FormatDateTime("HH:NN DD/MM/YY", t.HomeTime);
      else if (t.AwayTime > t.HomeTime && t.AwayTime > 0)
        t.StatusText = LocationTokenTexts::Away + FormatDateTime("HH:NN DD/MM/YY", t.AwayTime);
      else
        t.StatusText = LocationTokenTexts::Unknown;
    }
    gORQSettings.Update([&](tORQSettings &s) {
      for (size_t k = 0; k < 4; ++k) s.LocationTexts[k] = tokens[k].StatusText;
    });
    FreeDB(DB, R.TraceText());
    return iRows;
  } catch (const std::exception &e) {
    if (!AlreadyReported(e)) R.Report(e, "", "", sSQL);
    return -1;
  }
}

bool InitDB() {
  tRoutine R("ORQLib.InitDB", true);
  bool bResult = true;
  const std::string sPath = gORQSettings.Get()->DBPath;
  try {
    PostSyslog(61060, R.Name(), "INIT DB:Started. DBPath=\"" + sPath + "\"");
    InstallSuburbDatabaseLoader();
    if (sPath.empty()) {
      bResult = false;
    } else {
      R.Step(300);
      tRC rc;
      LoadSuburbArrayFromFDB(R.TraceText(), rc);
      if (rc.Code != 0) {
        bResult = false;
        R.Step(950);
        PostSyslog(1060, R.Name(),
                   R.TraceText() + " ORQLib.LoadSuburbArrayFromFDB RC.AsInt=" + std::to_string(rc.AsInt) +
                       " RC.Code=" + std::to_string(rc.Code) + " \"" + RCtoStr(rc.Code) + "\"");
      } else {
        R.Step(400);
        tRC rcTypes;
        LoadTaskTypesFromXML(rcTypes);
        LoadTCardArrayFromFDB();
        LoadRopeArrayFromFDB();
        tRC rcUnits;
        LoadORQUnitsArrayFromFDB(R.TraceText(), rcUnits);
        LoadLocationTokensFromFDB();
      }
    }
  } catch (const std::exception &e) {
    bResult = false;
    R.Report(e, "");
  }
  PostSyslog(61060, R.Name(),
             "INIT DB:finally. CD=" + std::to_string(gGlobalSettings.CallDelta.load()) + ",D=" +
                 FormatFloat("#,##0", (Now() - R.Log.StartTime) * 86400000.0) + "ms.");
  return bResult;
}

void InstallSuburbDatabaseLoader() {
  SetSuburbDatabaseLoader([](const std::string &sCallingFunction, tRC &RC) {
    LoadSuburbArrayFromFDB(sCallingFunction, RC);
  });
}

}  // namespace vqx
