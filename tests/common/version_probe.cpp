// A tiny program for the version tests: prints its own stored version and the version the
// common unit reports for itself. The first argument becomes gGlobalSettings.Version.
#include <cstdio>

#include "common/files.h"

using namespace vqx;

int main(int argc, char **argv) {
  gGlobalSettings.Version = argc > 1 ? argv[1] : "";
  tFileVersion version;
  GetExeVersion("", version);
  std::printf("%s|%s\n", FileVersion2("").c_str(), version.AsString.c_str());
  return 0;
}
