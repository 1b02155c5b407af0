// The exit statuses of the PDF tool: it sets them, the service that starts it reads them.
#pragma once

namespace vqx {

// The exit status of a run says whether it did what it was asked:
// kPelvaneExitDone: every record asked for was made (its PDF and scripts written), or no record was
// asked for (the update check and usage text).
inline constexpr int kPelvaneExitDone = 0;
// kPelvaneExitNotMade: a record was not made (no such file, a page that is no task, a sheet or
// script that could not be written); made again, it would fail the same way.
inline constexpr int kPelvaneExitNotMade = 1;
// kPelvaneExitTryAgain: a record was not made for a cause that passes (no room left on the disk,
// the task database unreachable): the run may be made again later.
inline constexpr int kPelvaneExitTryAgain = 75;
// kPelvaneExitEscaped (-99, an exit status of 157): an error escaped the run's own steps.
inline constexpr int kPelvaneExitEscaped = -99;

}  // namespace vqx
