// The operating system is reached through src/platform alone: no other source file of the
// system includes a system interface header. The paging service includes nothing of the PDF
// tool.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace {

TEST(Sources, NoSystemHeaderOutsideThePlatform) {
  const std::regex include(
      R"(^\s*#\s*include\s*<(sys/[^>]*|unistd\.h|netdb\.h|arpa/[^>]*|netinet/[^>]*|net/[^>]*|fcntl\.h|)"
      R"(dirent\.h|poll\.h|pwd\.h|termios\.h|ifaddrs\.h|spawn\.h|sched\.h|signal\.h|cups/[^>]*|curl/[^>]*)>)");
  const std::filesystem::path src = std::filesystem::path(VQX_SOURCE_DIR) / "src";
  ASSERT_TRUE(std::filesystem::is_directory(src / "platform"));
  std::vector<std::string> found;
  int files = 0;
  for (const auto &e : std::filesystem::recursive_directory_iterator(src)) {
    const auto rel = std::filesystem::relative(e.path(), src).string();
    if (!e.is_regular_file() || rel.rfind("platform/", 0) == 0) continue;
    ++files;
    std::ifstream in(e.path());
    std::string line;
    for (int n = 1; std::getline(in, line); ++n)
      if (std::regex_search(line, include))
        found.push_back(rel + ":" + std::to_string(n) + ": " + line);
  }
  EXPECT_GT(files, 0);
  EXPECT_EQ(std::vector<std::string>{}, found);
}

// The paging service stands on its own: it starts the PDF tool but takes nothing of its code,
// so nothing of src/service includes a header of src/pdftool.
TEST(Sources, TheServiceTakesNothingOfThePdfTool) {
  const std::regex include(R"(^\s*#\s*include\s*"pdftool/)");
  const std::filesystem::path service = std::filesystem::path(VQX_SOURCE_DIR) / "src" / "service";
  ASSERT_TRUE(std::filesystem::is_directory(service));
  std::vector<std::string> found;
  int files = 0;
  for (const auto &e : std::filesystem::recursive_directory_iterator(service)) {
    if (!e.is_regular_file()) continue;
    ++files;
    std::ifstream in(e.path());
    std::string line;
    for (int n = 1; std::getline(in, line); ++n)
      if (std::regex_search(line, include))
        found.push_back(e.path().filename().string() + ":" + std::to_string(n) + ": " + line);
  }
  EXPECT_GT(files, 0);
  EXPECT_EQ(std::vector<std::string>{}, found);
}

}  // namespace
