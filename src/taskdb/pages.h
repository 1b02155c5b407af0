// Pages in the task database: one row of GRN_INCIDENT_PAGES per parsed page, keyed by the task
// id. A page is written whole (a new row, or the row of its id updated) and read back from the
// current row of a query.
#pragma once
#include <string>

#include "common/xov32.h"
#include "taskdb/dbconnect.h"
#include "tasklib/records.h"

namespace vqx {

// Writes the page: RC.AsInt 1 "Added" for a new row, 2 "Updated" for the row of the same id, -1
// when the id is stored more than once (nothing written), the count's code (-9 when another
// program holds the row, -99) when the row could not be counted (nothing written), ExecSQL's
// code (-9, -47, -99) when the write failed, -99 on any other failure. A page without an id gets the id of its date,
// incident number and organisation flag; the raw text is cut to 590 characters. RC.AsStr stays
// empty and RC.Count 0; RC.Code is not changed.
void SaveGRNPageToFDB(tGRNPageRec Page, const std::string &sCallingFunction, tRC &RC);

// Fills Page from the current row of an open query that holds the page columns (with a join,
// the GRN_INCIDENT_PAGES columns are taken). RC 6 "Loaded", or -4 "Not found" when the query
// has no row. A stored page of the organisation whose unit is empty is written back (syslog
// 31088). A failure while reading leaves the columns read so far and RC -99 "Exception".
void LoadGRNPageFromQuery(const fb::Query &Query, const std::string &sCallingFunction,
                          tGRNPageRec &Page);

}  // namespace vqx
