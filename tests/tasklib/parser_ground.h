// Test ground of the page parser tests: the made-up reference lists of
// tests/fixtures/tasklib/parser (suburbs, the units QHB, PZD, KVT, YBR in that order, task types)
// loaded by the real loaders into a clean program folder, a clock fixed at 03/10/2024 15:30:45,
// the service's build and injected test-page draws.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "support.h"
#include "tasklib/orqlib.h"
#include "tasklib/orqsettings.h"
#include "tasklib/parser.h"
#include "tasklib/reflists.h"

using namespace vqx;

namespace parsertest {

inline std::string ListFixture(const std::string &sName) {
  return testsupport::ReadFile(std::string(VQX_FIXTURES) + "/tasklib/parser/" + sName);
}

// Names of the files in the program folder that begin with sPrefix, sorted.
inline std::vector<std::string> FilesStartingWith(const std::string &sPrefix) {
  std::vector<std::string> names;
  for (const auto &e : std::filesystem::directory_iterator(testsupport::ProgramFolder())) {
    const std::string n = e.path().filename().string();
    if (n.starts_with(sPrefix)) names.push_back(n);
  }
  std::sort(names.begin(), names.end());
  return names;
}

inline void ClearProgramFolder() {
  for (const auto &e : std::filesystem::directory_iterator(testsupport::ProgramFolder()))
    std::filesystem::remove_all(e);
}

// Draws handed out in order to the test-page filler; 0 once they run out.
class tDrawQueue {
public:
  void Install(std::vector<int32_t> Draws) {
    {
      std::lock_guard<std::mutex> g(m_);
      q_.assign(Draws.begin(), Draws.end());
    }
    testsupport::Env().Random().SetDraw([this](int32_t) {
      std::lock_guard<std::mutex> g(m_);
      if (q_.empty()) return 0;
      const int32_t r = q_.front();
      q_.pop_front();
      return r;
    });
  }
  size_t Left() {
    std::lock_guard<std::mutex> g(m_);
    return q_.size();
  }

private:
  std::mutex m_;
  std::deque<int32_t> q_;
};

inline TDateTime FixedNow() { return EncodeDateTime(2024, 10, 3, 15, 30, 45); }

class ParserGround : public ::testing::Test {
protected:
  void SetUp() override {
    ClearProgramFolder();
    gGlobalSettings.SelfName = "VQXService";
    SetORQLibBuild(tORQLibBuild::Service);
    gORQSettings.Reset();  // no host: nothing is fetched
    SetSuburbDatabaseLoader(nullptr);
    LoadLists();
    testsupport::Env().Clock().Set(FixedNow(), 1000);
    ClearProgramFolder();  // only what the tests make is left
    testsupport::ClearSyslog();
  }

  void TearDown() override { SetORQLibBuild(tORQLibBuild::Service); }

  static void LoadLists() {
    for (const char *sName : {"Suburbs.xml", "ORQUnits.xml", "TaskTypes.xml"})
      testsupport::WriteFile(testsupport::ProgramFolder() + sName, ListFixture(sName));
    tRC rc;
    LoadSuburbArrayFromXML("Suburbs.xml", rc);
    ASSERT_EQ(rc.AsInt, 9);
    LoadORQUnitsArrayFromXML("", rc);
    ASSERT_EQ(rc.AsInt, 4);
    LoadTaskTypesFromXML(rc);
    ASSERT_GT(rc.AsInt, 6);
  }

  tDrawQueue Draws;
};

}  // namespace parsertest
