#include "service/pelvaneruns.h"

#include <algorithm>
#include <functional>
#include <memory>

#include "platform/env.h"
#include "platform/fs.h"

namespace vqx {

namespace {

// The journal is read in pieces of this size; a line is never longer than a piece.
constexpr size_t kReadPiece = 64 * 1024;
// The journal is not rewritten below this length.
constexpr int64_t kRewriteMinBytes = 64 * 1024;

constexpr const char *kRunTag = "RUN ";
constexpr const char *kDoneTag = "DONE ";

bool ParseSeq(const std::string &sText, int64_t &iSeq) {
  if (sText.empty() || sText.size() > 18) return false;
  iSeq = 0;
  for (const char c : sText) {
    if (c < '0' || c > '9') return false;
    iSeq = iSeq * 10 + (c - '0');
  }
  return iSeq > 0;
}

// One line of the journal: 'R' with the run's number and task file, 'D' with the number of a
// run made; false for anything else.
bool ParseLine(const std::string &sLine, char &cKind, int64_t &iSeq, std::string &sFile) {
  if (sLine.starts_with(kRunTag)) {
    const size_t iBlank = sLine.find(' ', 4);
    if (iBlank == std::string::npos || iBlank + 1 >= sLine.size()) return false;
    if (!ParseSeq(sLine.substr(4, iBlank - 4), iSeq)) return false;
    sFile = sLine.substr(iBlank + 1);
    if (sFile.find('\r') != std::string::npos) return false;
    cKind = 'R';
    return true;
  }
  if (sLine.starts_with(kDoneTag)) {
    if (!ParseSeq(sLine.substr(5), iSeq)) return false;
    cKind = 'D';
    return true;
  }
  return false;
}

// Calls Line for each whole line of the file (without its line feed) with the offset just past
// it. Returns false when the file cannot be read (a missing file reads as empty); bTorn tells
// whether the file ends inside a line, iEnd is its length.
bool ScanLines(const std::string &sPath,
               const std::function<void(const std::string &, int64_t)> &Line, bool &bTorn,
               int64_t &iEnd) {
  bTorn = false;
  iEnd = 0;
  auto files = platform::Files();
  platform::tFileInfo info;
  if (!files->Stat(sPath, info, false)) return true;
  std::string sCarry;
  bool bSkipping = false;  // inside a line longer than a piece: it is no line of the journal
  int64_t iOffset = 0;
  for (;;) {
    std::string sPiece;
    int64_t iSize = 0;
    if (!files->ReadRange(sPath, iOffset, kReadPiece, sPiece, iSize)) return false;
    if (sPiece.empty()) break;
    size_t iPos = 0;
    for (;;) {
      const size_t iFeed = sPiece.find('\n', iPos);
      if (iFeed == std::string::npos) {
        sCarry.append(sPiece, iPos, std::string::npos);
        if (sCarry.size() > kReadPiece) {
          sCarry.clear();
          bSkipping = true;
        }
        break;
      }
      sCarry.append(sPiece, iPos, iFeed - iPos);
      if (!bSkipping) Line(sCarry, iOffset + static_cast<int64_t>(iFeed) + 1);
      sCarry.clear();
      bSkipping = false;
      iPos = iFeed + 1;
    }
    iOffset += static_cast<int64_t>(sPiece.size());
  }
  iEnd = iOffset;
  bTorn = !sCarry.empty() || bSkipping;
  return true;
}

}  // namespace

tPelvaneRunList::tPelvaneRunList(std::string sFileName, size_t iInMemoryMax)
    : sFileName_(std::move(sFileName)), iInMemoryMax_(std::max<size_t>(iInMemoryMax, 1)) {}

std::string tPelvaneRunList::Path() const { return platform::ResolvePath(sFileName_); }

size_t tPelvaneRunList::Load() {
  if (bLoaded_) return Count();
  bLoaded_ = true;
  Rewrite(true);
  return Count();
}

bool tPelvaneRunList::Append(const std::string &sLine) {
  const std::string sData = (bTornTail_ ? "\n" : "") + sLine;
  if (platform::Files()->WriteFile(Path(), sData, true, 0644) != 0) return false;
  bTornTail_ = false;
  iFileSize_ += static_cast<int64_t>(sData.size());
  return true;
}

bool tPelvaneRunList::Add(const std::string &sTaskFile) {
  Load();
  if (sTaskFile.empty() || sTaskFile.find_first_of("\r\n") != std::string::npos) return false;
  const int64_t iSeq = iNextSeq_++;
  const bool bWritten = Append(kRunTag + std::to_string(iSeq) + " " + sTaskFile + "\n");
  if (bWritten && iOnlyInFile_ > 0) {
    ++iOnlyInFile_;
  } else if (bWritten && Window_.size() < iInMemoryMax_) {
    Window_.push_back({iSeq, sTaskFile});
    iLastInMemory_ = iSeq;
    iReadOffset_ = iFileSize_;
  } else if (bWritten) {
    ++iOnlyInFile_;
  } else if (iOnlyInFile_ == 0) {
    // The journal cannot take it: it is held in memory, behind the runs there.
    Window_.push_back({iSeq, sTaskFile});
    iLastInMemory_ = iSeq;
  } else {
    return false;
  }
  if (iFileSize_ >= iRewriteAt_ && !Window_.empty()) Rewrite(false);
  return true;
}

bool tPelvaneRunList::Front(tPelvaneRun &Run) const {
  if (Window_.empty()) return false;
  Run = Window_.front();
  return true;
}

void tPelvaneRunList::PopFront() {
  if (Window_.empty()) return;
  const int64_t iSeq = Window_.front().iSeq;
  Window_.pop_front();
  if (Refill() && Window_.empty()) {
    // Nothing left to make: the journal goes.
    if (platform::Files()->DeleteFile(Path())) {
      iFileSize_ = iReadOffset_ = 0;
      iRewriteAt_ = kRewriteMinBytes;
      bTornTail_ = false;
      return;
    }
  }
  Append(kDoneTag + std::to_string(iSeq) + "\n");
  if (iFileSize_ >= iRewriteAt_ && !Window_.empty()) Rewrite(false);
}

bool tPelvaneRunList::Refill() {
  auto files = platform::Files();
  const std::string sPath = Path();
  while (Window_.size() < iInMemoryMax_ && iOnlyInFile_ > 0) {
    std::string sPiece;
    int64_t iSize = 0;
    if (!files->ReadRange(sPath, iReadOffset_, kReadPiece, sPiece, iSize)) {
      iOnlyInFile_ = 0;  // they stay in the journal for the next start
      return false;
    }
    size_t iPos = 0;
    bool bAnyLine = false;
    while (Window_.size() < iInMemoryMax_ && iOnlyInFile_ > 0) {
      const size_t iFeed = sPiece.find('\n', iPos);
      if (iFeed == std::string::npos) break;
      bAnyLine = true;
      char cKind = 0;
      int64_t iSeq = 0;
      std::string sFile;
      if (ParseLine(sPiece.substr(iPos, iFeed - iPos), cKind, iSeq, sFile) && cKind == 'R' &&
          iSeq > iLastInMemory_) {
        Window_.push_back({iSeq, sFile});
        iLastInMemory_ = iSeq;
        --iOnlyInFile_;
      }
      iPos = iFeed + 1;
    }
    iReadOffset_ += static_cast<int64_t>(iPos);
    if (!bAnyLine) {
      iOnlyInFile_ = 0;  // the journal holds no more of them
      break;
    }
  }
  return true;
}

bool tPelvaneRunList::Rewrite(bool bLoading) {
  auto files = platform::Files();
  const std::string sPath = Path();
  bool bTorn = false;
  int64_t iEnd = 0;
  // The runs made: every run up to the last DONE line when the journal is read, else every run
  // before the first one in memory.
  int64_t iMade = Window_.empty() ? 0 : Window_.front().iSeq - 1;
  bool bRead = true;
  if (bLoading) {
    int64_t iMaxSeq = 0;
    bRead = ScanLines(
        sPath,
        [&](const std::string &sLine, int64_t) {
          char cKind = 0;
          int64_t iSeq = 0;
          std::string sFile;
          if (!ParseLine(sLine, cKind, iSeq, sFile)) return;
          if (cKind == 'D') iMade = std::max(iMade, iSeq);
          iMaxSeq = std::max(iMaxSeq, iSeq);
        },
        bTorn, iEnd);
    iNextSeq_ = iMaxSeq + 1;
  }

  int iErrno = 0;
  std::unique_ptr<platform::IWritableFile> out = files->NewAtomicFile(sPath, 0644, iErrno);
  bool bWriteFailed = !out;
  int64_t iWritten = 0, iNewRead = 0, iOldRead = iReadOffset_, iLastRun = 0;
  std::deque<tPelvaneRun> Loaded;
  size_t iLoadedOnlyInFile = 0;
  // Copies each run still to be made into the new journal (and, when loading, into memory).
  const auto Copy = [&](const std::string &sLine, int64_t iAfter) {
    char cKind = 0;
    int64_t iSeq = 0;
    std::string sFile;
    if (!ParseLine(sLine, cKind, iSeq, sFile) || cKind != 'R') return;
    if (iSeq <= iMade || iSeq <= iLastRun) return;
    iLastRun = iSeq;
    const std::string sOut = sLine + "\n";
    if (!bWriteFailed) {
      bWriteFailed = out->Append(sOut.data(), sOut.size()) != 0;
      iWritten += static_cast<int64_t>(sOut.size());
    }
    if (bLoading) {
      if (Loaded.size() < iInMemoryMax_) {
        Loaded.push_back({iSeq, sFile});
        iNewRead = iWritten;
        iOldRead = iAfter;
      } else {
        ++iLoadedOnlyInFile;
      }
    } else if (iSeq <= iLastInMemory_) {
      iNewRead = iWritten;
    }
  };
  if (!ScanLines(sPath, Copy, bTorn, iEnd)) bRead = false;
  if (bLoading) {
    Window_ = std::move(Loaded);
    iOnlyInFile_ = iLoadedOnlyInFile;
    iLastInMemory_ = Window_.empty() ? 0 : Window_.back().iSeq;
  }

  // A journal that cannot be read whole is never replaced: the runs it holds stay there.
  if (!bRead) bWriteFailed = true;
  bool bDone = false;
  if (iWritten == 0 && !bWriteFailed) {
    // Nothing left to make: no journal.
    out.reset();
    platform::tFileInfo info;
    bDone = files->DeleteFile(sPath) || !files->Stat(sPath, info, false);
    if (bDone) iFileSize_ = iReadOffset_ = 0;
  } else if (!bWriteFailed && out->Commit() == 0) {
    bDone = true;
    iFileSize_ = iWritten;
    iReadOffset_ = iNewRead;
  }
  if (bDone) {
    bTornTail_ = false;
  } else {
    // The journal stays as it was; later lines go after its last whole line.
    iFileSize_ = iEnd;
    iReadOffset_ = iOldRead;
    bTornTail_ = bTorn;
  }
  iRewriteAt_ = std::max<int64_t>(2 * iFileSize_, kRewriteMinBytes);
  return bDone;
}

}  // namespace vqx
