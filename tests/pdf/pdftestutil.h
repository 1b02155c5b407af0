// Helpers of the PDF tests: writing to memory, running the independent PDF tools on a file,
// inflating streams.
#pragma once
#include <string>
#include <vector>

#include "pdf/pdfdocument.h"

using namespace vqx;

namespace pdftest {

// Everything a writer produces for one appended value.
template <typename F>
std::string Written(F fn) {
  TPdfMemoryStream m;
  TPdfWrite w(nullptr, &m);
  fn(w);
  return w.ToText();
}

// Writes an object inline (WriteTo).
std::string Inline(TPdfObject &o);

struct tRun {
  int ExitCode = -1;
  std::string Output;  // stdout and stderr
};
// Runs a program with its arguments (no shell), at most 60 s.
tRun Run(const std::vector<std::string> &Args);

// Saves the document to a file in the test folder, checks it with qpdf and returns its path.
std::string SaveToTestFile(TPdfDocument &Doc, const std::string &sName);
// Writes a produced PDF into the test folder, checks it with qpdf and returns its path.
std::string CheckedBytes(const std::string &sName, const std::string &sPdf);
// qpdf --check must pass on the file.
void ExpectQpdfCheck(const std::string &sPath);

// zlib inflate; empty on failure.
std::string Inflate(const std::string &sData);
// zlib deflate at level 7 (the expected form of a compressed stream).
std::string Deflate7(const std::string &sData);

// Fixes the clock at the given local time.
void FixClock(int y, int m, int d, int h, int n, int s);

// Stream contents of every "stream ... endstream" in the file, in file order.
std::vector<std::string> RawStreams(const std::string &sFile);

}  // namespace pdftest
