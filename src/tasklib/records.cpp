#include "tasklib/records.h"

#include "tasklib/build.h"
#include "tasklib/resultcodes.h"

namespace vqx {

// Copying a fresh record over one assigns each text from an empty one, which keeps its storage.
void ClearRecord(tReportRec &Report) {
  static const tReportRec kFresh;
  Report = kFresh;
}

void ClearRecord(tGRNPageRec &Page) {
  static const tGRNPageRec kFresh;
  Page = kFresh;
}

void NullReport(tReportRec &Report) {
  tRoutine R(tRoutine::tUntimed{}, "ORQLib.NullReport", true);
  try {
    // A reset report is always the same: made once, then copied over the record (which keeps
    // its texts' storage).
    static const tReportRec kNull = [] {
      tReportRec r;
      SetRC(r.RC, -4);
      for (TDateTime *dt :
           {&r.ArrivedAtSceneDateTime, &r.CompletedDateTime, &r.DepartedFromSceneDateTime,
            &r.UnitMobileDateTime, &r.ArrivedAtScene31, &r.ArrivedAtScene32, &r.ArrivedAtScene41,
            &r.ArrivedAtScene42, &r.Mobile31, &r.Mobile32, &r.Mobile41, &r.Mobile42})
        *dt = -1.0;
      r.Queue.assign(1, 'U');  // "U"
      return r;
    }();
    R.Step(200);
    const int32_t iID = Report.ID;
    Report = kNull;
    Report.ID = iID;
  } catch (const std::exception &e) {
    R.Report(e, "");
  }
}

void NullGRNPageRec(tGRNPageRec &Page) {
  tRoutine R(tRoutine::tUntimed{}, "ORQLib.NullGRNPageRec", true);
  try {
    Page.ID = 0;
    Page.CapCode = 0;
    Page.MFSIncNo = 0;
    Page.Priority = 0;
    Page.DateTime = 0.0;
    Page.ORQ = false;
    R.Step(200);
    Page.Description.clear();
    Page.MapRef.clear();
    Page.ORQUnit.clear();
    Page.Street.clear();
    Page.Suburb.clear();
    Page.TaskType.clear();
  } catch (const std::exception &e) {
    R.Report(e, "");
  }
}

void NullTask(tTaskRec &Task) {
  tRoutine R("ORQLib.NullTask", true);
  try {
    if (ORQLibBuild() == tORQLibBuild::Service) {
      tSyslogRec sys;
      sys.ID = 71206;
      sys.Function = R.Name();
      sys.Message = R.TraceText();
      PostSyslogMsg(sys);
    }
    R.Step(200);
    Task.ID = 0;
    Task.GRNPage = tGRNPageRec{};
    // A new task's report: the reset of NullReport on an empty record, so no id of an earlier
    // task survives in it.
    Task.Report = tReportRec{};
    NullReport(Task.Report);
    R.Step(300);
    SetRC(Task.RC, 0);
  } catch (const std::exception &e) {
    R.Report(e, "");
  }
}

}  // namespace vqx
