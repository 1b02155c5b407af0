/*
 * Defines the library's one lock and the member list that orqlib.h declares.
 */
#include "tasklib/orqlib.h"

namespace vqx {

std::mutex gCriticalSection;
tSnapshot<ArrayOfMembers> gMembers;

}  // namespace vqx
