/*
 * Holds the build switch in an atomic, so any thread reads it without the library's lock.
 */
#include "tasklib/build.h"

#include <atomic>

namespace vqx {

namespace {
std::atomic<tORQLibBuild> gBuild{tORQLibBuild::Service};
}  // namespace

void SetORQLibBuild(tORQLibBuild Build) { gBuild.store(Build, std::memory_order_relaxed); }
tORQLibBuild ORQLibBuild() { return gBuild.load(std::memory_order_relaxed); }

}  // namespace vqx
