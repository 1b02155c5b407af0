// The pages a stop could not hand on in its time: kept in a file of the program folder and handed
// on first at the next start, each exactly once (a page whose road a crash cut short is named in
// the event log, never handed on a second time).
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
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
  bool bCut = false;  // a stop cut its road short: its Pelvane run is listed already
};

// The file's form: one entry per page, "PAGE <n> <source> <length>" LF, the page's bytes, LF,
// where n is one more than the byte at which the entry begins (so a page written later never
// takes the number of one already there); marks follow as the pages go: "TAKEN <n>" LF before
// page n's road begins, "DONE <n>" LF after it, "CUT <n>" LF when a stop cut its road short
// before its sheet was accepted. The last mark of a page counts: none or CUT, it is handed on
// (after CUT without listing its Pelvane run again); TAKEN alone (a crash on its road) or DONE,
// never again. Pages are only ever appended, each stop's as one write, after what the file
// holds. Every file operation goes through the platform's file face, which neither follows a
// link planted under the name nor waits on a FIFO; the file is read in pieces, as a stream.
//
// What a start takes back is bounded by what one stop can keep: the page queue's
// kLanQueueMaxBytes, the LAN socket's buffer read at the stop and the stop's PDW read
// (kPDWStopReadMax), each twice over, with the entries' heads and marks. A file beyond
// kKeptPagesFileMax bytes or kKeptPagesMax entries, or one that is no plain file, is set aside
// whole (renamed to kKeptPagesSetAsidePrefix + time + ".txt", never deleted) and not read; the
// event log names it. So is a file whose end is no whole entry when a stop appends to it.
inline constexpr int64_t kKeptPagesFileMax = int64_t{96} << 20;
inline constexpr size_t kKeptPagesMax = 1000000;
inline constexpr const char *kKeptPagesSetAsidePrefix = "VQXSrvc-KeptPages-SetAside-";

// What a stop's keeping did.
struct tKeepResult {
  size_t iKept = 0;                       // pages of this stop now in the file
  std::map<std::string, size_t> Sources;  // this stop's pages by source
  std::string sError;                     // not empty: nothing was written, the pages are lost
  std::string sSetAside;                  // the earlier file was set aside under this name
  std::string sSetAsideWhy;               // ... for this
};
// Appends Pages to the file after what it holds, in order, as one write (a page whose road was
// cut short with its CUT mark); their numbers there in Seqs (when given).
tKeepResult KeepPages(const std::vector<tKeptPage> &Pages,
                      const std::string &sFileName = kKeptPagesFile,
                      std::vector<int64_t> *pSeqs = nullptr);
// Writes page iSeq's mark ("TAKEN", "DONE" or "CUT"); false when it could not be written.
bool MarkKeptPage(int64_t iSeq, const char *sMark, const std::string &sFileName = kKeptPagesFile);

// A page of the file still to be handed on: its number there, the page, and whether a stop cut
// its road short before (its Pelvane run is listed already).
struct tKeptEntry {
  int64_t iSeq = 0;
  tKeptPage Page;
  bool bCut = false;
};

// What a start found in the file.
struct tResumeResult {
  bool bFile = false;                     // there was a file of kept pages
  size_t iPages = 0;                      // pages to be handed on now
  std::map<std::string, size_t> Sources;  // ... by source
  std::vector<tKeptPage> CutShort;        // taken by an earlier start that ended on their road
  size_t iCutShort = 0;                   // ... all of them (only the first few are in CutShort)
  int64_t iLeftOutAt = -1;                // bytes that are no entry start here
  int64_t iLeftOut = 0;                   // ... and count this many
  std::string sError;                     // the file could not be read
  std::string sSetAside;                  // the file was set aside under this name, unread
  std::string sSetAsideWhy;               // ... for this
};
// The file read as a stream: Open looks through it once (its entries' heads and marks; a file
// beyond the bounds is set aside), Next gives its pages to be handed on one by one, in order,
// holding no more than one page and one piece of the file.
class tKeptPagesReader {
public:
  explicit tKeptPagesReader(std::string sFileName = kKeptPagesFile);
  ~tKeptPagesReader();
  tResumeResult Open();
  bool Next(tKeptEntry &Entry);
  // The file's appends by this process when Open read it (RemoveKeptPages).
  uint64_t Appends() const { return iAppends_; }

private:
  struct tState;
  std::string sFileName_;
  std::unique_ptr<tState> State_;
  uint64_t iAppends_ = 0;
};
// Reads the whole file at once: the pages not handed on before, in order, into Pages (tests).
tResumeResult ReadKeptPages(std::vector<tKeptEntry> &Pages,
                            const std::string &sFileName = kKeptPagesFile);
// Hands one of them on with HandOn, its TAKEN line written before and its DONE line after, or
// its CUT line when HandOn returns false (the stop cut its road short). A line that cannot be
// written does not hold the page up. True when the road ended.
bool HandOnKeptPage(const tKeptEntry &Entry, const std::function<bool(const tKeptPage &)> &HandOn,
                    const std::string &sFileName = kKeptPagesFile);
// Removes the file once every page of it is handed on; false when it cannot be removed. With
// iAppendsSeen (tKeptPagesReader::Appends), a file this process appended pages to since is
// left as it is (true).
bool RemoveKeptPages(const std::string &sFileName = kKeptPagesFile,
                     uint64_t iAppendsSeen = UINT64_MAX);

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
