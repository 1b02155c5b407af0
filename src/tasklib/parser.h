// The page parser: one page text, from whichever input it came, becomes a task. The page record
// is cut out of the text by a fixed sequence of searches, the report from the bracketed items
// the maker's feed appends; the task id rule and the test-page filler live here too. The
// service's and the PDF tool's builds differ in a few details (ORQLibBuild()).
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "tasklib/records.h"
#include "tasklib/taskid.h"

namespace vqx {

// The first letters of the names of the files that keep pages whose suburb was not known.
inline constexpr const char *kUnknownSuburbFilePrefix = "U!";

// Parses a page into Task: the page record always, then (when the page parsed) the report, the
// report's id and, when the page names no attached units, its unit. Task.RC is the page's result
// in every case; on a failed page Task.ID and Task.Report keep the caller's values.
void ParseRawTextToTask(const std::string &RawText, const std::string &sCallingFunction,
                        tTaskRec &Task);

// Parses a page text into Page. Page.RC carries the result: 0, or -13, -14, -16, -18, -19, -30,
// -37; fields of the steps after a failure stay reset. Spare1, Spare2, Created, Modified and
// SysFn are never touched. A page of the organisation whose suburb is unknown is kept in a "U!"
// file in the program folder.
void ParseRawTextToGRNPage(const std::string &RawText, const std::string &sCallingFunction,
                           tGRNPageRec &Page);

// Fills Report (reset first, its ID kept) from the "[Tag=value]" items of a page and the units
// the page calls; ends with RC 0 and an empty text.
void ParseRawTextToReport(const std::string &RawText, const std::string &sCallingFunction,
                          tReportRec &Report);


// Fills the placeholders of a test page ("^DATE^", "^TIME^", "^DIN^", "^DATE_TIME^", "^TASK^",
// "^PRTY^", "^COMMENT^", "^UNIT^", the first of each) with today's date and time and random
// draws. Ordinary pages come back unchanged.
std::string ParseRandomRFA(const std::string &Text);

// The source of the test-page filler's draws: a whole number in 0..iRange-1. By default the
// random face of the platform's Env; Draw replaces that face (nullptr restores the system's).
using tRandomDraw = std::function<int32_t(int32_t iRange)>;
void SetRandomDraw(tRandomDraw Draw);

}  // namespace vqx
