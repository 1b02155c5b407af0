/*
 * Keeps a program-wide atomic tally of files not written and whether any failed for want of disk
 * room.
 */
#include "pdftool/outcome.h"

#include <atomic>

#include "platform/fs.h"

namespace vqx {

namespace {
std::atomic<int> giNotWritten{0};
std::atomic<bool> gbNoRoom{false};
}  // namespace

void NoteFileNotWritten(int iErrno) {
  if (platform::IsNoRoomErrno(iErrno)) gbNoRoom = true;
  ++giNotWritten;
}

tWriteFailures WriteFailures() { return {giNotWritten.load(), gbNoRoom.load()}; }

}  // namespace vqx
