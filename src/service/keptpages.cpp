#include "service/keptpages.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <string_view>

#include "common/helpers.h"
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

// Reads the entries of the file in order. Stops at the first bytes that are no whole entry
// (a write cut short by a crash, or anything else): their offset and count.
struct tScan {
  bool bRead = true;
  int64_t iEnd = 0;  // where the entries end
  int64_t iLeftOutAt = -1, iLeftOut = 0;
};
tScan ScanEntries(tPieceReader &Reader, const std::function<void(const tEntry &)> &OnEntry) {
  tScan scan;
  int64_t iAt = 0;
  for (;;) {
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
      } else if (parts.size() == 2 && (parts[0] == "TAKEN" || parts[0] == "DONE")) {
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
    OnEntry(e);
    iAt = iNext;
  }
  scan.iEnd = iAt;
  return scan;
}

// The file's path, or an error when the name holds something else than a plain file (a link
// or a FIFO planted under it is never read). bExists: there is an entry of that name.
std::string PlainFilePath(const std::string &sFileName, bool &bExists, std::string &sError) {
  const std::string sPath = platform::ResolvePath(sFileName);
  platform::tFileInfo info;
  bExists = platform::Files()->Stat(sPath, info, false);
  if (bExists && (info.IsLink || !info.IsRegular))
    sError = kQ + sFileName + kQ + " is no plain file" + (info.IsLink ? " (a link)" : "");
  return sPath;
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

tKeepResult KeepPages(const std::vector<tKeptPage> &Pages, const std::string &sFileName) {
  tKeepResult result;
  if (Pages.empty()) return result;
  bool bExists = false;
  std::string sNotPlain;
  const std::string sPath = PlainFilePath(sFileName, bExists, sNotPlain);
  int iErrno = 0;
  std::unique_ptr<platform::IWritableFile> file =
      platform::Files()->NewAtomicFile(sPath, 0644, iErrno, true);
  if (!file) {
    result.sError = std::strerror(iErrno);
    return result;
  }
  int64_t iSeq = 0;
  auto append = [&](const std::string &sSource, std::string_view page) {
    const std::string sHead = EntryHead(++iSeq, sSource, page.size());
    if (iErrno == 0) iErrno = file->Append(sHead.data(), sHead.size());
    if (iErrno == 0) iErrno = file->Append(page.data(), page.size());
    if (iErrno == 0) iErrno = file->Append("\n", 1);
  };
  // The pages an earlier file still holds for a start go first, in their order.
  if (bExists && sNotPlain.empty()) {
    tPieceReader reader(sPath);
    std::set<int64_t> taken;
    const tScan first = ScanEntries(reader, [&](const tEntry &e) {
      if (e.cKind == 'T') taken.insert(e.iSeq);
    });
    result.iLeftOutAt = first.iLeftOutAt;
    result.iLeftOut = first.iLeftOut;
    ScanEntries(reader, [&](const tEntry &e) {
      if (e.cKind != 'P' || taken.count(e.iSeq) || e.iBodyAt >= first.iEnd) return;
      std::string_view page;
      if (!reader.Get(e.iBodyAt, e.iLength, page) || page.size() != e.iLength) return;
      // The view's piece may be read again by the next Get: append before it.
      append(e.sSource, page);
      ++result.iEarlier;
    });
  }
  for (const tKeptPage &p : Pages) {
    append(p.sSource, p.sPage);
    ++result.Sources[p.sSource];
  }
  if (iErrno == 0) iErrno = file->Commit();
  if (iErrno != 0) {
    result.sError = std::strerror(iErrno);
    result.Sources.clear();
    result.iEarlier = 0;
    return result;
  }
  result.iKept = Pages.size();
  return result;
}

tResumeResult ReadKeptPages(std::vector<tKeptEntry> &Pages, const std::string &sFileName) {
  tResumeResult result;
  Pages.clear();
  bool bExists = false;
  const std::string sPath = PlainFilePath(sFileName, bExists, result.sError);
  result.bFile = bExists;
  if (!bExists || !result.sError.empty()) return result;
  tPieceReader reader(sPath);
  std::set<int64_t> taken, done;
  const tScan first = ScanEntries(reader, [&](const tEntry &e) {
    if (e.cKind == 'T') taken.insert(e.iSeq);
    if (e.cKind == 'D') done.insert(e.iSeq);
  });
  if (!first.bRead) {
    result.sError = kQ + sFileName + kQ + " could not be read";
    return result;
  }
  result.iLeftOutAt = first.iLeftOutAt;
  result.iLeftOut = first.iLeftOut;
  ScanEntries(reader, [&](const tEntry &e) {
    if (e.cKind != 'P' || e.iBodyAt >= first.iEnd) return;
    std::string_view bytes;
    if (!reader.Get(e.iBodyAt, e.iLength, bytes) || bytes.size() != e.iLength) return;
    tKeptPage page{e.sSource, std::string(bytes)};
    if (taken.count(e.iSeq)) {
      // Taken by an earlier start: handed on then, or cut short on its road by the end of that
      // run. Either way it is not handed on again.
      if (!done.count(e.iSeq)) result.CutShort.push_back(std::move(page));
      return;
    }
    ++result.Sources[page.sSource];
    Pages.push_back({e.iSeq, std::move(page)});
  });
  result.iPages = Pages.size();
  return result;
}

void HandOnKeptPage(const tKeptEntry &Entry, const std::function<void(const tKeptPage &)> &HandOn,
                    const std::string &sFileName) {
  const std::string sPath = platform::ResolvePath(sFileName);
  auto mark = [&](const char *sTag) {
    platform::Files()->WriteFile(sPath, std::string(sTag) + " " + std::to_string(Entry.iSeq) + "\n",
                                 true, 0644);
  };
  // The mark goes down before the page's road begins: a crash on the road never hands the page
  // on twice.
  mark("TAKEN");
  try {
    HandOn(Entry.Page);
  } catch (...) {
    // The road reports its own faults.
  }
  mark("DONE");
}

bool RemoveKeptPages(const std::string &sFileName) {
  const std::string sPath = platform::ResolvePath(sFileName);
  platform::tFileInfo info;
  if (!platform::Files()->Stat(sPath, info, false)) return true;
  return platform::Files()->DeleteFile(sPath);
}

std::vector<std::string> KeepResultTexts(const tKeepResult &Result,
                                         const std::vector<tKeptPage> &Pages) {
  std::vector<std::string> lines;
  if (Result.iLeftOutAt >= 0)
    lines.push_back(kQ + kKeptPagesFile + kQ + " held " + std::to_string(Result.iLeftOut) +
                    " byte(s) from byte " + std::to_string(Result.iLeftOutAt) +
                    " that are no kept page; left out.");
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
  }
  if (Result.iKept > 0)
    lines.push_back(std::to_string(Result.iKept) +
                    " page(s) not handed on in the stop's time kept for the next start in " + kQ +
                    kKeptPagesFile + kQ + " (" + SourceCountsText(Result.Sources) + ")" +
                    (Result.iEarlier > 0 ? ", behind " + std::to_string(Result.iEarlier) +
                                               " kept at an earlier stop."
                                         : "."));
  return lines;
}

std::vector<std::string> ResumeResultTexts(const tResumeResult &Result) {
  std::vector<std::string> lines;
  if (!Result.sError.empty()) lines.push_back(Result.sError + "; its pages are not handed on.");
  if (Result.iLeftOutAt >= 0)
    lines.push_back(kQ + kKeptPagesFile + kQ + " held " + std::to_string(Result.iLeftOut) +
                    " byte(s) from byte " + std::to_string(Result.iLeftOutAt) +
                    " that are no kept page; left out.");
  for (const tKeptPage &p : Result.CutShort)
    lines.push_back(
        "Kept page (" + p.sSource +
        ") was on its road when the last run ended; not handed on again: " + Printable(p.sPage));
  if (Result.iPages > 0)
    lines.push_back(std::to_string(Result.iPages) +
                    " page(s) kept at the last stop taken back from " + kQ + kKeptPagesFile + kQ +
                    ", handed on ahead of new pages (" + SourceCountsText(Result.Sources) + ").");
  return lines;
}

}  // namespace vqx
