// Program-wide state of the task library: which program's build it behaves as (build.h), its one
// lock, and the member list. The reference lists live in reflists.h, the organisation settings in
// orqsettings.h.
#pragma once
#include <mutex>

#include "tasklib/build.h"
#include "tasklib/records.h"
#include "tasklib/snapshot.h"

namespace vqx {

// The task library's one lock: it guards the feed buffer and the database-connection counter.
// It is constant-initialised, so it is ready before any thread or database routine runs.
extern std::mutex gCriticalSection;

// Members of the home unit, filled by the PDF tool's start-up; the service never fills it.
extern tSnapshot<ArrayOfMembers> gMembers;

}  // namespace vqx
