// The files a run of the PDF tool was asked for and could not write, for its exit status: a
// failure for want of room on the disk passes once room is made, so the run may be made again.
#pragma once

namespace vqx {

// The tally of the files not written since the program started.
struct tWriteFailures {
  int iCount = 0;        // files not written
  bool bNoRoom = false;  // at least one for want of room (no space left, the quota reached)
};

// A file of the run's products could not be written; iErrno is why (0: not known).
void NoteFileNotWritten(int iErrno);
tWriteFailures WriteFailures();

}  // namespace vqx
