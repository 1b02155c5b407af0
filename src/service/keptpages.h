// The pages a stop could not hand on in its time: kept in a file of the program folder and handed
// on first at the next start, each exactly once (a page whose road a crash cut short is named in
// the event log, never handed on a second time).
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vqx {

// The file of the pages kept at a stop, in the program folder.
inline constexpr const char *kKeptPagesFile = "VQXSrvc-KeptPages.txt";
// The longest page the file holds (a LAN datagram is at most 64 KB, a PDW line less than 1 MB);
// an entry that claims more is no page of the file.
inline constexpr size_t kKeptPageMaxBytes = 1 << 20;

// A page taken in and not handed on: the input it came from ("UDP", "PDW", "TCP") and its text
// as that input hands it to the dispatcher.
struct tKeptPage {
  std::string sSource;
  std::string sPage;
};

// The file's form: one entry per page, "PAGE <n> <source> <length>" LF, the page's bytes, LF;
// the start appends "TAKEN <n>" LF before it hands page n on and "DONE <n>" LF after. A page with
// a TAKEN line is never handed on again. The stop writes the whole file at once (temporary name
// and rename, on the disk before the rename): the pages still to be handed on from an earlier
// file first, then its own. Every file operation goes through the platform's file face, which
// neither follows a link planted under the name nor waits on a FIFO; the file is read in pieces.

// What a stop's keeping did.
struct tKeepResult {
  size_t iKept = 0;                       // pages of this stop now in the file
  size_t iEarlier = 0;                    // pages of an earlier file still in it, ahead of them
  std::map<std::string, size_t> Sources;  // this stop's pages by source
  std::string sError;                     // not empty: nothing was written, the pages are lost
  int64_t iLeftOutAt = -1;                // an earlier file's bytes that are no entry start here
  int64_t iLeftOut = 0;                   // ... and count this many (left out of the new file)
};
// Writes Pages after the pages still to be handed on of an existing file, in order.
tKeepResult KeepPages(const std::vector<tKeptPage> &Pages,
                      const std::string &sFileName = kKeptPagesFile);

// A page of the file still to be handed on: its number there and the page.
struct tKeptEntry {
  int64_t iSeq = 0;
  tKeptPage Page;
};

// What a start found in the file.
struct tResumeResult {
  bool bFile = false;                     // there was a file of kept pages
  size_t iPages = 0;                      // pages to be handed on now
  std::map<std::string, size_t> Sources;  // ... by source
  std::vector<tKeptPage> CutShort;        // taken by an earlier start that ended on their road
  int64_t iLeftOutAt = -1;                // bytes that are no entry start here
  int64_t iLeftOut = 0;                   // ... and count this many
  std::string sError;                     // the file could not be read
};
// Reads the file: the pages not taken before, in order, into Pages.
tResumeResult ReadKeptPages(std::vector<tKeptEntry> &Pages,
                            const std::string &sFileName = kKeptPagesFile);
// Hands one of them on with HandOn, its TAKEN line written before and its DONE line after (a
// line that cannot be written does not hold the page up).
void HandOnKeptPage(const tKeptEntry &Entry, const std::function<void(const tKeptPage &)> &HandOn,
                    const std::string &sFileName = kKeptPagesFile);
// Removes the file once every page of it is handed on; false when it cannot be removed.
bool RemoveKeptPages(const std::string &sFileName = kKeptPagesFile);

// The kept pages a stop names one by one in the event log (a page that cannot be kept is
// always named).
inline constexpr size_t kKeptPagesNamedMax = 100;
// The event log's lines for a stop's keeping and a start's handing on (without "STOP:" and
// "START:"), one text per line; none when there was nothing to say.
std::vector<std::string> KeepResultTexts(const tKeepResult &Result,
                                         const std::vector<tKeptPage> &Pages);
std::vector<std::string> ResumeResultTexts(const tResumeResult &Result);

// "UDP 3, PDW 1": the counts by source.
std::string SourceCountsText(const std::map<std::string, size_t> &Sources);

}  // namespace vqx
