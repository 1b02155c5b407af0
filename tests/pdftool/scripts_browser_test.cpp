// The written scripts run in a real browser (Debian's chromium, the pinned browser library in the
// tests' node_modules) against a stand-in of the incident web system served on 127.0.0.1 by the
// harness. What the stand-in pages saw is compared with what the task asked for.
#include <gtest/gtest.h>

#include <map>

#include "platform/childprocess.h"
#include "platform/fs.h"
#include "scripts_testutil.h"
#include "support.h"

using namespace vqx;

using namespace scriptstest;

namespace {

// The same path is checked for in SetUp, handed to the harness as the browser to start, and
// expected inside the written crew script, so the builders must find this path before any other.
constexpr const char *kChromium = "/usr/bin/chromium";
constexpr const char *kUser = "738461";
// A double quote, a single quote and a backslash test that the password reaches the login page
// unchanged through the environment. The login test then expects exactly this value and finds it
// in no console line.
constexpr const char *kPassword = "pw\"with'odd\\chars";

struct tRunResult {
  std::vector<std::string> Console;
  std::vector<std::vector<std::string>> Events;  // kind first, then its values
  std::string End;

  // Returns the values of each event of one kind, in reported order and without the kind itself.
  // It is empty when none came, which is how the tests show that a step was never reached.
  std::vector<std::vector<std::string>> Of(const std::string &sKind) const {
    std::vector<std::vector<std::string>> out;
    for (const auto &e : Events)
      if (!e.empty() && e[0] == sKind) out.emplace_back(e.begin() + 1, e.end());
    return out;
  }
  // A substring match over each line, so a check can give just the ":<step> - text" part and
  // ignore the file name that precedes it.
  bool ConsoleHas(const std::string &s) const {
    for (const auto &l : Console)
      if (l.find(s) != std::string::npos) return true;
    return false;
  }
};

std::string Json(const std::string &s) {
  std::string o = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') o += '\\', o += static_cast<char>(c);
    else if (c < 0x20) {
      char b[8];
      snprintf(b, sizeof b, "\\u%04x", c);
      o += b;
    } else o += static_cast<char>(c);
  }
  return o + "\"";
}

// Always returns at least one piece, so f[0] exists even for an empty line. A trailing separator
// adds an empty last piece: "a\tb\n" split on '\n' gives "a\tb" and "".
std::vector<std::string> Split(const std::string &s, char sep) {
  std::vector<std::string> out(1);
  for (char c : s) {
    if (c == sep) out.emplace_back();
    else out.back() += c;
  }
  return out;
}

// The incident system's host a run is given: the stand-in's address ("{port}" its port).
constexpr const char *kStandIn = "127.0.0.1:{port}";

struct tRun {
  std::string Script;  // script text as the program wrote it
  std::string Name;
  bool WithLogin = true;
  const char *Host = kStandIn;  // ORQIIMS_HOST; nullptr: left unset
};

class ScriptsInABrowser : public ::testing::Test {
protected:
  void SetUp() override {
    if (!platform::PathExists(kChromium))
      GTEST_SKIP() << "chromium is not installed (scripts/setup installs it)";
    if (!platform::PathExists(std::string(VQX_NODE_MODULES) + "/puppeteer-core/package.json"))
      GTEST_SKIP() << "tests/node_modules has no puppeteer-core (scripts/setup installs it)";
    members_ = {Member(2, "Bee", "Bob"), Member(12, "Cat", "Cal"), Member(34, "Dow", "Dan"),
                Member(120, "Eve", "Eli")};
  }

  // Writes each script into the program folder, runs them all at once and reads the results.
  std::vector<tRunResult> RunAll(const std::vector<tRun> &runs) {
    const std::string dir = testsupport::ProgramFolder();
    std::string cfg = "{\"chromium\":" + Json(kChromium) +
                      ",\"nodePath\":" + Json(VQX_NODE_MODULES) + ",\"members\":[";
    for (size_t i = 0; i < members_.size(); ++i)
      cfg += (i ? "," : "") + Json(members_[i].Lastname + ", " + members_[i].Name);
    cfg += "],\"runs\":[";
    for (size_t i = 0; i < runs.size(); ++i) {
      const std::string script = dir + runs[i].Name;
      testsupport::WriteFile(script, runs[i].Script);
      // User and password become JSON null when the run has no login, and the host becomes null
      // when Host is nullptr. These are the cases where the script is meant to find them unset.
      cfg += std::string(i ? "," : "") + "{\"script\":" + Json(script) +
             ",\"out\":" + Json(script + ".result") +
             ",\"user\":" + (runs[i].WithLogin ? Json(kUser) : "null") +
             ",\"password\":" + (runs[i].WithLogin ? Json(kPassword) : "null") +
             ",\"host\":" + (runs[i].Host ? Json(runs[i].Host) : "null") + "}";
    }
    cfg += "]}";
    testsupport::WriteFile(dir + "harness.json", cfg);

    platform::tChildOptions o;
    // The deadline is well above the per-run stop, so a stuck run is normally ended by the harness
    // itself; TimedOut catches the case where the harness does not end.
    o.DeadlineMs = 100000;  // each run stops itself after 60 s
    o.Folder = dir;
    platform::tChildResult r = platform::RunChild({"node", VQX_BROWSER_HARNESS, dir + "harness.json"}, o);
    EXPECT_TRUE(r.Started);
    EXPECT_FALSE(r.TimedOut);
    EXPECT_EQ(0, r.ExitCode) << r.Output;

    std::vector<tRunResult> results;
    for (const tRun &run : runs) {
      tRunResult res;
      // Result lines are tab-separated. "CON" carries one console line, "EV" an event kind and its
      // values, and "END" the closing word. Any other line, including an empty one (f = {""}), is
      // ignored.
      for (const std::string &line : Split(testsupport::ReadFile(dir + run.Name + ".result"), '\n')) {
        std::vector<std::string> f = Split(line, '\t');
        if (f[0] == "CON" && f.size() > 1) res.Console.push_back(f[1]);
        else if (f[0] == "EV") res.Events.emplace_back(f.begin() + 1, f.end());
        else if (f[0] == "END" && f.size() > 1) res.End = f[1];
      }
      results.push_back(res);
    }
    return results;
  }

  // Formats a result for SCOPED_TRACE, so a failure shows what the script printed and what the
  // pages saw.
  std::string Dump(const tRunResult &r) {
    std::string s;
    for (const auto &l : r.Console) s += "  " + l + "\n";
    for (const auto &e : r.Events) {
      s += "  EV";
      for (const auto &v : e) s += " [" + v + "]";
      s += "\n";
    }
    return s;
  }

  ArrayOfMembers members_;
};

TEST_F(ScriptsInABrowser, EachScriptRunsToItsLastStep) {
  // The crew list "12,34," names two of the four members. The completed time set on the next line
  // is what the detail script must type into the stop field.
  tTaskRec task = Task("QHB", "", "12,34,");
  task.Report.CompletedDateTime = EncodeDateTime(2026, 12, 12, 10, 45);
  tRC crewRC, detailRC;
  const vqx::tScriptSettings settings = vqx::DefaultScriptSettings();
  const vqx::tCrewScripts crew =
      vqx::BuildAddCrewToTaskJS(task, members_, false, "Test:1", true, settings, crewRC);
  const vqx::tIncidentDetailScript detail =
      vqx::BuildAddIncidentDetailToTaskJS(task, false, "Test:2", settings, detailRC);
  ASSERT_TRUE(crew.Built);
  ASSERT_TRUE(detail.Built);
  ASSERT_NE(std::string::npos, crew.AddCrewText.find(kChromium)) << "the browser is found first";

  // All three scripts run in one harness call, and r keeps the order of this list, so r[0] is
  // add-crew, r[1] edit-head and r[2] incident detail.
  const std::vector<tRunResult> r = RunAll({{crew.AddCrewText, crew.AddCrewFileName},
                                            {crew.EditHeadText, crew.EditHeadFileName},
                                            {detail.Text, detail.FileName}});
  const std::vector<std::string> seqCall = {"128", "13", "4711", "", "{diaglogWidth,diaglogHeight,onDiagonalClose,refreshId}",
                                            "", "{items}", "", "{}"};
  for (size_t i = 0; i < r.size(); ++i) {
    SCOPED_TRACE("run " + std::to_string(i) + "\n" + Dump(r[i]));
    EXPECT_EQ("done", r[i].End);
    EXPECT_EQ((std::vector<std::vector<std::string>>{{kUser, kPassword}}), r[i].Of("login"));
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"100. Daily Incident board"}}), r[i].Of("nav"));
    EXPECT_EQ(std::vector<std::vector<std::string>>{seqCall}, r[i].Of("OpenRelatedView"));
    EXPECT_TRUE(r[i].ConsoleHas(":6 - Goto 127.0.0.1:")) << "the host from the environment";
    EXPECT_TRUE(r[i].ConsoleHas(":900 - bContinue=true"));
    EXPECT_FALSE(r[i].ConsoleHas(kPassword)) << "the password is never shown";
  }
  // Add-crew: the final-report box, then each crew member in turn with the crew role, then Cancel.
  EXPECT_EQ((std::vector<std::vector<std::string>>{{"true"}}), r[0].Of("finalReport"));
  // The ids "12,34," come out last-listed first: member 34 is added first, then 12, each with the
  // crew role.
  EXPECT_EQ((std::vector<std::vector<std::string>>{{"Dow, Dan", "Crew Member"}, {"Cat, Cal", "Crew Member"}}),
            r[0].Of("saveAndAdd"));
  EXPECT_EQ(1u, r[0].Of("cancel").size());
  // Edit-head: logs in and opens the report, nothing more.
  EXPECT_TRUE(r[1].Of("finalReport").empty());
  EXPECT_TRUE(r[1].Of("saveAndAdd").empty());
  // Incident detail: sixteen key presses into the stop date and time.
  const std::string stop = "12/12/2026 10:45";
  // Each character of "12/12/2026 10:45" is one key press, 16 in all. The field's last recorded
  // value must then equal the whole text.
  std::vector<std::vector<std::string>> keys;
  for (char c : stop) keys.push_back({std::string(1, c)});
  EXPECT_EQ(keys, r[2].Of("stopKey"));
  ASSERT_FALSE(r[2].Of("stopValue").empty());
  EXPECT_EQ(stop, r[2].Of("stopValue").back()[0]);
  EXPECT_TRUE(r[2].Of("saveAndAdd").empty());
}

TEST_F(ScriptsInABrowser, WithoutTheLoginInTheEnvironmentTheScriptStopsAtLogin) {
  tRC rc;
  const vqx::tIncidentDetailScript detail = vqx::BuildAddIncidentDetailToTaskJS(
      Task("QHB", "", ""), false, "Test:3", vqx::DefaultScriptSettings(), rc);
  // The third field (WithLogin) is false, so user and password are left out of the environment.
  const std::vector<tRunResult> r = RunAll({{detail.Text, detail.FileName, false}});
  SCOPED_TRACE(Dump(r[0]));
  EXPECT_EQ("done", r[0].End);
  EXPECT_TRUE(r[0].ConsoleHas(":8 - ORQIIMS_USER and ORQIIMS_PASSWORD must both be set"));
  EXPECT_TRUE(r[0].ConsoleHas(":900 - bContinue=false"));
  EXPECT_TRUE(r[0].Of("login").empty());
  EXPECT_TRUE(r[0].Of("OpenRelatedView").empty());
}

// Without the incident system's host in the environment, or with more than a host name and a
// port there (most of these would still reach the stand-in), the script stops before it opens
// any page.
TEST_F(ScriptsInABrowser, WithoutAHostInTheEnvironmentTheScriptStopsBeforeTheStartAddress) {
  tRC rc;
  const vqx::tIncidentDetailScript detail = vqx::BuildAddIncidentDetailToTaskJS(
      Task("QHB", "", ""), false, "Test:4", vqx::DefaultScriptSettings(), rc);
  // Unset, empty, with a scheme, with a path and query, with a user part, and with a trailing
  // space. Each run gets its own "hostN-" file name because all of them share the program folder
  // at once.
  const std::vector<const char *> hosts = {nullptr,
                                           "",
                                           "https://127.0.0.1:{port}",
                                           "127.0.0.1:{port}/?x=1",
                                           "crew@127.0.0.1:{port}",
                                           "127.0.0.1:{port} "};
  std::vector<tRun> runs;
  for (size_t i = 0; i < hosts.size(); ++i)
    runs.push_back(
        {detail.Text, "host" + std::to_string(i) + "-" + detail.FileName, true, hosts[i]});
  const std::vector<tRunResult> r = RunAll(runs);
  for (size_t i = 0; i < r.size(); ++i) {
    SCOPED_TRACE(std::string(hosts[i] ? hosts[i] : "(unset)") + "\n" + Dump(r[i]));
    EXPECT_EQ("done", r[i].End);
    EXPECT_TRUE(r[i].ConsoleHas(
        ":6 - ORQIIMS_HOST must be set in the environment to the incident system's host "
        "name, with an optional :port (no scheme, no path). Stopped."));
    // With no Goto line and no step 7 line, the stop is shown to come before any page is opened.
    EXPECT_FALSE(r[i].ConsoleHas(":6 - Goto"));
    EXPECT_FALSE(r[i].ConsoleHas(":7 - "));
    EXPECT_TRUE(r[i].ConsoleHas(":900 - bContinue=false"));
    EXPECT_TRUE(r[i].Of("login").empty());
    EXPECT_TRUE(r[i].Of("nav").empty());
  }
}

}  // namespace
