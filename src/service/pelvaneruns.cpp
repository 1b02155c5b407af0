#include "service/pelvaneruns.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string_view>

#include "common/helpers.h"
#include "platform/env.h"
#include "platform/fs.h"

namespace vqx {

namespace {

// The journal is read in pieces of this size; a line is never longer than a piece.
constexpr size_t kReadPiece = 64 * 1024;
// The journal is not rewritten below this length.
constexpr int64_t kRewriteMinBytes = 64 * 1024;

constexpr std::string_view kRunTag = "RUN ";
constexpr std::string_view kDoneTag = "DONE ";
// Closes a line whose write was cut (the journal ended inside it): no name or number ends so,
// so the line is never read as a run.
constexpr std::string_view kTornMark = "#torn";

bool ParseSeq(std::string_view sText, int64_t &iSeq) {
  return ParseDigits(sText, iSeq) && iSeq > 0;
}

// One line of the journal: 'R' with the run's number and task file, 'D' with the number of a
// run made; false for anything else.
bool ParseLine(std::string_view sLine, char &cKind, int64_t &iSeq, std::string_view &sFile) {
  if (sLine.starts_with(kRunTag)) {
    const size_t iBlank = sLine.find(' ', kRunTag.size());
    if (iBlank == std::string_view::npos || iBlank + 1 >= sLine.size()) return false;
    if (!ParseSeq(sLine.substr(kRunTag.size(), iBlank - kRunTag.size()), iSeq)) return false;
    sFile = sLine.substr(iBlank + 1);
    cKind = 'R';
    return true;
  }
  if (sLine.starts_with(kDoneTag)) {
    if (!ParseSeq(sLine.substr(kDoneTag.size()), iSeq)) return false;
    cKind = 'D';
    return true;
  }
  return false;
}

// A line passed over without a word: empty, or one the list closed after a cut write.
bool QuietLine(std::string_view sLine) { return sLine.empty() || sLine.ends_with(kTornMark); }

enum class tRead { End, Stopped, Failed };

// Reads the lines of the file from byte iFrom up to byte iTo (iTo < 0: to its end), in pieces.
// iFrom is a line's start unless bFromMidLine, when the bytes up to the first line feed are no
// line. Calls Line with each whole line (without its line feed) and the offset just past it;
// Line returns false to stop there. A line longer than a piece is no line of the journal and is
// passed over. iWholeEnd is the offset past the last whole line; bTorn tells whether bytes after
// it were read (the file ends inside a line, or iTo cuts one).
tRead ReadLines(const std::string &sPath, int64_t iFrom, int64_t iTo, bool bFromMidLine,
                const std::function<bool(std::string_view, int64_t)> &Line, int64_t &iWholeEnd,
                bool &bTorn) {
  auto files = platform::Files();
  iWholeEnd = iFrom;
  bTorn = false;
  std::string sCarry;
  bool bSkipping = bFromMidLine;  // inside a line that is no line of the journal
  int64_t iOffset = iFrom;
  for (;;) {
    size_t iWant = kReadPiece;
    if (iTo >= 0) {
      if (iOffset >= iTo) break;
      iWant = static_cast<size_t>(std::min<int64_t>(iTo - iOffset, kReadPiece));
    }
    std::string sPiece;
    int64_t iSize = 0;
    if (!files->ReadRange(sPath, iOffset, iWant, sPiece, iSize)) return tRead::Failed;
    if (sPiece.empty()) break;
    size_t iPos = 0;
    for (;;) {
      const size_t iFeed = sPiece.find('\n', iPos);
      if (iFeed == std::string::npos) {
        if (!bSkipping) {
          sCarry.append(sPiece, iPos, std::string::npos);
          if (sCarry.size() > kReadPiece) {
            sCarry.clear();
            bSkipping = true;
          }
        }
        break;
      }
      const int64_t iAfter = iOffset + static_cast<int64_t>(iFeed) + 1;
      if (!bSkipping) {
        std::string_view sLine = std::string_view(sPiece).substr(iPos, iFeed - iPos);
        if (!sCarry.empty()) {
          sCarry.append(sLine);
          sLine = sCarry;
        }
        const bool bGoOn = Line(sLine, iAfter);
        sCarry.clear();
        iWholeEnd = iAfter;
        if (!bGoOn) return tRead::Stopped;
      } else {
        iWholeEnd = iAfter;
      }
      bSkipping = false;
      iPos = iFeed + 1;
    }
    iOffset += static_cast<int64_t>(sPiece.size());
  }
  bTorn = iOffset > iWholeEnd;
  return tRead::End;
}

// The number of the last run line of the file of iSize bytes (0 when it holds none). Runs join
// the journal in the order of their numbers, so that is the highest number in it; only its end
// is read, more of it only when no run line is found there. False when it cannot be read.
bool LastRunSeq(const std::string &sPath, int64_t iSize, int64_t &iLast) {
  iLast = 0;
  for (int64_t iSpan = static_cast<int64_t>(kReadPiece);; iSpan *= 2) {
    const int64_t iFrom = std::max<int64_t>(iSize - iSpan, 0);
    int64_t iHighest = 0, iLastRun = 0, iWholeEnd = 0;
    bool bTorn = false;
    const auto Line = [&](std::string_view sLine, int64_t) {
      char cKind = 0;
      int64_t iSeq = 0;
      std::string_view sFile;
      if (ParseLine(sLine, cKind, iSeq, sFile)) {
        iHighest = std::max(iHighest, iSeq);
        if (cKind == 'R') iLastRun = iSeq;
      }
      return true;
    };
    if (ReadLines(sPath, iFrom, iSize, iFrom > 0, Line, iWholeEnd, bTorn) == tRead::Failed)
      return false;
    if (iLastRun > 0 || iFrom == 0) {
      iLast = std::max(iLastRun, iHighest);
      return true;
    }
  }
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

}  // namespace

bool IsPelvaneTaskFileName(const std::string &sName) {
  // "TASK-" yyyymmdd "-" S|C [-] digits(4..10) ".TXT"
  const auto Is = [&](size_t i, std::string_view sText) {
    if (i + sText.size() > sName.size()) return false;
    for (size_t k = 0; k < sText.size(); ++k)
      if (Upper(sName[i + k]) != sText[k]) return false;
    return true;
  };
  if (!Is(0, "TASK-")) return false;
  size_t i = 5;
  for (; i < 13; ++i)
    if (i >= sName.size() || !IsDigit(sName[i])) return false;
  if (!Is(13, "-") || !(Is(14, "S") || Is(14, "C"))) return false;
  i = 15;
  if (Is(i, "-")) ++i;
  const size_t iDigits = i;
  while (i < sName.size() && IsDigit(sName[i])) ++i;
  const size_t n = i - iDigits;
  return n >= 4 && n <= 10 && Is(i, ".TXT") && i + 4 == sName.size();
}

tPelvaneRunList::tPelvaneRunList(std::string sFileName, size_t iInMemoryMax)
    : sFileName_(std::move(sFileName)), iInMemoryMax_(std::max<size_t>(iInMemoryMax, 1)) {}

std::string tPelvaneRunList::Path() const { return platform::ResolvePath(sFileName_); }

size_t tPelvaneRunList::Load() {
  if (State_ == tState::NotLoaded) {
    BeginLoad();
    const std::atomic<bool> bNever{false};
    EndLoad(ReadForLoad(bNever));
  }
  return Count();
}

void tPelvaneRunList::BeginLoad() {
  if (State_ != tState::NotLoaded) return;
  State_ = tState::Loading;
  auto files = platform::Files();
  const std::string sPath = Path();
  platform::tFileInfo info;
  if (!files->Stat(sPath, info, false)) return;  // no journal: nothing to read
  int64_t iLast = 0;
  if (!info.IsRegular || !LastRunSeq(sPath, info.Size, iLast)) {
    // No journal this list can use (something else stands under its name, or a journal that
    // cannot be read: runs written behind runs whose numbers are not known could not be told
    // apart from them). Its runs, if any, stay there.
    bUsable_ = false;
    bOldUnread_ = info.IsRegular;
    return;
  }
  iNextSeq_ = iLast + 1;
  iLoadEnd_ = iFileSize_ = info.Size;
  // A journal not ending in a line feed ends inside a line (a cut write).
  std::string sLastByte;
  int64_t iSize = 0;
  bTornTail_ = info.Size > 0 &&
               (!files->ReadRange(sPath, info.Size - 1, 1, sLastByte, iSize) || sLastByte != "\n");
}

tPelvaneRunsRead tPelvaneRunList::ReadForLoad(const std::atomic<bool> &bCancel) const {
  tPelvaneRunsRead Read;
  if (iLoadEnd_ == 0) {
    Read.bWhole = true;
    return Read;
  }
  const std::string sPath = Path();
  int64_t iWholeEnd = 0;
  bool bTorn = false;
  // The runs made: every run up to the last DONE line.
  int64_t iMade = 0;
  const auto Done = [&](std::string_view sLine, int64_t) {
    char cKind = 0;
    int64_t iSeq = 0;
    std::string_view sFile;
    if (ParseLine(sLine, cKind, iSeq, sFile) && cKind == 'D') iMade = std::max(iMade, iSeq);
    return !bCancel.load(std::memory_order_relaxed);
  };
  if (ReadLines(sPath, 0, iLoadEnd_, false, Done, iWholeEnd, bTorn) != tRead::End) return Read;
  // The runs still to be made, in order; the first of them into memory.
  int64_t iLastRun = 0;
  const auto Run = [&](std::string_view sLine, int64_t iAfter) {
    char cKind = 0;
    int64_t iSeq = 0;
    std::string_view sFile;
    if (!ParseLine(sLine, cKind, iSeq, sFile)) {
      if (!QuietLine(sLine)) ++Read.iSkipped;
    } else if (cKind == 'R' && iSeq > iMade && iSeq > iLastRun) {
      if (!IsPelvaneTaskFileName(std::string(sFile))) {
        if (!QuietLine(sLine)) ++Read.iSkipped;
      } else {
        iLastRun = iSeq;
        if (Read.Window.size() < iInMemoryMax_) {
          Read.Window.push_back({iSeq, std::string(sFile), true, iAfter});
          Read.iReadOffset = iAfter;
        } else {
          ++Read.iOnlyInFile;
        }
      }
    }
    return !bCancel.load(std::memory_order_relaxed);
  };
  if (ReadLines(sPath, 0, iLoadEnd_, false, Run, iWholeEnd, bTorn) != tRead::End) return Read;
  if (Read.Window.empty()) Read.iReadOffset = iWholeEnd;
  Read.bWhole = true;
  return Read;
}

size_t tPelvaneRunList::EndLoad(tPelvaneRunsRead Read) {
  if (State_ != tState::Loading) return 0;
  State_ = tState::Loaded;
  size_t iOld = 0;
  if (Read.bWhole) {
    iOld = Read.Window.size() + Read.iOnlyInFile;
    Window_ = std::move(Read.Window);
    iOnlyInFile_ = Read.iOnlyInFile;
    iReadOffset_ = Read.iReadOffset;
    iSkippedAtLoad_ = Read.iSkipped;
  } else {
    // The runs read are not taken: they all stay in the journal for the next start.
    bOldUnread_ = bOldUnread_ || iLoadEnd_ > 0;
    iReadOffset_ = iLoadEnd_;
  }
  iLastInMemory_ = Window_.empty() ? 0 : Window_.back().iSeq;
  // The runs added meanwhile are in the journal behind them.
  for (tPelvaneRun &run : Pending_) {
    if (iOnlyInFile_ == 0 && Window_.size() < iInMemoryMax_) {
      iLastInMemory_ = run.iSeq;
      iReadOffset_ = run.iLineEnd;
      Window_.push_back(std::move(run));
    } else {
      ++iOnlyInFile_;
    }
  }
  Pending_.clear();
  iRewriteAt_ = std::max<int64_t>(2 * iFileSize_, kRewriteMinBytes);
  return iOld;
}

bool tPelvaneRunList::Append(const std::string &sLine) {
  if (!bUsable_) return false;
  auto files = platform::Files();
  const std::string sPath = Path();
  const std::string sData = (bTornTail_ ? std::string(kTornMark) + "\n" : "") + sLine;
  if (files->WriteFile(sPath, sData, true, 0644) != 0) {
    // Part of it may be there: the next line closes it first.
    bTornTail_ = true;
    platform::tFileInfo info;
    if (files->Stat(sPath, info, false) && info.IsRegular) iFileSize_ = info.Size;
    return false;
  }
  bTornTail_ = false;
  iFileSize_ += static_cast<int64_t>(sData.size());
  return true;
}

bool tPelvaneRunList::Add(const std::string &sTaskFile) {
  if (State_ == tState::NotLoaded) Load();
  if (!IsPelvaneTaskFileName(sTaskFile)) return false;
  const int64_t iSeq = iNextSeq_++;
  const bool bWritten =
      bUsable_ && Append(std::string(kRunTag) + std::to_string(iSeq) + " " + sTaskFile + "\n");
  if (bWritten) {
    bFailing_ = false;
  } else if (!bFailing_) {
    bFailing_ = bFailureNews_ = true;
  }
  if (State_ == tState::Loading) {
    // Behind runs not read yet: only the journal can hold it in its place.
    if (!bWritten) return false;
    Pending_.push_back({iSeq, sTaskFile, true, iFileSize_});
    return true;
  }
  if (bWritten && iOnlyInFile_ == 0 && Window_.size() < iInMemoryMax_) {
    Window_.push_back({iSeq, sTaskFile, true, iFileSize_});
    iLastInMemory_ = iSeq;
    iReadOffset_ = iFileSize_;
  } else if (bWritten) {
    ++iOnlyInFile_;
  } else if (iOnlyInFile_ == 0) {
    // The journal cannot take it: it is held in memory, behind the runs there.
    Window_.push_back({iSeq, sTaskFile, false, 0});
    iLastInMemory_ = iSeq;
  } else {
    return false;
  }
  if (iFileSize_ >= iRewriteAt_ && !Window_.empty()) Rewrite();
  return true;
}

bool tPelvaneRunList::TakeWriteFailureNews() {
  const bool b = bFailureNews_;
  bFailureNews_ = false;
  return b;
}

bool tPelvaneRunList::Front(tPelvaneRun &Run) {
  if (Window_.empty() && iOnlyInFile_ > 0) Refill();
  if (Window_.empty()) return false;
  Run = Window_.front();
  return true;
}

void tPelvaneRunList::PopFront() {
  if (Window_.empty()) return;
  const int64_t iSeq = Window_.front().iSeq;
  Window_.pop_front();
  if (Refill() && Window_.empty() && iOnlyInFile_ == 0 && bUsable_ && !bOldUnread_) {
    // Nothing left to make: the journal goes.
    if (platform::Files()->DeleteFile(Path())) {
      iFileSize_ = iReadOffset_ = 0;
      iRewriteAt_ = kRewriteMinBytes;
      bTornTail_ = false;
      return;
    }
  }
  Append(std::string(kDoneTag) + std::to_string(iSeq) + "\n");
  if (iFileSize_ >= iRewriteAt_ && !Window_.empty()) Rewrite();
}

bool tPelvaneRunList::Refill() {
  if (Window_.size() >= iInMemoryMax_ || iOnlyInFile_ == 0) return true;
  int64_t iWholeEnd = 0;
  bool bTorn = false;
  const auto Line = [&](std::string_view sLine, int64_t iAfter) {
    char cKind = 0;
    int64_t iSeq = 0;
    std::string_view sFile;
    if (ParseLine(sLine, cKind, iSeq, sFile) && cKind == 'R' && iSeq > iLastInMemory_ &&
        IsPelvaneTaskFileName(std::string(sFile))) {
      Window_.push_back({iSeq, std::string(sFile), true, iAfter});
      iLastInMemory_ = iSeq;
      --iOnlyInFile_;
    }
    iReadOffset_ = iAfter;
    return Window_.size() < iInMemoryMax_ && iOnlyInFile_ > 0;
  };
  // A read that fails leaves the runs not read in the journal, counted, for a later try.
  const tRead r = ReadLines(Path(), iReadOffset_, -1, false, Line, iWholeEnd, bTorn);
  if (r == tRead::Failed) return false;
  if (r == tRead::End) iOnlyInFile_ = 0;  // the journal holds no more of them
  return true;
}

tPelvaneRunsLeft tPelvaneRunList::Left() const {
  tPelvaneRunsLeft left;
  left.iKept = iOnlyInFile_ + Pending_.size();
  for (const tPelvaneRun &run : Window_) (run.bOnDisk ? left.iKept : left.iLost) += 1;
  left.bUncounted = bOldUnread_ || State_ == tState::Loading;
  return left;
}

bool tPelvaneRunList::Rewrite() {
  // Runs that could not be read would not be copied.
  if (bOldUnread_ || Window_.empty()) return false;
  auto files = platform::Files();
  const std::string sPath = Path();
  // The runs made: every run before the first one in memory.
  const int64_t iMade = Window_.front().iSeq - 1;
  int iErrno = 0;
  std::unique_ptr<platform::IWritableFile> out = files->NewAtomicFile(sPath, 0644, iErrno);
  bool bWriteFailed = !out;
  int64_t iWritten = 0, iNewRead = 0, iLastRun = 0, iEnd = 0;
  bool bTorn = false;
  // Copies each run still to be made into the new journal.
  const auto Copy = [&](std::string_view sLine, int64_t) {
    char cKind = 0;
    int64_t iSeq = 0;
    std::string_view sFile;
    if (!ParseLine(sLine, cKind, iSeq, sFile) || cKind != 'R') return true;
    if (iSeq <= iMade || iSeq <= iLastRun || !IsPelvaneTaskFileName(std::string(sFile)))
      return true;
    iLastRun = iSeq;
    const std::string sOut = std::string(sLine) + "\n";
    if (!bWriteFailed) {
      bWriteFailed = out->Append(sOut.data(), sOut.size()) != 0;
      iWritten += static_cast<int64_t>(sOut.size());
    }
    if (iSeq <= iLastInMemory_) iNewRead = iWritten;
    return !bWriteFailed;
  };
  // A journal that cannot be read whole is never replaced: the runs it holds stay there.
  if (ReadLines(sPath, 0, -1, false, Copy, iEnd, bTorn) != tRead::End) bWriteFailed = true;
  if (bWriteFailed || out->Commit() != 0) {
    // The journal stays as it was.
    iRewriteAt_ = std::max<int64_t>(2 * iFileSize_, kRewriteMinBytes);
    return false;
  }
  iFileSize_ = iWritten;
  iReadOffset_ = iNewRead;
  bTornTail_ = false;
  iRewriteAt_ = std::max<int64_t>(2 * iFileSize_, kRewriteMinBytes);
  return true;
}

}  // namespace vqx
