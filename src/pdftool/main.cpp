// Pelvane: turns a page text, a page file or a stored task into its PDF task sheet and scripts.
#include <cstdlib>
#include <string>
#include <vector>

#include "common/compat.h"
#include "pdftool/program.h"
#include "pdftool/update.h"
#include "platform/console.h"

int main(int argc, char **argv) {
  vqx::platform::IgnoreBrokenPipe();
  // An installation (or a test) can shorten the update check's waits, in milliseconds.
  if (const char *s = std::getenv("PELVANE_UPDATE_TIMEOUT_MS")) {
    const int32_t ms = StrToIntDef(s, 0);
    if (ms > 0) vqx::SetUpdateCheckTimeouts({ms, ms, 2L * ms});
  }
  std::vector<std::string> args(argv, argv + argc);
  return vqx::Main(args);
}
