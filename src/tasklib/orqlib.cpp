#include "tasklib/orqlib.h"

std::mutex gCriticalSection;
tSnapshot<ArrayOfMembers> gMembers;
