// Task processing inside the process: an error that escapes the steps of ProcessData is reported
// and the program goes on.
#include "pdftool/program.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "platform/fs.h"
#include "support.h"

namespace {

// Runs fn with standard output going to sTarget; the old output comes back afterwards.
template <class F>
void WithStdout(const char *sTarget, F fn) {
  fflush(stdout);
  const int saved = dup(1);
  const int fd = open(sTarget, O_WRONLY | O_CLOEXEC);
  dup2(fd, 1);
  close(fd);
  fn();
  dup2(saved, 1);
  close(saved);
}

TEST(ProcessData, AnEscapingErrorIsReportedAndPassedOver) {
  gGlobalSettings.SelfName = "Pelvane";
  WithStdout("/dev/full", [] { vqx::ProcessData("not a page at all", false); });
  const auto reports = platform::ListByPattern(testsupport::ProgramFolder(), "E!*");
  ASSERT_EQ(reports.size(), 1u);
  const std::string text = testsupport::ReadFile(testsupport::ProgramFolder() + reports[0]);
  EXPECT_NE(text.find("<Function>ProcessData():300</Function>"), std::string::npos) << text;
  EXPECT_NE(text.find("<ClassName>EInOutError</ClassName>"), std::string::npos);
}

}  // namespace
