// The script writers: load the members of the home unit from the task database, build the
// scripts and save them into the program folder, each under a temporary name renamed into place
// so that no one runs half a script.
#include "pdftool/scripts.h"

#include "pdftool/outcome.h"
#include "platform/fs.h"
#include "taskdb/reftables.h"
#include "tasklib/orqsettings.h"

namespace vqx {

namespace {

// Saves a script; a file that cannot be written is an error of the writer.
void SaveScript(const std::string &sFileName, const std::string &sText) {
  if (const int iErrno = platform::WriteFileAtomicErrno(sFileName, sText)) {
    NoteFileNotWritten(iErrno);
    throw EVQXError("The script file could not be written: " + sFileName);
  }
}

}  // namespace

void Generate_AddCrewToTaskJS(const tTaskRec &Task, bool Headless,
                              const std::string &sCallingFunction, tRC &RC) {
  tRoutine R("ORQLib.Generate_AddCrewToTaskJS", true);
  R.Log.ID = 71037;
  try {
    R.Step(100);
    const bool bHaveDatabase = !gORQSettings.Get()->DBPath.empty();
    if (!bHaveDatabase) return;

    R.Step(200);
    const ArrayOfMembers members =
        LoadMemberArrayFromFDB(gkScriptHomeUnit, "LastName", "T", R.TraceText());

    R.Step(300);
    tRC built = RC;
    const tCrewScripts scripts = BuildAddCrewToTaskJS(Task, members, Headless, sCallingFunction,
                                                      bHaveDatabase, DefaultScriptSettings(), built);
    if (!scripts.Built) return;
    // Codes and the crew count hold whatever the saving does; the name only once it is written.
    RC.AsInt = built.AsInt;
    RC.Count = built.Count;

    R.Step(400);
    SaveScript(scripts.EditHeadFileName, scripts.EditHeadText);
    R.Step(500);
    SaveScript(scripts.AddCrewFileName, scripts.AddCrewText);
    RC.AsStr = built.AsStr;
  } catch (const std::exception &e) {
    R.Report(e, sCallingFunction);
  } catch (...) {
    R.ReportUnknown(sCallingFunction);
  }
}

void Generate_AddIncidentDetailToTaskJS(const tTaskRec &Task, bool Headless,
                                        const std::string &sCallingFunction, tRC &RC) {
  tRoutine R("Generate_ORQLib.Generate_AddIncidentDetailToTaskJS", true);
  R.Log.ID = 71037;
  try {
    R.Step(100);
    tRC built = RC;
    const tIncidentDetailScript script =
        BuildAddIncidentDetailToTaskJS(Task, Headless, sCallingFunction, DefaultScriptSettings(), built);
    if (!script.Built) {
      RC = built;  // another unit's task: code 26 and the name of a file that is not written
      return;
    }
    R.Step(200);
    SaveScript(script.FileName, script.Text);
    RC = built;
  } catch (const std::exception &e) {
    R.Report(e, sCallingFunction);
  } catch (...) {
    R.ReportUnknown(sCallingFunction);
  }
}

}  // namespace vqx
