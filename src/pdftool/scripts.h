// The browser-automation scripts of the PDF tool: for one task, the edit-head and add-crew scripts
// and the incident-detail script that a person runs with Node to enter the task into the
// incident web system. Pure builders turn a task, its members and the settings into texts; the
// writers load the members, build and save the files.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/compat.h"
#include "common/xov32.h"
#include "tasklib/records.h"

namespace vqx {

// True when an executable of that path exists.
using tFileExistsTest = std::function<bool(const std::string &sPath)>;

// What the texts are built from besides the task.
struct tScriptSettings {
  TDateTime Now = 0;             // creation time written into the header comment
  std::string SelfName;          // the writing program
  std::string Version;           // its version
  std::string SyslogServer;      // empty: the scripts send only start and error lines
  tFileExistsTest BrowserExists; // existence test for the browser executables
};

// The settings the writers use: the clock, the program-wide settings and the real file-system
// test. The incident web system's host is no setting: a script reads it from its environment when
// it runs (ORQIIMS_HOST, a host name and an optional port, opened with https), as it reads the
// login.
tScriptSettings DefaultScriptSettings();

// The home unit whose tasks and members the scripts handle.
extern const char *const gkScriptHomeUnit;

// The browser executable the scripts launch: the first that exists of the Linux browsers, then
// the three Windows paths; "Unknown (Windows XP?)" when none exists. The path as it is (the
// script text escapes it).
std::string ChooseBrowserPath(const tFileExistsTest &Exists);

// A JavaScript string literal (double quotes) holding sText exactly; no byte of sText can end the
// literal or the line.
std::string JSString(const std::string &sText);
// sText made safe to stand inside a line or block comment: line ends and "*/" removed.
std::string JSCommentText(const std::string &sText);

// The common opening of every script (launch, login, terms, position, NAV menu), ending inside
// an open try block of an invoked async function.
std::string ORQIIMSHeaderJS(int32_t EventID, bool Headless, const tScriptSettings &Settings);
std::string ORQIIMSHeaderJS(int32_t EventID, bool Headless);

// The two crew scripts of a task, as built.
struct tCrewScripts {
  bool Built = false;  // false: no database path, nothing to write
  std::string EditHeadFileName;
  std::string EditHeadText;
  std::string AddCrewFileName;
  std::string AddCrewText;
  std::vector<int32_t> CrewPosArray;  // member list indexes of the crew, highest first
};

// Builds both crew scripts from the task and the members (the active members of the home unit,
// ordered by last name). RC.AsInt becomes 25 (no crew attached) or 26 (another unit's task),
// else stays; RC.Count the number of crew written; RC.AsStr the add-crew file name.
tCrewScripts BuildAddCrewToTaskJS(const tTaskRec &Task, const ArrayOfMembers &Members,
                                  bool Headless, const std::string &sCallingFunction,
                                  bool bHaveDatabase, const tScriptSettings &Settings, tRC &RC);

// The incident-detail script of a task, as built.
struct tIncidentDetailScript {
  bool Built = false;  // false: another unit's task (RC.AsInt 26), nothing to write
  std::string FileName;
  std::string Text;
};

// Builds the incident-detail script. RC.AsStr is the file name in every case; RC.AsInt 26 on a
// unit mismatch, else it stays.
tIncidentDetailScript BuildAddIncidentDetailToTaskJS(const tTaskRec &Task, bool Headless,
                                                     const std::string &sCallingFunction,
                                                     const tScriptSettings &Settings, tRC &RC);

// The stop date and time the incident-detail script types, "dd/mm/yyyy hh:nn".
std::string IncidentStopDateTimeText(const tTaskRec &Task);

// Writes the edit-head and add-crew scripts of a task into the program folder (members from the
// task database). RC as BuildAddCrewToTaskJS; nothing is written without a database path.
void Generate_AddCrewToTaskJS(const tTaskRec &Task, bool Headless,
                              const std::string &sCallingFunction, tRC &RC);

// Writes the incident-detail script of a task into the program folder, unless the task belongs
// to another unit that does not have the home unit attached (RC.AsInt 26).
void Generate_AddIncidentDetailToTaskJS(const tTaskRec &Task, bool Headless,
                                        const std::string &sCallingFunction, tRC &RC);

}  // namespace vqx
