#include "service/keptpages.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>

#include "common/helpers.h"
#include "common/xov32.h"
#include "platform/env.h"
#include "platform/fs.h"

namespace vqx {

namespace {

// The file is read in pieces of this size (an entry longer than a piece is read on its own).
constexpr size_t kReadPiece = 1 << 20;
// The longest entry line ("PAGE <n> <source> <length>", "TAKEN <n>", "DONE <n>").
constexpr size_t kLineMax = 64;
constexpr size_t kSourceMax = 8;

const std::string kQ = "\"";

// The bytes of a file at any offset, read through the file face a piece at a time.
class tPieceReader {
public:
  explicit tPieceReader(std::string sPath) : sPath_(std::move(sPath)) {}
  // Up to iCount bytes from iAt on (fewer at the file's end); false when the file cannot be read.
  bool Get(int64_t iAt, size_t iCount, std::string_view &Bytes) {
    if (iAt < iBufAt_ ||
        iAt + static_cast<int64_t>(iCount) > iBufAt_ + static_cast<int64_t>(sBuf_.size())) {
      if (bEnd_ && iAt >= iBufAt_ && iAt <= iBufAt_ + static_cast<int64_t>(sBuf_.size())) {
        // The piece held the file's end already: nothing more to read.
      } else {
        int64_t iSize = 0;
        if (!platform::Files()->ReadRange(sPath_, iAt, std::max(iCount, kReadPiece), sBuf_, iSize))
          return false;
        iBufAt_ = iAt;
        iSize_ = iSize;
        bEnd_ = iAt + static_cast<int64_t>(sBuf_.size()) >= iSize;
      }
    }
    const size_t iFrom = static_cast<size_t>(iAt - iBufAt_);
    Bytes = std::string_view(sBuf_).substr(std::min(iFrom, sBuf_.size()), iCount);
    return true;
  }
  // The file's size when it was last read.
  int64_t Size() const { return iSize_; }

private:
  std::string sPath_;
  int64_t iSize_ = 0;
  std::string sBuf_;
  int64_t iBufAt_ = 0;
  bool bEnd_ = false;
};

bool ParseNumber(std::string_view s, int64_t iMax, int64_t &iValue) {
  return ParseDigits(s, iValue) && iValue <= iMax;
}

bool ValidSource(std::string_view s) {
  if (s.empty() || s.size() > kSourceMax) return false;
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

// One entry of the file.
struct tEntry {
  char cKind = 0;  // 'P' page, 'T' taken, 'D' done
  int64_t iSeq = 0;
  std::string sSource;
  int64_t iBodyAt = 0;  // a page's bytes
  size_t iLength = 0;
};

// Reads the entries of the file in order from iFrom on (to iUntil, when given), while OnEntry
// returns true. Stops at the first bytes that are no whole entry (a write cut short by a crash,
// or anything else): their offset and count.
struct tScan {
  bool bRead = true;
  int64_t iEnd = 0;   // where the whole entries end (the scan ended at bytes that are none)
  int64_t iNext = 0;  // the entry after the last one given to OnEntry
  int64_t iLeftOutAt = -1, iLeftOut = 0;
};
tScan ScanEntries(tPieceReader &Reader, const std::function<bool(const tEntry &)> &OnEntry,
                  int64_t iFrom = 0, int64_t iUntil = INT64_MAX) {
  tScan scan;
  int64_t iAt = iFrom;
  bool bStopped = false;
  while (iAt < iUntil) {
    std::string_view line;
    if (!Reader.Get(iAt, kLineMax, line)) {
      scan.bRead = false;
      break;
    }
    if (line.empty()) break;
    const size_t iLf = line.find('\n');
    tEntry e;
    bool bOk = iLf != std::string_view::npos;
    int64_t iNext = 0;
    if (bOk) {
      const std::string_view text = line.substr(0, iLf);
      std::vector<std::string_view> parts;
      for (size_t i = 0; i <= text.size();) {
        const size_t j = std::min(text.find(' ', i), text.size());
        parts.push_back(text.substr(i, j - i));
        i = j + 1;
      }
      iNext = iAt + static_cast<int64_t>(iLf) + 1;
      if (parts.size() == 4 && parts[0] == "PAGE") {
        int64_t iLength = 0;
        bOk = ParseNumber(parts[1], INT64_MAX, e.iSeq) && e.iSeq > 0 && ValidSource(parts[2]) &&
              ParseNumber(parts[3], static_cast<int64_t>(kKeptPageMaxBytes), iLength);
        if (bOk) {
          e.cKind = 'P';
          e.sSource = std::string(parts[2]);
          e.iBodyAt = iNext;
          e.iLength = static_cast<size_t>(iLength);
          // The page's bytes and the line end after them must be there.
          std::string_view end;
          bOk = Reader.Get(iNext + iLength, 1, end) && end == "\n";
          iNext += iLength + 1;
        }
      } else if (parts.size() == 2 &&
                 (parts[0] == "TAKEN" || parts[0] == "DONE" || parts[0] == "CUT")) {
        bOk = ParseNumber(parts[1], INT64_MAX, e.iSeq) && e.iSeq > 0;
        e.cKind = parts[0][0];
      } else {
        bOk = false;
      }
    }
    if (!bOk) {
      scan.iLeftOutAt = iAt;
      scan.iLeftOut = std::max<int64_t>(Reader.Size() - iAt, 1);
      break;
    }
    if (!OnEntry(e)) {
      // An entry OnEntry refused ends the scan: a page after it is given to the next scan.
      bStopped = true;
      scan.iNext = iNext;
      break;
    }
    iAt = iNext;
  }
  scan.iEnd = iAt;
  if (!bStopped) scan.iNext = iAt;
  return scan;
}

std::string Printable(const std::string &s) {
  std::string r = s;
  for (char &c : r)
    if (static_cast<unsigned char>(c) < 32) c = '~';
  return r;
}

std::string EntryHead(int64_t iSeq, const std::string &sSource, size_t iLength) {
  return "PAGE " + std::to_string(iSeq) + " " + sSource + " " + std::to_string(iLength) + "\n";
}

}  // namespace

std::string SourceCountsText(const std::map<std::string, size_t> &Sources) {
  std::string s;
  for (const auto &[sSource, n] : Sources)
    s += (s.empty() ? "" : ", ") + sSource + " " + std::to_string(n);
  return s;
}

namespace {

// Appends and marks of the file are written one at a time; appends counts this process's appends.
std::mutex gFileMutex;
uint64_t giAppends = 0;

// With gFileMutex held: sets the file at sPath aside under a new name (a link or other entry is
// renamed as it is, never followed); the name, or empty when it could not be renamed.
std::string SetAside(const std::string &sPath) {
  const std::string sFolder = sPath.substr(0, sPath.rfind('/') + 1);
  const std::string sStamp = FormatDateTime("yyyymmddhhnnss", Now());
  for (int i = 0; i < 100; ++i) {
    const std::string sName =
        kKeptPagesSetAsidePrefix + sStamp + (i > 0 ? "-" + std::to_string(i) : "") + ".txt";
    platform::tFileInfo info;
    if (platform::Files()->Stat(sFolder + sName, info, false)) continue;
    return platform::Files()->Rename(sPath, sFolder + sName) ? sName : std::string();
  }
  return std::string();
}

// Why a file of kept pages is not to be read or appended to (empty: it is).
std::string BeyondBounds(const platform::tFileInfo &Info, const std::string &sFileName) {
  if (Info.IsLink || !Info.IsRegular)
    return kQ + sFileName + kQ + " is no plain file" + (Info.IsLink ? " (a link)" : "");
  if (Info.Size > kKeptPagesFileMax)
    return kQ + sFileName + kQ + " holds " + std::to_string(Info.Size) +
           " bytes, more than a stop keeps (" + std::to_string(kKeptPagesFileMax) + ")";
  return std::string();
}

}  // namespace

tKeepResult KeepPages(const std::vector<tKeptPage> &Pages, const std::string &sFileName,
                      std::vector<int64_t> *pSeqs) {
  tKeepResult result;
  if (pSeqs) pSeqs->clear();
  if (Pages.empty()) return result;
  const std::string sPath = platform::ResolvePath(sFileName);
  std::lock_guard<std::mutex> g(gFileMutex);
  platform::tFileInfo info;
  int64_t iAt = 0;
  if (platform::Files()->Stat(sPath, info, false)) {
    // Pages go after what the file holds, which is left as it is; a file that cannot take them
    // (too large, no plain file, or ending in the middle of an entry) is set aside whole first.
    std::string sWhy = BeyondBounds(info, sFileName);
    std::string sLast;
    int64_t iSize = 0;
    if (sWhy.empty() && info.Size > 0 &&
        (!platform::Files()->ReadRange(sPath, info.Size - 1, 1, sLast, iSize) || sLast != "\n"))
      sWhy = kQ + sFileName + kQ + " does not end with a whole entry";
    if (!sWhy.empty()) {
      result.sSetAsideWhy = sWhy;
      result.sSetAside = SetAside(sPath);
      if (result.sSetAside.empty()) {
        result.sError = sWhy + " and could not be set aside";
        return result;
      }
    } else {
      iAt = info.Size;
    }
  }
  std::string sBlock, sMarks;
  for (const tKeptPage &p : Pages) {
    const int64_t iSeq = iAt + static_cast<int64_t>(sBlock.size()) + 1;
    sBlock += EntryHead(iSeq, p.sSource, p.sPage.size());
    sBlock += p.sPage;
    sBlock += '\n';
    if (p.bCut) sMarks += "CUT " + std::to_string(iSeq) + "\n";
    if (pSeqs) pSeqs->push_back(iSeq);
    ++result.Sources[p.sSource];
  }
  sBlock += sMarks;
  ++giAppends;
  const int iErrno = platform::Files()->WriteFile(sPath, sBlock, true, 0644);
  if (iErrno != 0) {
    result.sError = std::strerror(iErrno);
    result.Sources.clear();
    if (pSeqs) pSeqs->clear();
    return result;
  }
  result.iKept = Pages.size();
  return result;
}

bool MarkKeptPage(int64_t iSeq, const char *sMark, const std::string &sFileName) {
  const std::string sPath = platform::ResolvePath(sFileName);
  std::lock_guard<std::mutex> g(gFileMutex);
  return platform::Files()->WriteFile(sPath, std::string(sMark) + " " + std::to_string(iSeq) + "\n",
                                      true, 0644) == 0;
}

// The pages of the file (their numbers, ascending as the file holds them) and the last mark of
// each, and where the second pass stands.
struct tKeptPagesReader::tState {
  explicit tState(const std::string &sPath) : Reader(sPath) {}
  tPieceReader Reader;
  std::vector<int64_t> Seqs;
  std::vector<char> Marks;  // 0 none, else 'T', 'D' or 'C'
  int64_t iEnd = 0;         // where the whole entries end
  int64_t iAt = 0;          // the second pass's next entry
  bool bDone = false;
};

tKeptPagesReader::tKeptPagesReader(std::string sFileName) : sFileName_(std::move(sFileName)) {}
tKeptPagesReader::~tKeptPagesReader() = default;

tResumeResult tKeptPagesReader::Open() {
  tResumeResult result;
  State_.reset();
  const std::string sPath = platform::ResolvePath(sFileName_);
  {
    std::lock_guard<std::mutex> g(gFileMutex);
    iAppends_ = giAppends;
    platform::tFileInfo info;
    result.bFile = platform::Files()->Stat(sPath, info, false);
    if (!result.bFile) return result;
    const std::string sWhy = BeyondBounds(info, sFileName_);
    if (!sWhy.empty()) {
      result.sSetAsideWhy = sWhy;
      result.sSetAside = SetAside(sPath);
      if (result.sSetAside.empty()) result.sError = sWhy + " and could not be set aside";
      return result;
    }
  }
  auto state = std::make_unique<tState>(sPath);
  bool bTooMany = false;
  const tScan first = ScanEntries(state->Reader, [&](const tEntry &e) {
    if (bTooMany) return false;
    if (e.cKind == 'P') {
      // Numbers rise through the file; an entry that breaks the order is no entry of it.
      if (!state->Seqs.empty() && e.iSeq <= state->Seqs.back()) return false;
      if (state->Seqs.size() >= kKeptPagesMax) {
        bTooMany = true;
        return false;
      }
      state->Seqs.push_back(e.iSeq);
      state->Marks.push_back(0);
      return true;
    }
    const auto it = std::lower_bound(state->Seqs.begin(), state->Seqs.end(), e.iSeq);
    if (it != state->Seqs.end() && *it == e.iSeq) state->Marks[it - state->Seqs.begin()] = e.cKind;
    return true;
  });
  if (!first.bRead) {
    result.sError = kQ + sFileName_ + kQ + " could not be read";
    return result;
  }
  tScan whole = first;
  if (!bTooMany && whole.iLeftOutAt < 0 && whole.iNext != whole.iEnd) {
    // An entry out of order: it and what follows are no entries of the file.
    whole.iLeftOutAt = whole.iEnd;
    whole.iLeftOut = std::max<int64_t>(state->Reader.Size() - whole.iEnd, 1);
  }
  if (bTooMany) {
    std::lock_guard<std::mutex> g(gFileMutex);
    result.sSetAsideWhy = kQ + sFileName_ + kQ + " holds more than " +
                          std::to_string(kKeptPagesMax) + " pages, more than a stop keeps";
    result.sSetAside = SetAside(sPath);
    if (result.sSetAside.empty())
      result.sError = result.sSetAsideWhy + " and could not be set aside";
    return result;
  }
  result.iLeftOutAt = whole.iLeftOutAt;
  result.iLeftOut = whole.iLeftOut;
  state->iEnd = first.iEnd;
  for (size_t i = 0; i < state->Seqs.size(); ++i) {
    if (state->Marks[i] == 'T') ++result.iCutShort;
    if (state->Marks[i] == 0 || state->Marks[i] == 'C') ++result.iPages;
  }
  // The pages a crash cut short are named (the first few with their text).
  if (result.iCutShort > 0) {
    ScanEntries(state->Reader, [&](const tEntry &e) {
      if (e.cKind != 'P' || e.iBodyAt >= first.iEnd) return e.iBodyAt < first.iEnd;
      const auto it = std::lower_bound(state->Seqs.begin(), state->Seqs.end(), e.iSeq);
      if (it == state->Seqs.end() || *it != e.iSeq || state->Marks[it - state->Seqs.begin()] != 'T')
        return true;
      std::string_view bytes;
      if (state->Reader.Get(e.iBodyAt, e.iLength, bytes) && bytes.size() == e.iLength)
        result.CutShort.push_back({e.sSource, std::string(bytes)});
      return result.CutShort.size() < kKeptPagesNamedMax;
    });
  }
  // The sources of the pages to be handed on are counted as they are read; the first pass
  // only knew their number.
  if (result.iPages > 0) {
    ScanEntries(state->Reader, [&](const tEntry &e) {
      if (e.cKind != 'P' || e.iBodyAt >= first.iEnd) return e.iBodyAt < first.iEnd;
      const auto it = std::lower_bound(state->Seqs.begin(), state->Seqs.end(), e.iSeq);
      if (it != state->Seqs.end() && *it == e.iSeq) {
        const char m = state->Marks[it - state->Seqs.begin()];
        if (m == 0 || m == 'C') ++result.Sources[e.sSource];
      }
      return true;
    });
  }
  State_ = std::move(state);
  return result;
}

bool tKeptPagesReader::Next(tKeptEntry &Entry) {
  if (!State_ || State_->bDone) return false;
  tState &st = *State_;
  bool bFound = false;
  const tScan scan = ScanEntries(
      st.Reader,
      [&](const tEntry &e) {
        if (e.iBodyAt >= st.iEnd && e.cKind == 'P') return false;
        if (e.cKind != 'P') return true;
        const auto it = std::lower_bound(st.Seqs.begin(), st.Seqs.end(), e.iSeq);
        if (it == st.Seqs.end() || *it != e.iSeq) return true;
        const char m = st.Marks[it - st.Seqs.begin()];
        if (m != 0 && m != 'C') return true;
        std::string_view bytes;
        if (!st.Reader.Get(e.iBodyAt, e.iLength, bytes) || bytes.size() != e.iLength) return true;
        Entry.iSeq = e.iSeq;
        Entry.Page = {e.sSource, std::string(bytes)};
        Entry.bCut = m == 'C';
        bFound = true;
        return false;
      },
      st.iAt, st.iEnd);
  st.iAt = scan.iNext;
  if (!bFound) st.bDone = true;
  return bFound;
}

tResumeResult ReadKeptPages(std::vector<tKeptEntry> &Pages, const std::string &sFileName) {
  Pages.clear();
  tKeptPagesReader reader(sFileName);
  tResumeResult result = reader.Open();
  tKeptEntry entry;
  while (reader.Next(entry)) Pages.push_back(entry);
  return result;
}

bool HandOnKeptPage(const tKeptEntry &Entry, const std::function<bool(const tKeptPage &)> &HandOn,
                    const std::string &sFileName) {
  // The mark goes down before the page's road begins: a crash on the road never hands the page
  // on twice.
  MarkKeptPage(Entry.iSeq, "TAKEN", sFileName);
  bool bEnded = true;
  try {
    bEnded = HandOn(Entry.Page);
  } catch (...) {
    // The road reports its own faults.
  }
  MarkKeptPage(Entry.iSeq, bEnded ? "DONE" : "CUT", sFileName);
  return bEnded;
}

bool RemoveKeptPages(const std::string &sFileName, uint64_t iAppendsSeen) {
  const std::string sPath = platform::ResolvePath(sFileName);
  std::lock_guard<std::mutex> g(gFileMutex);
  if (iAppendsSeen != UINT64_MAX && iAppendsSeen != giAppends) return true;
  platform::tFileInfo info;
  if (!platform::Files()->Stat(sPath, info, false)) return true;
  return platform::Files()->DeleteFile(sPath);
}

namespace {
std::string SetAsideText(const std::string &sName, const std::string &sWhy) {
  return sWhy + "; set aside whole, unread, as " + kQ + sName + kQ + ".";
}
}  // namespace

std::vector<std::string> KeepResultTexts(const tKeepResult &Result,
                                         const std::vector<tKeptPage> &Pages) {
  std::vector<std::string> lines;
  if (!Result.sSetAside.empty())
    lines.push_back(SetAsideText(Result.sSetAside, Result.sSetAsideWhy));
  if (!Result.sError.empty()) {
    lines.push_back(std::to_string(Pages.size()) + " page(s) not handed on could not be kept in " +
                    kQ + kKeptPagesFile + kQ + " (" + Result.sError + "); they are lost:");
    for (const tKeptPage &p : Pages)
      lines.push_back("Page lost (" + p.sSource + "): " + Printable(p.sPage));
    return lines;
  }
  if (Result.iKept > 0) {
    for (size_t i = 0; i < Pages.size() && i < kKeptPagesNamedMax; ++i)
      lines.push_back("Kept for the next start (" + Pages[i].sSource +
                      "): " + Printable(Pages[i].sPage));
    if (Pages.size() > kKeptPagesNamedMax)
      lines.push_back("... and " + std::to_string(Pages.size() - kKeptPagesNamedMax) +
                      " more kept for the next start.");
    lines.push_back(std::to_string(Result.iKept) +
                    " page(s) not handed on in the stop's time kept for the next start in " + kQ +
                    kKeptPagesFile + kQ + " (" + SourceCountsText(Result.Sources) + ").");
  }
  return lines;
}

std::vector<std::string> ResumeResultTexts(const tResumeResult &Result) {
  std::vector<std::string> lines;
  if (!Result.sSetAside.empty())
    lines.push_back(SetAsideText(Result.sSetAside, Result.sSetAsideWhy));
  if (!Result.sError.empty()) lines.push_back(Result.sError + "; its pages are not handed on.");
  if (Result.iLeftOutAt >= 0)
    lines.push_back(kQ + kKeptPagesFile + kQ + " held " + std::to_string(Result.iLeftOut) +
                    " byte(s) from byte " + std::to_string(Result.iLeftOutAt) +
                    " that are no kept page; left out.");
  for (const tKeptPage &p : Result.CutShort)
    lines.push_back(
        "Kept page (" + p.sSource +
        ") was on its road when the last run ended; not handed on again: " + Printable(p.sPage));
  if (Result.iCutShort > Result.CutShort.size())
    lines.push_back("... and " + std::to_string(Result.iCutShort - Result.CutShort.size()) +
                    " more kept page(s) on their road when the last run ended; not handed on "
                    "again.");
  if (Result.iPages > 0)
    lines.push_back(std::to_string(Result.iPages) +
                    " page(s) kept at the last stop taken back from " + kQ + kKeptPagesFile + kQ +
                    ", handed on beside new pages (" + SourceCountsText(Result.Sources) + ").");
  return lines;
}

}  // namespace vqx
