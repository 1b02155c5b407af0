// Stored tasks: the page row of a task joined with its report row (TASKS, same id), and the
// report fields worked out from the row (stop-call state, durations and their text, kilometres,
// vehicles used).
#pragma once
#include <string>

#include "common/xov32.h"
#include "taskdb/dbconnect.h"
#include "tasklib/records.h"

namespace vqx {

// Loads the task whose id is Task's ID, else its page's, else its report's. Result.RC.AsInt: 7
// when the page row was found (with its report when a TASKS row exists, else with the report
// the caller passed), -4 when it was not (an empty page), -40 when Task carries no id, -99 on a
// failure (RC.AsStr "Exception", the rest of Result as the caller passed it).
void LoadTaskFromFDB(tTaskRec Task, const std::string &sCallingFunction, tTaskRec &Result);

// Builds a task from the current row of a query joining GRN_INCIDENT_PAGES with TASKS: its page,
// its id and its report; a query without rows gives a new task (NullTask).
void LoadTaskFromQuery(const fb::Query &Query, const std::string &sCallingFunction, tTaskRec &Task);

// Builds a report from the current row (the TASKS columns where the join has two of a name).
// Page only carries the incident time, which is taken from the row. RC.AsInt 0 when loaded; -40
// (no row), -42 (no report columns) or RC.Code -48 (NULL id) after NullReport. On a failure
// Report keeps what the caller passed, with RC -4 "Not found".
void LoadReportFromQuery(const fb::Query &Query, tGRNPageRec Page,
                         const std::string &sCallingFunction, tReportRec &Report);

// Which of a report's worked-out spans have both of their ends, IT being the incident time. A
// date-time before 31/12/1899 is not set (the database's NULL reads as 0 or -1.0); the total
// duration of a task not yet completed ends now. A span without one of its ends is blank and
// counts as 0.
struct tReportSpansKnown {
  bool Task = false;
  bool Wait = false;
  bool Travel = false;
  bool OnScene = false;
};
tReportSpansKnown ReportSpansKnown(const tReportRec &Report, TDateTime IT);

}  // namespace vqx
