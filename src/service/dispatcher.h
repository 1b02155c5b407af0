// The page dispatcher: every page input of the service hands its page text to PrintPacket, which
// drops what is no page, parses it, writes the task text file and hands it to the PDF tool, then
// filters by unit, duplicate and printing switches and prints the task sheet. One page goes
// through at a time, whichever thread brings it, and none waits for the PDF tool: the tool's runs
// are listed (a journal in the program folder that a stop or a crash leaves for the next start)
// and made one after another, in the pages' order, on a thread of their own, while the pages go on
// to their sheets. A page's log lines come out as they happen; each run's lines follow its end.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "service/pelvaneruns.h"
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

// A run the tool could not make for a cause that passes (its exit status kPelvaneExitTryAgain)
// stays first in the list and is made again after a wait, which doubles from one try to the
// next, at most kPelvaneTries times in all; then it is given up.
inline constexpr int kPelvaneTries = 5;
inline constexpr int64_t kPelvaneRetryFirstMs = 10000;
// The first wait (tests shorten it); returns the previous one.
int64_t SetPelvaneRetryFirstMs(int64_t iMs);

// Starts making the runs of the PDF tool that an earlier run of the program left in its list (a
// stop or a crash came before they were made), in order, ahead of any page's run from now on.
// Returns at once: the list is read on the runs' own thread, while the pages' runs are listed
// behind it. OnLoaded is called there once it is read, with the number of runs it left (not
// when the runs end before).
void ResumePelvaneRuns(std::function<void(size_t)> OnLoaded = nullptr);
// Waits until every run of the PDF tool listed so far has ended (or the runs have ended for
// good).
void WaitForPelvaneRuns();
// For a program that is stopping: the runs learn of the stop, then the run in progress is cut
// short (with every other child the program waits for); it stays listed with the runs still
// waiting, as do the runs of later pages, and the next start makes them. A run that ends badly
// while the program stops (a signal, an exit status other than 0, the stop's kill) counts as cut
// short. Returns what the list leaves for the next start.
tPelvaneRunsLeft EndPelvaneRuns();
// What the list leaves for the next start as it stands (after EndPelvaneRuns, the runs of the
// pages handed on since are among them).
tPelvaneRunsLeft PelvaneRunsLeft();

// How the stop cuts short the children the program waits for (platform::CutShortRunningChildren;
// tests stand in a slower one around it). Returns the previous one.
using tCutShortChildren = void (*)();
tCutShortChildren SetPelvaneCutShort(tCutShortChildren Cut);

// True when a page of unit sORQUnit with the attached units sAttached (as its report has them)
// is for one of the units in sProcessORQUnits ("*" all, empty none, else a list of codes).
bool UnitFilterPasses(const std::string &sORQUnit, const std::string &sAttached,
                      const std::string &sProcessORQUnits);

// Takes one page from the input named sSource ("TCP", "UDP", "PDW", "DummyPage.txt") through
// the whole road and returns its result: 3 printed; -23 no data; -24 ignored (or a task of the
// other service); -25 no unit list; -26 not our unit; -27 already handled today; -28 printing
// off; -29 no default printer; -33 not parsed or not printed. Never raises.
// A road that a stop cuts short (the calling thread's tOutsideRequestStop is raised) after it has
// begun to ask outside peers (printer, QR code, map) and before the print server accepted the
// sheet returns kRoadCutShort: the page is to be handed on again at the next start, with
// bRunListed, as its Pelvane run is listed already (a road with bRunListed lists none).
int32_t PrintPacket(const std::string &sPacket, const std::string &sSource,
                    const std::string &sCallingFunction, bool bRunListed = false);
inline constexpr int32_t kRoadCutShort = -52;
// Whether the last road of the calling thread asked outside peers and ended without the print
// server accepting its sheet (cut short, or a peer that failed or gave no answer in time).
bool LastRoadUnfinished();

}  // namespace vqx
