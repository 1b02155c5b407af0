// Program-wide state of the task library: which program's build it behaves as, its one lock, and
// the member list. The reference lists live in reflists.h, the organisation settings in
// orqsettings.h.
#pragma once
#include <mutex>

#include "tasklib/records.h"
#include "tasklib/snapshot.h"

// The service and the PDF tool carry the same task library; where their builds differ (the
// syslog line of NullTask, details of the page parser) the routines ask this switch. Each program
// sets it once at start; the default is the service's build.
enum class tORQLibBuild { Service, Tool };
void SetORQLibBuild(tORQLibBuild Build);
tORQLibBuild ORQLibBuild();

// The task library's one lock: it guards the feed buffer and the database-connection counter.
// It is constant-initialised, so it is ready before any thread or database routine runs.
extern std::mutex gCriticalSection;

// Members of the home unit, filled by the PDF tool's start-up; the service never fills it.
extern tSnapshot<ArrayOfMembers> gMembers;
