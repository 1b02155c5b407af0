// Words for the coded report fields printed on the PDF task sheet (weather, risks, stop call,
// action taken, crew ids as names), the multi-event day table, and the unit check of a task.
#pragma once
#include <cstdint>
#include <string>

#include "common/compat.h"
#include "tasklib/records.h"

namespace vqx {

// "Fine" ... "Other" for 0..11; empty for any other code.
std::string WeatherIDToStr(int32_t iWeather);
// The risks whose bits are set, in the fixed order: one ends in ".", two are joined by " & ",
// three or more by ", "; no risk gives an empty text. Bits from 64 up are ignored.
std::string RisksToStr(int32_t iRisks);
// A comma list of member ids (possibly ending in ".") with each id of gMembers replaced at its
// first place by the member's name, optionally followed by "(Rank)", "(Initials)" or
// "(Rank,Initials)"; unknown ids stay as written. Ends in "."; "0" or no ids give an empty text.
std::string CrewIDsToNames(const std::string &sCrewIDs, bool bRank, bool bInitials);
// "Not stopped", "Before Turnout", "After Turnout" for 0..2; empty for any other code.
std::string StopCallToStr(int32_t iStopCall);
// The action-taken text for 1..6; any other code gives "<code>=Undefined".
std::string ActionTakenToStr(int32_t iActionTaken);
// The requests for assistance of a day of the multi-event table; for any other day its day
// number negated.
int32_t MultiEventDayRFACount(TDateTime dtDate);
// True when sUnitCode is not exactly the unit of the task's page.
bool TaskUnitDiffers(const std::string &sUnitCode, const tTaskRec &Task);

}  // namespace vqx
