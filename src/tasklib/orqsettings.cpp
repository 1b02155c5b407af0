#include "tasklib/orqsettings.h"

tSnapshot<tORQSettings> gORQSettings;
