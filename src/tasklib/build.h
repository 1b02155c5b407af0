// Which program's build the task library behaves as.
#pragma once

namespace vqx {

// The service and the PDF tool carry the same task library; where their builds differ (the
// syslog line of NullTask, details of the page parser) the routines ask this switch. Each program
// sets it once at start; the default is the service's build.
enum class tORQLibBuild { Service, Tool };
void SetORQLibBuild(tORQLibBuild Build);
tORQLibBuild ORQLibBuild();

}  // namespace vqx
