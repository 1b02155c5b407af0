#include "tasklib/orqsettings.h"

namespace vqx {

tSnapshot<tORQSettings> gORQSettings;

}  // namespace vqx
