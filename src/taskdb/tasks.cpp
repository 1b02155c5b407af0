#include "taskdb/tasks.h"

#include <cmath>

#include "taskdb/pages.h"
#include "taskdb/timetexts.h"
#include "taskdb/columns.h"
#include "tasklib/reflists.h"
#include "tasklib/resultcodes.h"

namespace vqx {

namespace {

constexpr int32_t kLoadRoutineID = 71014;
constexpr double kSecond = 1.0 / 86400.0;

// The incident time of a row: IncidentDateTime, else GRNDateTime when that is 0 or unreadable;
// 0 when neither can be read.
TDateTime IncidentTimeOfRow(const tColumnSource &Row) {
  double dt = 0;
  try {
    dt = ColumnAsReal(Row, "IncidentDateTime", tColumnRule::DateTime);
  } catch (const std::exception &) {
    dt = 0;
  }
  if (dt != 0) return dt;
  try {
    return ColumnAsReal(Row, "GRNDateTime", tColumnRule::DateTime);
  } catch (const std::exception &) {
    return 0;
  }
}

// The distance of a zone text such as "QHB:N  005Km": the text between its first blank and the
// next "Km" as a number; -1 when the text has no distance.
int32_t ZoneDistance(const std::string &sZone) {
  if (Pos("Km", sZone) == 0 || Pos(" ", sZone) == 0) return -1;
  return StrToIntDef(TrimLeft(Between(sZone, " ", "Km")), -1);
}

// The stop-call state: "T" means stopped, 2 when the unit had driven, else 1; otherwise the
// stored number, and 0 for a text that is no number.
int32_t StopCallOfRow(const tColumnSource &Row) {
  if (Row.IsNull("StopCall")) return 0;
  const std::string sStop = Row.AsText("StopCall");
  if (sStop == "T") return ColumnAsInteger(Row, "UnitVehicleKM", tColumnRule::Integer) > 0 ? 2 : 1;
  return StrToIntDef(Trim(sStop), 0);
}

// The total duration text: days, hours and minutes of the whole seconds of the span, with
// leading "0d" and "0h" left out ("03h45m", "1d01h05m").
std::string DurationText(double dSpan) {
  const int64_t iSeconds = std::llround(dSpan * 86400.0);
  std::string s = MinutesToStr(static_cast<int32_t>(iSeconds / 60));
  const int p = Pos("m", s);
  if (p > 0) s = Copy(s, 1, p);
  if (Copy(s, 1, 2) == "0d") s.erase(0, 2);
  if (Copy(s, 1, 2) == "0h") s.erase(0, 2);
  return s;
}

bool IsSet(TDateTime dt) { return dt >= 1.0; }

// The report fields worked out from the others; IT is the incident time.
void WorkOutReport(tReportRec &R, TDateTime IT, TDateTime now) {
  const TDateTime M = R.UnitMobileDateTime, A = R.ArrivedAtSceneDateTime,
                  D = R.DepartedFromSceneDateTime, C = R.CompletedDateTime;
  R.TaskDuration = 0;
  if (R.StopCall == 1) {
    R.UnitVehicleKM = R.UnitVehicleKMStart = 0;
    R.UnitVehicleKM31 = R.UnitVehicleKM32 = R.UnitVehicleKM41 = R.UnitVehicleKM42 = 0;
    R.UnitVehicleKMArrive31 = R.UnitVehicleKMArrive32 = 0;
    R.UnitVehicleKMArrive41 = R.UnitVehicleKMArrive42 = 0;
  } else if (M >= IT && IT > 0) {
    R.TaskDuration = std::max(0.0, (C > IT ? C : now) - IT);
  } else if (C > M) {
    R.TaskDuration = C - IT;
  } else if (M > 0) {
    R.TaskDuration = now - M;
  } else {
    R.TaskDuration = now - IT;
  }

  R.VehiclesUsed = (R.DriverID31 > 0 || R.UnitVehicleKMStart31 > 0) +
                   (R.DriverID32 > 0 || R.UnitVehicleKMStart32 > 0) +
                   (R.DriverID41 > 0 || R.UnitVehicleKMStart41 > 0) +
                   (R.DriverID42 > 0 || R.UnitVehicleKMStart42 > 0);

  if (R.Mobile31 == -1.0 && R.Mobile32 == -1.0 && R.Mobile41 == -1.0 && R.Mobile42 == -1.0) {
    const TDateTime dtTimeOfDay = M - std::trunc(M);
    if (R.UnitVehicleKM31 > 0 && R.UnitVehicleKM32 == 0 && R.UnitVehicleKM41 == 0 &&
        R.UnitVehicleKM42 == 0)
      R.Mobile31 = dtTimeOfDay;
    else if (R.UnitVehicleKM32 > 0 && R.UnitVehicleKM31 == 0 && R.UnitVehicleKM41 == 0 &&
             R.UnitVehicleKM42 == 0)
      R.Mobile32 = dtTimeOfDay;
  }

  R.OnSceneTime = 0;
  if (R.StopCall != 1) {
    if (D > IT)
      R.OnSceneTime = A > IT ? D - A : 0;
    else if (C > IT)
      R.OnSceneTime = A > IT ? C - A : 0;
  }

  if (R.StopCall == 1 && R.ActionTaken == 0) R.ActionTaken = 5;
  R.WaitTime = M > IT ? M - IT : 0;
  R.TravelTime = 0;
  if (R.StopCall != 1 && IT - 300 * kSecond <= M + 59 * kSecond)
    R.TravelTime = std::max(0.0, A >= M ? A - M : C - M);
  R.RC.AsInt = 0;
  if (R.TaskDuration < 0) R.TaskDuration = 0;
  R.TotalUnitVehicleKM = R.UnitVehicleKM31 + R.UnitVehicleKM32 + R.UnitVehicleKM41 + R.UnitVehicleKM42;
  // A span measured from or to a time that was never recorded is no span (a task without an
  // incident time does not run from 30/12/1899).
  const tReportSpansKnown known = ReportSpansKnown(R, IT);
  if (!known.Task) R.TaskDuration = 0;
  if (!known.Wait) R.WaitTime = 0;
  if (!known.Travel) R.TravelTime = 0;
  if (!known.OnScene) R.OnSceneTime = 0;
  R.TaskDurationText = known.Task ? DurationText(R.TaskDuration) : std::string();
}

}  // namespace

tReportSpansKnown ReportSpansKnown(const tReportRec &R, TDateTime IT) {
  const TDateTime M = R.UnitMobileDateTime, A = R.ArrivedAtSceneDateTime,
                  D = R.DepartedFromSceneDateTime, C = R.CompletedDateTime;
  tReportSpansKnown k;
  // The ends the total duration is measured between, chosen as it is worked out.
  if (M >= IT && IT > 0)
    k.Task = IsSet(IT);  // from the incident to the completion, or to now
  else if (C > M)
    k.Task = IsSet(IT) && IsSet(C);
  else if (M > 0)
    k.Task = IsSet(M);  // from the turn-out to now
  else
    k.Task = IsSet(IT);  // from the incident to now
  k.Wait = IsSet(IT) && IsSet(M);
  k.Travel = IsSet(M) && IsSet(A >= M ? A : C);
  k.OnScene = IsSet(A) && IsSet(D > IT ? D : C);
  return k;
}

void LoadReportFromQuery(const fb::Query &Query, tGRNPageRec Page,
                         const std::string &sCallingFunction, tReportRec &Report) {
  tRoutine R("ORQLib.LoadReportFromQuery", true);
  tReportRec Rp;
  try {
    SetRC(Report.RC, -4);
    R.Step(200);
    if (Query.Eof()) {
      NullReport(Rp);
      Rp.RC.AsInt = -40;
      Report = Rp;
      return;
    }
    R.Step(300);
    const tQueryRow row(Query, "TASKS");
    if (row.IsNull("ID")) {
      NullReport(Rp);
      Rp.ID = 0;
      Rp.RC.Code = -48;
      Report = Rp;
      return;
    }
    R.Step(400);
    Rp.ID = row.AsInteger("ID");
    try {
      Rp.ActionTaken = ColumnAsInteger(row, "ActionTaken", tColumnRule::Integer);
    } catch (const std::exception &) {
      NullReport(Rp);  // the row has no report columns
      Rp.RC.AsInt = -42;
      Report = Rp;
      return;
    }
    Page.DateTime = IncidentTimeOfRow(row);
    R.Step(500);
    ApplyColumnMap(ReportColumnMap(), row, Rp);
    tRC rcCrew;
    CrewIDsToInitials(Rp.CrewIDs, rcCrew);
    Rp.CrewInitials = rcCrew.AsStr;
    Rp.ZoneDistanceKm = ZoneDistance(ColumnAsText(row, "ZoneName", tColumnRule::Text));
    R.Step(600);
    Rp.StopCall = StopCallOfRow(row);
    R.Step(700);
    WorkOutReport(Rp, Page.DateTime, Now());
    Report = Rp;
  } catch (const std::exception &e) {
    R.Report(e, sCallingFunction);
  }
}

void LoadTaskFromQuery(const fb::Query &Query, const std::string &sCallingFunction, tTaskRec &Task) {
  tRoutine R("ORQLib.LoadTaskFromQuery", true);
  try {
    SetRC(Task.RC, -4);
    tTaskRec L;
    R.Step(600);
    if (!Query.Eof()) {
      R.Step(620);
      const std::string sCaller = sCallingFunction + "->" + R.TraceText();
      LoadGRNPageFromQuery(Query, sCaller, L.GRNPage);
      L.ID = L.GRNPage.ID;
      LoadReportFromQuery(Query, L.GRNPage, sCaller, L.Report);
    } else {
      NullTask(L);
    }
    Task = L;
  } catch (const std::exception &e) {
    R.Report(e, sCallingFunction);
  }
}

void LoadTaskFromFDB(tTaskRec Task, const std::string &sCallingFunction, tTaskRec &Result) {
  tRoutine R("ORQLib.LoadTaskFromFDB", true);
  std::string sSQL;
  try {
    tTaskRec T = Task;
    const int32_t iID = T.ID != 0 ? T.ID : (T.GRNPage.ID != 0 ? T.GRNPage.ID : T.Report.ID);
    T.ID = T.GRNPage.ID = T.Report.ID = iID;
    int32_t iResult = -40;
    if (iID != 0) {
      R.Step(300);
      tDBComponents DB(sCallingFunction);
      DB.Query->SetTransaction(
          Started(InitReadTransaction(DB.Transaction.get(), DB.Database.get(), R.TraceText())));
      R.Step(600);
      sSQL = "SELECT * FROM GRN_INCIDENT_PAGES,TASKS WHERE " + TraceCondition(kLoadRoutineID, 600) +
             "AND GRN_INCIDENT_PAGES.ID=TASKS.ID AND GRN_INCIDENT_PAGES.ID=?;";
      DB.Query->Close();
      DB.Query->SQL = sSQL;
      DB.Query->Params = {fb::Value::Integer(iID)};
      DB.Query->Open();
      // The id is the key of both tables, so a row found is the one row.
      if (!DB.Query->Eof()) LoadTaskFromQuery(*DB.Query, sCallingFunction, T);
      R.Step(870);
      sSQL = "SELECT * FROM GRN_INCIDENT_PAGES WHERE " + TraceCondition(kLoadRoutineID, 870) +
             "AND GRN_INCIDENT_PAGES.ID=? ;";
      DB.Query->Close();
      DB.Query->SQL = sSQL;
      DB.Query->Open();
      if (!DB.Query->Eof()) {
        LoadGRNPageFromQuery(*DB.Query, sCallingFunction, T.GRNPage);
        iResult = 7;
      } else {
        T.GRNPage = tGRNPageRec{};
        iResult = -4;
      }
      R.Step(900);
      DB.Query->Close();
      FreeDB(DB, sCallingFunction);
    }
    Result = T;
    Result.RC.AsInt = iResult;
  } catch (const std::exception &e) {
    if (!AlreadyReported(e)) R.Report(e, sCallingFunction, "", sSQL);
    SetRC(Result.RC, -99);
  }
}

}  // namespace vqx
