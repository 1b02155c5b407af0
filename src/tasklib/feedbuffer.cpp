/*
 * Keeps a bounded tail of appended packet text under gCriticalSection, with a byte count that
 * keeps rising across cuts so that readers can resume. Appending trims the front once the buffer
 * passes kFeedBufferMax; reading maps a reader's count onto the buffer; clearing resets the
 * buffer, the count and the head flag together. The two file counts go through
 * gORQSettings.Update.
 */
#include "tasklib/feedbuffer.h"

#include <mutex>

#include "common/xov32.h"
#include "platform/fs.h"
#include "tasklib/orqlib.h"
#include "tasklib/orqsettings.h"

namespace vqx {

std::string gsVQXFeed4KBuff;

namespace {
// Guarded by gCriticalSection with the buffer: bytes ever appended, and whether the buffer's
// first byte starts a packet (false after a cut that fell inside one).
uint64_t giFeedAppended = 0;
bool gbFeedHeadWhole = true;

// Where the first whole packet of the buffer starts.
size_t FirstWholePacket() {
  // After a cut inside a packet, the text up to and including the first LF is partial; with no LF
  // at all nothing whole remains, so the end is returned.
  if (gbFeedHeadWhole) return 0;
  const size_t i = gsVQXFeed4KBuff.find('\n');
  return i == std::string::npos ? gsVQXFeed4KBuff.size() : i + 1;
}
}  // namespace

void Append_gsVQXFeed4KBuff(const std::string &Text) {
  tRoutine R("ORQLib.Append_gsVQXFeed4KBuff", true);
  try {
    std::lock_guard<std::mutex> lock(gCriticalSection);
    R.Step(100);
    gsVQXFeed4KBuff += Text;
    giFeedAppended += Text.size();
    if (gsVQXFeed4KBuff.size() > kFeedBufferMax) {
      R.Step(200);
      const size_t iCut = gsVQXFeed4KBuff.size() - kFeedBufferKeep;
      // The byte just before iCut is the last one dropped, so the kept text starts a packet only
      // when that byte was an LF. For example, 3100 bytes give iCut 1052, and bytes 1052 to 3099
      // are kept.
      gbFeedHeadWhole = gsVQXFeed4KBuff[iCut - 1] == '\n';
      gsVQXFeed4KBuff.erase(0, iCut);
    }
  } catch (const std::exception &e) {
    R.Report(e, "");
  }
}

tFeedRead ReadFeedBuffer(uint64_t iPosition) {
  tFeedRead r;
  std::lock_guard<std::mutex> lock(gCriticalSection);
  // Count of the buffer's first byte: 5000 bytes appended with 2048 held gives 2952, so positions
  // 2952 to 5000 fall inside the buffer.
  const uint64_t iStart = giFeedAppended - gsVQXFeed4KBuff.size();
  r.Position = giFeedAppended;
  if (iPosition == 0 || iPosition < iStart || iPosition > giFeedAppended) {
    // A new reader (0) is not flagged as resumed; a count before the buffer or beyond the total
    // restarts at the first whole packet.
    r.Resumed = iPosition != 0;
    r.Text = gsVQXFeed4KBuff.substr(FirstWholePacket());
  } else {
    r.Text = gsVQXFeed4KBuff.substr(static_cast<size_t>(iPosition - iStart));
  }
  return r;
}

void ClearFeedBuffer() {
  std::lock_guard<std::mutex> lock(gCriticalSection);
  gsVQXFeed4KBuff.clear();
  giFeedAppended = 0;
  gbFeedHeadWhole = true;
}

void SetORQDebugFileCount() {
  tRoutine R("ORQLib.SetORQDebugFileCount", true);
  try {
    const auto n = static_cast<int32_t>(platform::ListByPattern(platform::ProgramFolder(), "D!*").size());
    R.Step(200);
    gORQSettings.Update([n](tORQSettings &s) { s.ORQDebugFileCount = n; });
  } catch (const std::exception &e) {
    R.Report(e, "");
  }
}

void SetTaskPDFFileCount() {
  tRoutine R("ORQLib.SetTaskPDFFileCount", true);
  try {
    const auto n =
        static_cast<int32_t>(platform::ListByPattern(platform::ProgramFolder(), "TASK-*.PDF").size());
    R.Step(200);
    gORQSettings.Update([n](tORQSettings &s) { s.TaskPDFFileCount = n; });
  } catch (const std::exception &e) {
    R.Report(e, "");
  }
}

}  // namespace vqx
