/*
 * Writes one page into GRN_INCIDENT_PAGES and reads one back. The save first counts the rows with
 * the page's id through RecordCount. With a count of 0 it inserts and with 1 it updates, both
 * through ExecSQL with bound parameters, each call on its own connection; any other count writes
 * nothing. Loading fills a fresh record through the page column map; a stored organisation page
 * whose unit is empty is logged and passed back to the save.
 */
#include "taskdb/pages.h"

#include <array>

#include "tasklib/taskid.h"
#include "tasklib/resultcodes.h"

namespace vqx {

namespace {

// Routine id in the trace conditions that open the WHERE clauses of the count (step 300) and the
// update (step 700).
constexpr int32_t kSaveRoutineID = 71069;
constexpr size_t kRawTextMax = 590;

// Failures of the save that are expected when pages meet in the database: no report for them.
constexpr std::array<const char *, 5> kQuietSaveFailures = {
    "violation of PRIMARY or UNIQUE KEY constraint \"INTEG_23\" on table \"GRN_INCIDENT_PAGES\"",
    "violation of PRIMARY or UNIQUE KEY constraint \"INTEG_52\" on table \"GRN_INCIDENT_PAGES\"",
    "violation of PRIMARY or UNIQUE KEY constraint \"INTEG_115\" on table \"GRN_INCIDENT_PAGES\"",
    "XSQLDA index out of range",
    "SQL Parse Error: EOF in string detected",
};

// The date-time to whole seconds, as the stored text form "YYYY-MM-DD HH:NN:SS" carries it.
TDateTime ToWholeSeconds(TDateTime dt) {
  // Drops the milliseconds, e.g. 12:30:45.678 becomes 12:30:45.000; the result is bound to both
  // INCIDENTDATETIME and GRNDATETIME.
  const tDateParts p = DecodeDateTime(dt);
  return EncodeDateTime(p.Year, p.Month, p.Day, p.Hour, p.Min, p.Sec, 0);
}

fb::Value Text(const std::string &s) { return fb::Value::Text(s); }
fb::Value Int(int64_t i) { return fb::Value::Integer(i); }

}  // namespace

// Page is a copy, so the id, the cut text and SysFn set here never reach the caller's record.
void SaveGRNPageToFDB(tGRNPageRec Page, const std::string &sCallingFunction, tRC &RC) {
  tRoutine R("ORQLib.SaveGRNPageToFDB", true);
  // -1 stays when the count is above 1, because then no statement is built.
  RC.AsInt = -1;
  RC.AsStr.clear();
  RC.Count = 0;
  try {
    // An id of 0 means none; the id is derived from the incident number, the organisation flag and
    // the date-time.
    if (Page.ID == 0) Page.ID = GetIDFromDateAndMFSIncNo(Page.MFSIncNo, Page.ORQ, Page.DateTime);
    R.Step(200);
    // Cuts to the first 590 bytes, e.g. a 700-byte text keeps 590.
    if (Page.RawText.size() > kRawTextMax) Page.RawText.resize(kRawTextMax);
    R.Step(300);
    tRC rcCount;
    RecordCount("SELECT COUNT(*) AS RESULT FROM GRN_INCIDENT_PAGES WHERE " +
                    TraceCondition(kSaveRoutineID, 300) + "AND GRN_INCIDENT_PAGES.ID=?",
                {Int(Page.ID)}, R.TraceText(), rcCount);
    // A count that could not be read says nothing about the row (another program may hold it):
    // the save stops with the count's own code instead of guessing an insert.
    if (rcCount.Code != 0) {
      // The count's code, e.g. -9 when another transaction holds a lock, is passed on and nothing
      // is written.
      RC.AsInt = rcCount.Code;
      return;
    }
    const int32_t iCount = rcCount.Count;
    R.Step(500);
    // SysFn records the call chain that wrote the row.
    Page.SysFn = sCallingFunction + "->" + R.TraceText();
    const TDateTime dtPage = ToWholeSeconds(Page.DateTime);
    // The values shared by both statements, in column order.
    const fb::Params values = {
        Int(Page.CapCode),     Text(Page.Description), fb::Value::DateTime(dtPage),
        Text(Page.MapRef),     Int(Page.MFSIncNo),     Int(Page.Priority),
        Text(Page.ORQ ? "T" : "F"), Text(Page.ORQUnit), Text(Page.Street),
        Text(UpperCase(Page.Suburb)), Text(Page.TaskType), fb::Value::DateTime(dtPage)};
    std::string sSQL;
    fb::Params params;
    // The insert binds ID, the 12 shared values, RawText and SysFn: 15 placeholders. The update
    // binds the same 15 plus the ID of its WHERE clause.
    if (iCount == 0) {
      R.Step(600);
      sSQL = "INSERT INTO GRN_INCIDENT_PAGES (ID,CAPCODE,INCIDENTDESCRIPTION,INCIDENTDATETIME,"
             "MAPREF,MFSINCNO,PRIORITY,ORQ,ORQUNIT,STREET,SUBURB,TASKTYPE,GRNDATETIME,ARCHIVED,"
             "CREATED,MODIFIED,RAWTEXT,SYSFN) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,'F','NOW','NOW',?,?)";
      params.push_back(Int(Page.ID));
      params.insert(params.end(), values.begin(), values.end());
      params.push_back(Text(Page.RawText));
      params.push_back(Text(Page.SysFn));
    } else if (iCount == 1) {
      R.Step(700);
      sSQL = "UPDATE GRN_INCIDENT_PAGES SET ID=?,CAPCODE=?,INCIDENTDESCRIPTION=?,INCIDENTDATETIME=?,"
             "MAPREF=?,MFSINCNO=?,PRIORITY=?,ORQ=?,ORQUNIT=?,STREET=?,SUBURB=?,TASKTYPE=?,"
             "GRNDATETIME=?,ARCHIVED='F',MODIFIED='NOW',RAWTEXT=?,SYSFN=? WHERE " +
             TraceCondition(kSaveRoutineID, 700) + "AND ID=?";
      params.push_back(Int(Page.ID));
      params.insert(params.end(), values.begin(), values.end());
      params.push_back(Text(Page.RawText));
      params.push_back(Text(Page.SysFn));
      params.push_back(Int(Page.ID));
    }
    if (!sSQL.empty()) {
      R.Step(1000);
      tRC rc;
      ExecSQL(sSQL, params, sCallingFunction + "->" + R.TraceText(), rc);
      // ExecSQL's 0 becomes 1 for an insert or 2 for an update; its error codes -9, -47 and -99
      // pass through unchanged.
      RC.AsInt = rc.AsInt == 0 ? (iCount == 0 ? 1 : 2) : rc.AsInt;
    }
  } catch (const std::exception &e) {
    RC.AsInt = -99;
    const std::string sMsg = Trim(StringReplace(e.what(), "\r\n", " ", true));
    bool bExpected = false;
    // A failure is quiet only when the whole message, with CRLF turned to blanks and trimmed,
    // equals one entry; a substring does not count.
    for (const char *sQuiet : kQuietSaveFailures) bExpected = bExpected || sMsg == sQuiet;
    if (!bExpected) R.Report(e, sCallingFunction);
  }
}

void LoadGRNPageFromQuery(const fb::Query &Query, const std::string &sCallingFunction,
                          tGRNPageRec &Page) {
  tRoutine R("ORQLib.LoadGRNPageFromQuery", true);
  // A fresh record, so fields that were not read keep their defaults; Page is overwritten with it
  // on every path, failure included.
  tGRNPageRec P;
  try {
    if (Query.Eof()) {
      SetRC(P.RC, -4);
    } else {
      R.Step(300);
      const tQueryRow row(Query, "GRN_INCIDENT_PAGES");
      ApplyColumnMap(GRNPageColumnMap(), row, P);
      R.Step(600);
      // The write-back stores the page as read; the update also sets SysFn and MODIFIED and sets
      // ARCHIVED to F. Its result is not checked.
      if (P.ORQUnit.empty() && P.ORQ && !P.RawText.empty()) {
        tSyslogRec sys;
        sys.ID = 31088;
        sys.Function = R.Name();
        sys.Message = R.TraceText() + " GRNPage.ID=" + std::to_string(P.ID) + " ORQUnit=\"" +
                      P.ORQUnit + "\" GRNPage.RawText=\"" + P.RawText + "\"";
        PostSyslogMsg(sys);
        tRC rc;
        SaveGRNPageToFDB(P, R.TraceText(), rc);
      }
      // RC 6 is set even when the write-back above failed.
      SetRC(P.RC, 6);
    }
  } catch (const std::exception &e) {
    R.Report(e, sCallingFunction, "Calling function:" + sCallingFunction);
    SetRC(P.RC, -99);
  }
  Page = P;
}

}  // namespace vqx
