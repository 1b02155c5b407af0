// The page dispatcher: every page input of the service hands its page text to PrintPacket, which
// drops what is no page, parses it, writes the task text file and hands it to the PDF tool, then
// filters by unit, duplicate and printing switches and prints the task sheet. One page goes
// through at a time, whichever thread brings it, and none waits for the PDF tool: the tool's runs
// are made one after another, in the pages' order, on a thread of their own, while the pages go on
// to their sheets. A page's log lines come out together, after those of the pages before it, and
// those after the hand-over follow the end of its tool run, as if the page had waited for it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "tasklib/reflists.h"
#include "tasklib/snapshot.h"

namespace vqx {

// The dispatcher's event number (footer and syslog id).
inline constexpr int32_t kPrintPacketEventID = 78005;
// The PDF tool in the program folder; it may run as long as any command (kDosOutputDeadlineMs).
inline constexpr const char *kPelvaneProgram = "Pelvane";

// The home unit (the settings' HomeUnit looked up at start); its address is the map centre.
extern tSnapshot<tORQUnitRec> gHomeUnit;

// The keys of the pages handled today ("S"/"C" + incident number + unit + ","), and emptying
// it (at start and on each new day).
std::string ProcessedDINs();
void ClearProcessedDINs();

// The time limit of one run of the PDF tool (tests shorten it); returns the previous one.
int64_t SetPelvaneDeadlineMs(int64_t iMs);

// The most runs of the PDF tool that wait behind the one running. A page that finds them all
// taken waits up to kPelvaneRoomWaitMs, once its sheet is sent, for one to start (so a burst of
// pages keeps pace with the tool and loses no run); when none starts, its run is not made: it is
// printed as ever and says so in the event log. With the tool taking its full time limit on every
// page, 32 runs are over an hour of pages (with a hung database server, whose connection gives
// up after seconds, a few minutes): well past any burst of real pages, while a flood cannot pile
// up runs, nor the pages' waiting log lines, without end.
inline constexpr size_t kPelvaneQueueMax = 32;
inline constexpr int64_t kPelvaneRoomWaitMs = 1000;

// Waits until every run of the PDF tool handed over so far has ended and the pages' lines that
// waited for them are out.
void WaitForPelvaneRuns();
// For a program that is stopping: the run in progress is cut short (with every other child the
// program waits for), runs still waiting are not started and later pages start none (each such
// page says so in the event log; it is printed all the same). Returns once the runs' lines are
// out.
void EndPelvaneRuns();

// True when a page of unit sORQUnit with the attached units sAttached (as its report has them)
// is for one of the units in sProcessORQUnits ("*" all, empty none, else a list of codes).
bool UnitFilterPasses(const std::string &sORQUnit, const std::string &sAttached,
                      const std::string &sProcessORQUnits);

// Takes one page from the input named sSource ("TCP", "UDP", "PDW", "DummyPage.txt") through
// the whole road and returns its result: 3 printed; -23 no data; -24 ignored (or a task of the
// other service); -25 no unit list; -26 not our unit; -27 already handled today; -28 printing
// off; -29 no default printer; -33 not parsed or not printed. Never raises.
int32_t PrintPacket(const std::string &sPacket, const std::string &sSource,
                    const std::string &sCallingFunction);

}  // namespace vqx
