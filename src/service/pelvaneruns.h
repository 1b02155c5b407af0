// The list of the PDF tool's runs still to be made: the task file of each, in the pages' order,
// kept in a journal file in the program folder so that a stop, a crash or a long backlog loses
// none. Only the first runs of the list are held in memory; the rest are read back from the file
// as the first ones are made.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace vqx {

// The journal of the service's runs of the PDF tool, in the program folder.
inline constexpr const char *kPelvaneRunsFile = "VQXSrvc-PelvaneRuns.txt";
// The most runs of the list held in memory.
inline constexpr size_t kPelvaneRunsInMemory = 64;

// True for the only names the list hands to the tool: the name the service gives a task text
// file in the program folder ("TASK-" + the 8-digit date + "-" + "S" or "C" + the incident
// number of at least 4 digits + ".TXT", in any case), so no folder part, "..", option or other
// file.
bool IsPelvaneTaskFileName(const std::string &sName);

// One run still to be made.
struct tPelvaneRun {
  int64_t iSeq = 0;      // its number in the journal
  std::string sFile;     // the task file handed to the tool
  bool bOnDisk = true;   // its line is in the journal (else it is held in memory only)
  int64_t iLineEnd = 0;  // where its line ends in the journal (when it is there)
};

// What the list would leave for the next start if the program ended now.
struct tPelvaneRunsLeft {
  size_t iKept = 0;  // runs in the journal
  size_t iLost = 0;  // runs held in memory only: the journal could not take them
  // The journal also holds runs of an earlier start that were not (all) read: they are not
  // counted above, and stay there.
  bool bUncounted = false;
};

// What reading the journal at the start found (see tPelvaneRunList::ReadForLoad).
struct tPelvaneRunsRead {
  bool bWhole = false;             // the journal was read to the end the load looks at
  std::deque<tPelvaneRun> Window;  // the first runs still to be made
  size_t iOnlyInFile = 0;          // the runs after them
  int64_t iReadOffset = 0;         // where the journal's lines after the window begin
  size_t iSkipped = 0;             // lines that are no run of a task text file
};

// The journal holds one line per event, each appended with one write: "RUN <n> <task file>" when
// a run joins the list and "DONE <n>" once it has been made (or passed over). Runs are made in
// the order they joined, so the list is every run without its DONE line, in order. A crash at
// any point loses no run; a run whose DONE line the crash kept from being written is made again.
// A torn last line (a crash or a full disk cut its write) is never read as a run: the next line
// written closes it with a mark. A line that names anything but a task text file is passed over
// (and counted). The journal is rewritten (temporary name and rename) holding only the runs
// still to be made as it grows, and removed when the list is empty; it is never removed or
// rewritten while it may hold runs that could not be read. Not safe for concurrent use: the
// caller guards it (but for ReadForLoad, see there).
class tPelvaneRunList {
public:
  explicit tPelvaneRunList(std::string sFileName = kPelvaneRunsFile,
                           size_t iInMemoryMax = kPelvaneRunsInMemory);

  // Reads the journal the first time it is asked for (later calls do nothing) and returns the
  // number of runs it left to be made: BeginLoad, ReadForLoad and EndLoad in one.
  size_t Load();

  // The load in three steps, so that a long journal is read without the caller's lock while
  // runs are added. BeginLoad (once; later calls do nothing) looks only at the journal's end
  // for the number of its last run: from then on Add appends behind the journal's runs (a run
  // the journal cannot take then is not added). ReadForLoad reads the journal as it stood at
  // BeginLoad; it may run on any thread without the caller's lock (it touches nothing that Add
  // changes) and ends early, read not whole, once bCancel is set. EndLoad takes in what it read
  // (a read not whole leaves the journal's earlier runs there for the next start) and returns
  // the number of those earlier runs to be made.
  void BeginLoad();
  tPelvaneRunsRead ReadForLoad(const std::atomic<bool> &bCancel) const;
  size_t EndLoad(tPelvaneRunsRead Read);
  bool Loading() const { return State_ == tState::Loading; }
  // The lines of the journal passed over by the load (not runs of task text files).
  size_t SkippedAtLoad() const { return iSkippedAtLoad_; }

  // Adds a run at the end of the list (loading the list first when it is not). False when the
  // name is no task text file's (IsPelvaneTaskFileName), or when the journal cannot take the
  // run and it cannot be held in memory in its place either (runs written only to the journal
  // are ahead of it, or the journal is still being read).
  bool Add(const std::string &sTaskFile);
  // True once each time the journal could not take a run after it last could (or at the
  // first run when it cannot be used at all): the caller says so.
  bool TakeWriteFailureNews();
  // The first run of the list (read back from the journal when it is only there); false when
  // the list is empty or its next runs cannot be read now.
  bool Front(tPelvaneRun &Run);
  // The first run is made (or passed over): its DONE line is written and it leaves the list.
  void PopFront();
  // The runs in the list (while loading: those added since), and those of them held in memory.
  size_t Count() const { return Window_.size() + iOnlyInFile_ + Pending_.size(); }
  size_t InMemory() const { return Window_.size(); }
  tPelvaneRunsLeft Left() const;

private:
  enum class tState { NotLoaded, Loading, Loaded };
  std::string Path() const;
  bool Append(const std::string &sLine);
  // Takes the next runs of the journal into memory; false when it cannot be read.
  bool Refill();
  bool Rewrite();

  std::string sFileName_;
  size_t iInMemoryMax_;
  tState State_ = tState::NotLoaded;
  bool bUsable_ = true;        // the journal's end could be read: runs may be appended
  bool bOldUnread_ = false;    // runs of an earlier start are in the journal, not all read
  bool bFailing_ = false;      // the last run could not be written
  bool bFailureNews_ = false;  // ... and the caller has not been told yet
  int64_t iLoadEnd_ = 0;       // the journal's length at BeginLoad (what the load reads)
  size_t iSkippedAtLoad_ = 0;
  std::deque<tPelvaneRun> Window_;    // the first runs of the list
  size_t iOnlyInFile_ = 0;            // the runs after them, in the journal only
  std::vector<tPelvaneRun> Pending_;  // the runs added while loading
  int64_t iNextSeq_ = 1;              // the number of the next run added
  int64_t iLastInMemory_ = 0;         // the number of the last run taken into memory
  int64_t iReadOffset_ = 0;           // where the journal's lines after that run begin
  int64_t iFileSize_ = 0;             // the journal's length as written by this list
  int64_t iRewriteAt_ = 0;            // the length at which the journal is rewritten
  bool bTornTail_ = false;            // the journal may end inside a line
};

}  // namespace vqx
