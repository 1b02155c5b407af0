// The list of the PDF tool's runs still to be made: the task file of each, in the pages' order,
// kept in a journal file in the program folder so that a stop, a crash or a long backlog loses
// none. Only the first runs of the list are held in memory; the rest are read back from the file
// as the first ones are made.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

namespace vqx {

// The journal of the service's runs of the PDF tool, in the program folder.
inline constexpr const char *kPelvaneRunsFile = "VQXSrvc-PelvaneRuns.txt";
// The most runs of the list held in memory.
inline constexpr size_t kPelvaneRunsInMemory = 64;

// One run still to be made.
struct tPelvaneRun {
  int64_t iSeq = 0;   // its number in the journal
  std::string sFile;  // the task file handed to the tool
};

// The journal holds one line per event, each appended with one write: "RUN <n> <task file>" when
// a run joins the list and "DONE <n>" once it has been made (or passed over). Runs are made in
// the order they joined, so the list is every run without its DONE line, in order. A crash at
// any point loses no run; a run whose DONE line the crash kept from being written is made again.
// A torn last line (the crash cut its write) is dropped when the journal is read. The journal is
// rewritten (temporary name and rename) holding only the runs still to be made when it is read
// and as it grows; it is removed when the list is empty. Not safe for concurrent use: the caller
// guards it.
class tPelvaneRunList {
public:
  explicit tPelvaneRunList(std::string sFileName = kPelvaneRunsFile,
                           size_t iInMemoryMax = kPelvaneRunsInMemory);

  // Reads the journal the first time it is asked for (later calls do nothing) and returns the
  // number of runs it left to be made.
  size_t Load();
  // Adds a run at the end of the list (after Load). False when the journal cannot take it and
  // the run cannot be held in its place either (runs written only to the journal are ahead of
  // it): the run is not in the list then. A name holding a line break is never taken.
  bool Add(const std::string &sTaskFile);
  // The first run of the list; false when the list is empty.
  bool Front(tPelvaneRun &Run) const;
  // The first run is made (or passed over): its DONE line is written and it leaves the list.
  void PopFront();
  // The runs in the list, and those of them held in memory.
  size_t Count() const { return Window_.size() + iOnlyInFile_; }
  size_t InMemory() const { return Window_.size(); }

private:
  std::string Path() const;
  bool Append(const std::string &sLine);
  // Takes the next runs of the journal into memory; false when it cannot be read.
  bool Refill();
  bool Rewrite(bool bLoading);

  std::string sFileName_;
  size_t iInMemoryMax_;
  bool bLoaded_ = false;
  std::deque<tPelvaneRun> Window_;  // the first runs of the list
  size_t iOnlyInFile_ = 0;          // the runs after them, in the journal only
  int64_t iNextSeq_ = 1;            // the number of the next run added
  int64_t iLastInMemory_ = 0;       // the number of the last run taken into memory
  int64_t iReadOffset_ = 0;         // where the journal's lines after that run begin
  int64_t iFileSize_ = 0;           // the journal's length as written by this list
  int64_t iRewriteAt_ = 0;          // the length at which the journal is rewritten
  bool bTornTail_ = false;          // the journal ends inside a line
};

}  // namespace vqx
