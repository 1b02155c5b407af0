/*
 * Turns integer result codes into the fixed texts the records carry, using one constant table of
 * code and text pairs. RCtoStr and SetRC both search that table from the start and take the first
 * entry whose code matches. A code missing from the table gets a built text instead, so every code
 * yields some text. ResultCodeTable hands out the same table read-only, so anything that lists the
 * codes sees exactly what RCtoStr and SetRC use.
 */
#include "tasklib/resultcodes.h"

#include <algorithm>
#include <array>

#include "common/xov32.h"

namespace vqx {

namespace {

// Texts character for character as the system has always written them, misspellings included.
constexpr std::array<tResultCodeText, 95> kResultCodes{{
    {0, "OK"},
    {1, "Added"},
    {2, "Updated"},
    {3, "Task printed"},
    {4, "Nil action"},
    {5, "OK - No sumplemtry attributes"},
    {6, "Loaded"},
    {7, "Loaded from GRNPages Table"},
    {8, "Loaded from Reports Table"},
    {10, "Going"},
    {11, "ACK ADL Fire"},
    {12, "Crew mobile"},
    {13, "On scene"},
    {14, "Cleared MFS"},
    {15, "Departed LHQ"},
    {16, "RFA Cleared with Adelaide Fire"},
    {17, "RFA Stopped"},
    {18, "Completed"},
    {19, "Defaulted to another unit"},
    {20, "RFA Completed ORQIIMs"},
    {21, "Removed"},
    {22, "ADL Fire notified"},
    {23, "No task/Pending"},
    {24, "Defaulted from unit"},
    {25, "No crew attached"},
    {-1, "Fail"},
    {-2, "Invalid password"},
    {-3, "Not active"},
    {-4, "Not found"},
    {-5, "Invalid"},
    {-7, "Not logged in"},
    {-8, "Failed to update"},
    {-9, "Deadlock"},
    {-10, "DBpath not set"},
    {-11, "No priority"},
    {-12, "Unknown ORQ unit"},
    {-13, "Unknown incident no."},
    {-14, "Invalid incident no."},
    {-15, "Invalid GRN date"},
    {-16, "Unknown suburb"},
    {-17, "Unknown incident type"},
    {-18, "Empty string"},
    {-19, "Info packet"},
    {-20, "Unkown task type"},
    {-21, "Permission denied"},
    {-22, "Unknown attribute"},
    {-23, "No data"},
    {-24, "Data ignored"},
    {-25, "ORQ units not loaded"},
    {-26, "Unit mismatch"},
    {-27, "Already processed"},
    {-28, "Printing disabled"},
    {-29, "No default printer"},
    {-30, "Suburbs not loaded"},
    {-31, "Unable to delete file"},
    {-32, "Unable to connecto to DB"},
    {-33, "Undefined"},
    {-34, "Cannot find file"},
    {-35, "Corrupt pager message"},
    {-36, "No printer"},
    {-37, "Invalid Date/Time"},
    {-38, "Incident no. is 0"},
    {-39, "Report record not updated"},
    {-40, "No task ID. (Ie ID=0)"},
    {-41, "No GRN Page record. (Task.GRNPage.ID=0)"},
    {-42, "No report record. (Task.Report.ID=0)"},
    {-43, "No Crew ID (CrewID=0)"},
    {-44, "Members not loaded"},
    {-45, "Failed. UpdatesPending"},
    {-46, "Address is a boat ramp"},
    {-47, "Violation of PRIMARY or UNIQUE KEY"},
    {-48, "Null record"},
    {-49, "Invalid member"},
    {-50, "Manual Entry"},
    {-51, "Invalid Road/Suburb"},
    {-52, "Cut short by the stop"},
    {-99, "Exception"},
    {-501, "Invalid Address (Unable to Relay)"},
    {-530, "Authentication required."},
    {-535, "SMTP Authentication unsuccesful"},
    {-550, "Unknown user (Unable to Relay)"},
    {-600, "No SMTP IP set"},
    {-601, "No to address specified"},
    {-602, "Mal formed to address - 1"},
    {-603, "Mal formed to address - 2"},
    {-604, "Mal formed to address - 3"},
    {-605, "Error connecting to SMTP server"},
    {-606, "Service not available"},
    {-699, "Unknown SMTP error"},
    {-10011, "Host not found"},
    {-10054, "Connection reset by peer"},
    {-10060, "Connection timeout"},
    {-10061, "SMTP Err -10061"},
    {-11001, "Connection refused"},
    {-11004, "SMTP Err -11004"},
}};

}  // namespace

// The span points into a namespace-scope array with static storage, so it stays valid for the
// whole run and needs no copy.
std::span<const tResultCodeText> ResultCodeTable() { return kResultCodes; }

// This is a linear search. With no 9 in the table, a lookup of 9 scans every entry and ends at the
// fallback below.
std::string RCtoStr(int32_t iRC) {
  const auto it = std::find_if(kResultCodes.begin(), kResultCodes.end(),
                               [iRC](const tResultCodeText &r) { return r.Code == iRC; });
  if (it != kResultCodes.end()) return it->Text;
  // Both branches of the conditional are plain literals, and the first + with std::string builds
  // the result. Since 0 is in the table as "OK", the "Record Count" form only appears for positive
  // codes without a text. For example, 26 gives "Record Count (iRC=26)" and -6 gives "Fail
  // (iRC=-6)".
  return (iRC < 0 ? "Fail (iRC=" : "Record Count (iRC=") + std::to_string(iRC) + ")";
}

// AsInt is set before the text, and the two are always filled from the same iRC, so the fields
// cannot disagree.
void SetRC(tRC &RC, int32_t iRC) {
  RC.AsInt = iRC;
  // The table's text straight into the record's (RCtoStr without a text in between).
  const auto it = std::find_if(kResultCodes.begin(), kResultCodes.end(),
                               [iRC](const tResultCodeText &r) { return r.Code == iRC; });
  // A found code copies the table text directly. For example, -51 gives "Invalid Road/Suburb".
  // Otherwise RCtoStr builds the fallback, which repeats the search once before formatting.
  if (it != kResultCodes.end())
    RC.AsStr = it->Text;
  else
    RC.AsStr = RCtoStr(iRC);
}

}  // namespace vqx
