// The page parser, service build.
#include "lib_parser.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // Loads the fixture lists once per process; each input then starts from an empty folder.
  vqx::fuzz::ParserGround(vqx::tORQLibBuild::Service);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t iSize) {
  // Aborts on any broken parser promise or exception report.
  vqx::fuzz::ParsePage(pData, iSize);
  return 0;
}
