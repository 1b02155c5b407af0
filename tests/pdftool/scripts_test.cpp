// The script builders and writers: texts, crew choice, result codes, file names and the guards
// that keep task and database text from becoming code. Every script built here must pass Node's
// syntax check.
#include "pdftool/scripts.h"

#include <gtest/gtest.h>

#include <set>

#include "dbfixture.h"
#include "platform/childprocess.h"
#include "platform/fs.h"
#include "scripts_testutil.h"
#include "support.h"
#include "tasklib/orqsettings.h"

using namespace vqx;

using namespace scriptstest;
namespace fb = platform::fb;

namespace {

size_t Occurrences(const std::string &s, const std::string &sub) {
  size_t n = 0;
  for (size_t p = s.find(sub); p != std::string::npos; p = s.find(sub, p + sub.size())) ++n;
  return n;
}

// The lines of a script's crew loop that pick a member.
std::vector<std::string> SelectionLines(const std::string &sText) {
  // Keeps each line from "if (iCrew==" to its end and drops the indentation, so expectations hold
  // only the selection statement and its trailing comment.
  std::vector<std::string> out;
  for (const std::string &l : ScriptLines(sText)) {
    const size_t p = l.find("if (iCrew==");
    if (p != std::string::npos) out.push_back(l.substr(p));
  }
  return out;
}

TEST(ScriptText, StringLiteralsHoldAnyTextExactly) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"abc", "\"abc\""},
      {"", "\"\""},
      {"a\"b\\c'", "\"a\\\"b\\\\c'\""},
      {"x\r\ny\t", "\"x\\r\\ny\\t\""},
      {std::string("\x01\x7F\0z", 4), "\"\\x01\\x7F\\x00z\""},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},            // UTF-8 stays
      {"caf\xE9", "\"caf\\xE9\""},                     // a byte of another code page
      {"a\xE2\x80\xA8z\xE2\x80\xA9", "\"a\\u2028z\\u2029\""},  // line ends inside a line
      {"\xC3", "\"\\xC3\""},                           // a cut sequence
      {"C:\\Program Files (x86)\\Google", "\"C:\\\\Program Files (x86)\\\\Google\""},
  };
  for (const auto &c : cases) EXPECT_EQ(c.out, vqx::JSString(c.in)) << c.in;
  std::string all = "const a=[";
  for (const auto &c : cases) all += vqx::JSString(c.in) + ",";
  // Every literal is put into one array, which Node must accept. An empty NodeCheck result is what
  // each test here takes as no syntax error.
  EXPECT_EQ("", NodeCheck(all + "];\r\n"));
}

TEST(ScriptText, CommentTextCannotEndItsComment) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"Smith, John", "Smith, John"},
      {"x\r\nprocess.exit(7)//", "x  process.exit(7)//"},
      {"a*/b", "a* b"},
      {"**//", "** /"},
      {"*\r\n/", "*  /"},
      {"a\xE2\x80\xA8" "b\xE2\x80\xA9", "a b "},
      {"/* nested", "/* nested"},
      // Nothing is taken out, so the pieces of a line end cannot close up around a removal.
      {"A\xE2\x80*/\xA8process.exit(7)//", "A\xE2\x80* \xA8process.exit(7)//"},
      {"A\xE2\r\x80\xA8process.exit(7)//", "A\xE2 \x80\xA8process.exit(7)//"},
  };
  for (const auto &c : cases) EXPECT_EQ(c.out, vqx::JSCommentText(c.in)) << c.in;
}

// The cases fix the order: /usr/bin/chromium, then google-chrome, then microsoft-edge, each ahead
// of the Windows paths. Among those, edge comes before edgeDev and edgeDev before chrome. The
// fixed placeholder string is used when none exists.
TEST(ScriptText, BrowserIsTheFirstThatExists) {
  const std::string edge = "C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe";
  const std::string edgeDev = "C:\\Program Files (x86)\\Microsoft\\Edge Dev\\Application\\msedge.exe";
  const std::string chrome = "C:\\Program Files (x86)\\Google\\Chrome\\Application\\chrome.exe";
  const struct {
    std::set<std::string> present;
    std::string written;  // as it stands in the script
  } cases[] = {
      {{}, "\"Unknown (Windows XP?)\""},
      {{edgeDev}, "\"C:\\\\Program Files (x86)\\\\Microsoft\\\\Edge Dev\\\\Application\\\\msedge.exe\""},
      {{chrome, edgeDev}, "\"C:\\\\Program Files (x86)\\\\Microsoft\\\\Edge Dev\\\\Application\\\\msedge.exe\""},
      {{chrome}, "\"C:\\\\Program Files (x86)\\\\Google\\\\Chrome\\\\Application\\\\chrome.exe\""},
      {{edge, edgeDev, chrome}, "\"C:\\\\Program Files (x86)\\\\Microsoft\\\\Edge\\\\Application\\\\msedge.exe\""},
      {{edge, "/usr/bin/microsoft-edge"}, "\"/usr/bin/microsoft-edge\""},
      {{"/usr/bin/google-chrome", "/usr/bin/microsoft-edge"}, "\"/usr/bin/google-chrome\""},
      {{"/usr/bin/chromium", "/usr/bin/google-chrome", edge}, "\"/usr/bin/chromium\""},
  };
  for (const auto &c : cases) {
    vqx::tScriptSettings s = Settings();
    // The existence check is swapped for a set lookup, so which files are on this machine does not
    // matter.
    s.BrowserExists = [&](const std::string &p) { return c.present.count(p) > 0; };
    const std::string head = vqx::ORQIIMSHeaderJS(71037, true, s);
    EXPECT_NE(std::string::npos, head.find("executablePath:" + c.written + ",")) << c.written;
  }
}

TEST(ScriptText, HeadStepsLogThroughTheCommonForm) {
  // It runs once without a syslog server and once with one. kDebug must be false or true to match,
  // and the server text appears as given.
  for (const std::string server : {"", "10.1.2.3"}) {
    vqx::tScriptSettings s = Settings();
    s.SyslogServer = server;
    tRC rc;
    const std::string text = vqx::BuildAddIncidentDetailToTaskJS(Task("QHB", "", ""), true, "T:1", s, rc).Text;
    EXPECT_EQ("", NodeCheck(text));
    EXPECT_NE(std::string::npos, text.find("const kDebug=" + std::string(server.empty() ? "false" : "true") + ";"));
    EXPECT_NE(std::string::npos, text.find("var syslogSrvr=\"" + server + "\";"));
    // Each LF must be part of a CR LF pair: the count of "\n" minus the count of "\r\n" is 0.
    EXPECT_EQ(0u, Occurrences(text, "\n") - Occurrences(text, "\r\n")) << "every line ends CR LF";
    EXPECT_NE(std::string::npos, text.find("\" launch() Ev=71037\""));
    EXPECT_NE(std::string::npos, text.find("+\" Ev=71037\");"));
    // The syslog copies that differ from their console lines.
    for (const std::string copy :
         {"\"<7>\"+thisFileName+\":3 - page=await browser.newPage\"",
          "\"<7>\"+thisFileName+\":17 - click WebEOC 8.4 Login screen. Set position to Harmonbay ORQIIM.\"",
          "\"<7>\"+thisFileName+\":19 - Wait 20 sec for confirmation-modal\"",
          "\"<7>\"+thisFileName+\":21 - Wait 2s for NAV dropdown menu to appear. (Next line is :100)\"",
          "console.log(thisFileName+\":9 - page.type {orqpassword}\");",
          "\"<7>\"+thisFileName+\":9 - page.type {orqpassword}\""})
      EXPECT_NE(std::string::npos, text.find(copy)) << copy;
    // Debug copies only when kDebug; start and error lines always.
    for (const std::string &l : ScriptLines(text)) {
      // Every syslog send at level 7 or 5 must be guarded: after trimming, its line starts with
      // the kDebug test.
      if (l.find("UDPclient.send(\"<7>\"") != std::string::npos || l.find("UDPclient.send(\"<5>\"") != std::string::npos) {
        EXPECT_EQ(0u, Trim(l).find("if (kDebug) UDPclient.send(")) << l;
      }
    }
    // Step lines: steps 1 to 21 and 100 to 106 each log under their number.
    for (int step : {1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 100, 102, 103,
                     104, 105, 106, 107})
      EXPECT_NE(std::string::npos, text.find("console.log(thisFileName+\":" + std::to_string(step) + " - "))
          << step;
  }
}

TEST(ScriptText, TheLoginComesOnlyFromTheEnvironment) {
  tRC rc;
  const vqx::tCrewScripts c = vqx::BuildAddCrewToTaskJS(Task("QHB", "", "12,"), {Member(12, "Cat", "Cal")},
                                                        true, "T:1", true, Settings(), rc);
  // Both crew scripts read user and password only from the environment. Neither literal appears in
  // them, and no console or syslog line names the password variable.
  for (const std::string *text : {&c.AddCrewText, &c.EditHeadText}) {
    EXPECT_NE(std::string::npos, text->find("const ORQUserID=process.env.ORQIIMS_USER||\"\";"));
    EXPECT_NE(std::string::npos, text->find("const ORQPassword=process.env.ORQIIMS_PASSWORD||\"\";"));
    EXPECT_EQ(std::string::npos, text->find("Kip47719Dax"));
    EXPECT_EQ(std::string::npos, text->find("738461"));
    for (const std::string &l : ScriptLines(*text))
      if (l.find("console.log") != std::string::npos || l.find("UDPclient.send") != std::string::npos) {
        EXPECT_EQ(std::string::npos, l.find("ORQPassword")) << "a log line shows the password: " << l;
      }
  }
}

// The incident system's host: read from the environment when the script runs, checked to be a
// host name with an optional port, and the start and board-frame addresses made from it.
TEST(ScriptText, TheHostComesOnlyFromTheEnvironment) {
  tRC rc;
  const std::string text =
      vqx::BuildAddIncidentDetailToTaskJS(Task("QHB", "", ""), true, "T:1", Settings(), rc).Text;
  EXPECT_NE(std::string::npos, text.find("const ORQIIMSHost=process.env.ORQIIMS_HOST||\"\";"));
  EXPECT_NE(std::string::npos, text.find("await page.goto(ORQIIMSStart,"));
  EXPECT_NE(std::string::npos, text.find("if (frame.url()===ORQIIMSBoard)"));
  EXPECT_EQ(std::string::npos, text.find("example")) << "no host is written into the script";

  // The check, run by Node on a table of values.
  std::string pattern;
  // The line "if (!/" is followed by ".test(ORQIIMSHost)". Skipping the five characters "if (!"
  // leaves the regex literal, starting at its slash, flags included, ready to paste into a Node
  // program.
  for (const std::string &l : ScriptLines(text))
    if (const size_t at = l.find("if (!/"), end = l.find(".test(ORQIIMSHost)");
        at != std::string::npos && end != std::string::npos)
      pattern = l.substr(at + 5, end - at - 5);
  ASSERT_FALSE(pattern.empty());
  // Accepted are host names or IPv4 addresses with an optional port. Rejected are a scheme, path,
  // query, fragment, user part, empty or six-digit port, whitespace, quotes, a leading hyphen, an
  // empty label, a trailing dot, a bracketed address and a 64-character label.
  const struct {
    std::string Host;
    bool Taken;
  } cases[] = {
      {"iims.example.org", true},
      {"iims.example.org:8443", true},
      {"127.0.0.1:4431", true},
      {"IIMS-2.Example.org", true},
      {"localhost", true},
      {"", false},
      {"https://iims.example.org", false},
      {"iims.example.org/", false},
      {"iims.example.org/board", false},
      {"iims.example.org:", false},
      {"iims.example.org:123456", false},
      {"crew:pw@iims.example.org", false},
      {"iims.example.org?x=1", false},
      {"iims.example.org#x", false},
      {"iims example.org", false},
      {" iims.example.org", false},
      {"iims.example.org\n", false},
      {"iims.example.org\"", false},
      {"iims.example.org'", false},
      {"-iims.example.org", false},
      {"iims..example.org", false},
      {"iims.example.org.", false},
      {"[::1]:443", false},
      {std::string(64, 'a') + ".org", false},
  };
  // Each host goes in through JSString, so newlines and quotes reach Node as data. Node prints 1
  // or 0 per host, in order, and want holds the expected digits.
  std::string program = "const re=" + pattern + ";for (const h of [";
  std::string want;
  for (const auto &c : cases) {
    program += vqx::JSString(c.Host) + ",";
    want += c.Taken ? "1" : "0";
  }
  program += "]) process.stdout.write(re.test(h)?\"1\":\"0\");";
  platform::tChildOptions o;
  o.DeadlineMs = 30000;
  const platform::tChildResult r = platform::RunChild({"node", "-e", program}, o);
  ASSERT_EQ(0, r.ExitCode) << r.Output;
  EXPECT_EQ(want, r.Output);
  // A per-case check names the host that differs; the loop stops at the output's length so that a
  // short output is not read past its end.
  for (size_t i = 0; i < std::size(cases) && i < r.Output.size(); ++i)
    EXPECT_EQ(cases[i].Taken, r.Output[i] == '1') << cases[i].Host;
}

struct tCrewCase {
  const char *name;
  std::string unit, attached, crew;
  std::vector<int32_t> memberIDs;  // loaded members, in list order
  // The result code after the call, starting from a tRC whose code is 0.
  int32_t code;                    // RC.AsInt, caller's value 0
  std::vector<std::string> selection;
};

// Id 0 maps to an empty member record, used by the case showing that empty members never match an
// id in the crew text.
TEST(CrewScripts, CrewCodesAndSelection) {
  const std::map<int32_t, tMemberRec> known = {{2, Member(2, "Bee", "Bob")},   {12, Member(12, "Cat", "Cal")},
                                               {34, Member(34, "Dow", "Dan")}, {120, Member(120, "Eve", "Eli")},
                                               {0, tMemberRec{}}};
  // Code 25 comes from an empty crew list or a single id without a trailing comma. 26 comes from
  // another unit without QHB attached, yet the script is built all the same. iCrewID is the
  // member's index in the loaded list, and selections run last-listed first. For "12,34," with
  // members {2,12,34,120}: iCrew 0 picks index 2 (34), iCrew 1 index 1 (12). "12" must not match
  // 120, and selections never outnumber the ids listed.
  const tCrewCase cases[] = {
      {"no crew", "QHB", "", "", {2, 12, 34, 120}, 25, {}},
      {"two ids, trailing comma", "QHB", "", "12,34,", {2, 12, 34, 120}, 0,
       {"if (iCrew==0) {iCrewID=2} //Dow, Dan (34)", "if (iCrew==1) {iCrewID=1} //Cat, Cal (12)"}},
      {"ids are whole", "QHB", "", "12", {2, 120}, 25, {}},
      {"one id without a comma flags 25 but is still added", "QHB", "", "12", {2, 12}, 25,
       {"if (iCrew==0) {iCrewID=1} //Cat, Cal (12)"}},
      {"ids of no loaded member are skipped", "QHB", "", "99,34,", {2, 12, 34}, 0,
       {"if (iCrew==0) {iCrewID=2} //Dow, Dan (34)"}},
      {"no room beyond the ids listed", "QHB", "", "12,,12,", {12, 12, 12}, 0,
       {"if (iCrew==0) {iCrewID=2} //Cat, Cal (12)", "if (iCrew==1) {iCrewID=1} //Cat, Cal (12)"}},
      {"empty members never match", "QHB", "", "0,", {12, 0}, 0, {}},
      {"another unit with QHB attached", "ABC", "XYZ,QHB.", "34,", {34}, 0,
       {"if (iCrew==0) {iCrewID=0} //Dow, Dan (34)"}},
      {"another unit without QHB", "ABC", "XYZ.", "34,", {34}, 26,
       {"if (iCrew==0) {iCrewID=0} //Dow, Dan (34)"}},
      {"no members loaded", "QHB", "", "12,", {}, 0, {}},
  };
  for (const tCrewCase &c : cases) {
    SCOPED_TRACE(c.name);
    ArrayOfMembers members;
    for (int32_t id : c.memberIDs) members.push_back(known.at(id));
    tRC rc;
    const vqx::tCrewScripts s =
        vqx::BuildAddCrewToTaskJS(Task(c.unit, c.attached, c.crew), members, false, "T:1", true, Settings(), rc);
    ASSERT_TRUE(s.Built);
    // Count is the number of selections, and AsStr is the script's file name whatever the code.
    EXPECT_EQ(c.code, rc.AsInt);
    EXPECT_EQ(static_cast<int32_t>(c.selection.size()), rc.Count);
    EXPECT_EQ("TASK-20261212-S0042-ADDCREW.JS", rc.AsStr);
    EXPECT_EQ(c.selection, SelectionLines(s.AddCrewText));
    // The crew loop must run exactly as many times as there are selection lines, zero included.
    EXPECT_NE(std::string::npos,
              s.AddCrewText.find("for (let iCrew=0;iCrew<" + std::to_string(c.selection.size()) + ";iCrew++)"));
    EXPECT_EQ("", NodeCheck(s.AddCrewText));
    EXPECT_EQ("", NodeCheck(s.EditHeadText));
  }
}

// The false before Settings() means there is no database: nothing is built, and each field of rc
// keeps the value the caller gave it.
TEST(CrewScripts, NothingWithoutADatabase) {
  tRC rc{7, "kept", 3, 1};
  const vqx::tCrewScripts s =
      vqx::BuildAddCrewToTaskJS(Task("QHB", "", "12,"), {Member(12, "Cat", "Cal")}, false, "T:1", false, Settings(), rc);
  EXPECT_FALSE(s.Built);
  EXPECT_EQ(7, rc.AsInt);
  EXPECT_EQ("kept", rc.AsStr);
  EXPECT_EQ(3, rc.Count);
}

// The headless flag reaches only the add-crew script; edit-head is always written with
// headless:false, under its own name, and without the crew steps.
TEST(CrewScripts, HeadlessFlagAndTheEditHeadScriptNamingItself) {
  for (bool headless : {true, false}) {
    tRC rc;
    const vqx::tCrewScripts s = vqx::BuildAddCrewToTaskJS(Task("QHB", "", "12,"), {Member(12, "Cat", "Cal")},
                                                          headless, "T:1", true, Settings(), rc);
    EXPECT_EQ(1u, Occurrences(s.AddCrewText, headless ? "headless:true," : "headless:false,"));
    EXPECT_EQ(1u, Occurrences(s.AddCrewText, "headless:"));
    EXPECT_EQ(1u, Occurrences(s.EditHeadText, "headless:false,"));
    EXPECT_EQ(1u, Occurrences(s.EditHeadText, "headless:"));

    EXPECT_EQ("TASK-20261212-S0042-EDIT-HEAD.JS", s.EditHeadFileName);
    EXPECT_NE(std::string::npos, s.EditHeadText.find("const thisFileName=\"TASK-20261212-S0042-EDIT-HEAD.JS\";"));
    EXPECT_NE(std::string::npos, s.EditHeadText.find("  Run this script:- NODE.EXE TASK-20261212-S0042-EDIT-HEAD.JS\r\n"));
    EXPECT_EQ(std::string::npos, s.EditHeadText.find("ADDCREW"));
    EXPECT_EQ(std::string::npos, s.EditHeadText.find(":108 - Provide assitance"));
    EXPECT_NE(std::string::npos, s.AddCrewText.find("const thisFileName=\"TASK-20261212-S0042-ADDCREW.JS\";"));
    // The board call carries the sequence number; only the crew script notes the incident.
    EXPECT_NE(std::string::npos, s.AddCrewText.find("      //12/12/26 - INC:S0042 4711\r\n"));
    EXPECT_NE(std::string::npos, s.AddCrewText.find("OpenRelatedView(\"128\",\"13\",\"4711\",\"\",targetOptions,"
                                                    "\"\",_viewparams,\"\",_filter);"));
  }
}

// Member names, and the caller text, carry code meant to break out of a comment. Every
// "process.exit" must lie inside a block comment the writer opened, or after "//" on its own line.
TEST(CrewScripts, MemberNamesStayInsideTheirComments) {
  const ArrayOfMembers members = {Member(5, "x\r\nprocess.exit(7)//", "Ann"), Member(6, "Evil*/process.exit(8);/*", "Bob"),
                                  Member(7, "Lee\xE2\x80\xA8process.exit(9)", "Cy")};
  tRC rc;
  vqx::tScriptSettings s = Settings();
  const vqx::tCrewScripts c = vqx::BuildAddCrewToTaskJS(Task("QHB", "", "5,6,7,"), members, false,
                                                        "Caller*/process.exit(6)\r\n", true, s, rc);
  EXPECT_EQ(3, rc.Count);
  for (const std::string *text : {&c.AddCrewText, &c.EditHeadText}) {
    EXPECT_EQ("", NodeCheck(*text));
    bool inBlock = false;  // inside a block comment the writer opened
    for (const std::string &l : ScriptLines(*text)) {
      const std::string trimmed = Trim(l);
      if (trimmed == "/*") inBlock = true;
      if (trimmed == "*/") inBlock = false;
      const size_t exitAt = l.find("process.exit");
      if (exitAt == std::string::npos) continue;
      const size_t comment = l.find("//");
      EXPECT_TRUE(inBlock || (comment != std::string::npos && comment < exitAt)) << l;
    }
  }
  // Block comments end only where the writer ends them: the header and the member list.
  EXPECT_EQ(2u, Occurrences(c.AddCrewText, "*/"));
  EXPECT_EQ(1u, Occurrences(c.EditHeadText, "*/"));
}

// A script is built when the unit is QHB or QHB is among the attached units; otherwise it is not
// built and the code is 26. AsStr carries the file name in both cases.
TEST(IncidentDetailScript, OnlyForTheHomeUnit) {
  const struct {
    std::string unit, attached;
    bool built;
    int32_t code;
  } cases[] = {
      {"QHB", "", true, 0}, {"QHB", "XYZ.", true, 0}, {"ABC", "XYZ,QHB.", true, 0}, {"ABC", "XYZ.", false, 26},
      {"ABC", "", false, 26},
  };
  for (const auto &c : cases) {
    for (bool headless : {true, false}) {
      tRC rc;
      const vqx::tIncidentDetailScript s =
          vqx::BuildAddIncidentDetailToTaskJS(Task(c.unit, c.attached, ""), headless, "T:1", Settings(), rc);
      EXPECT_EQ(c.built, s.Built) << c.unit << c.attached;
      EXPECT_EQ(c.code, rc.AsInt);
      EXPECT_EQ("TASK-20261212-S0042-ADDINCIDENTDETAIL.JS", rc.AsStr);
      if (!s.Built) continue;
      EXPECT_EQ(1u, Occurrences(s.Text, headless ? "headless:true," : "headless:false,"));
      EXPECT_NE(std::string::npos, s.Text.find("  Function:Generate_ORQLib.Generate_AddIncidentDetailToTaskJS\r\n"));
      EXPECT_EQ(std::string::npos, s.Text.find(" - INC:S")) << "no crew note";
      EXPECT_EQ("", NodeCheck(s.Text));
    }
  }
}

// The stop time is the completed time if set, else the time departed from the scene, else the
// page's time; -1 and 0.5 both count as unset here. The script waits 150 ms, then presses one key
// per character at 14 spaces of indentation, before a closing brace at 12.
TEST(IncidentDetailScript, TypesTheStopTimeKeyByKey) {
  const TDateTime unset = -1.0;
  const struct {
    TDateTime completed, departed;
    std::string typed;
  } cases[] = {
      {EncodeDateTime(2026, 12, 12, 10, 45), EncodeDateTime(2026, 12, 12, 10, 30), "12/12/2026 10:45"},
      {unset, EncodeDateTime(2026, 12, 13, 0, 5), "13/12/2026 00:05"},
      {0.5, EncodeDateTime(2026, 12, 13, 0, 5), "13/12/2026 00:05"},
      {unset, unset, "12/12/2026 09:30"},  // the page's time
  };
  for (const auto &c : cases) {
    tTaskRec t = Task("QHB", "", "");
    t.Report.CompletedDateTime = c.completed;
    t.Report.DepartedFromSceneDateTime = c.departed;
    EXPECT_EQ(c.typed, vqx::IncidentStopDateTimeText(t));
    tRC rc;
    const std::string text = vqx::BuildAddIncidentDetailToTaskJS(t, false, "T:1", Settings(), rc).Text;
    std::string presses;
    for (char ch : c.typed)
      presses += std::string(14, ' ') + "await page.keyboard.press(" + vqx::JSString(std::string(1, ch)) + ");\r\n";
    EXPECT_NE(std::string::npos, text.find("await new Promise(r=>setTimeout(r,150));\r\n" + presses +
                                           std::string(12, ' ') + "}"))
        << c.typed;
  }
}

// The writers, with members from a real task database.
class ScriptFiles : public dbtest::TaskDBTest {
protected:
  // Three active QHB members, one inactive QHB member and one ABC member. The first names sort
  // opposite to the last names, so the written order shows which column was used.
  void SetUp() override {
    TaskDBTest::SetUp();
    raw_ = std::make_unique<dbtest::RawDB>(path_);
    // First names sort the other way round, so the order shows which column it came from.
    AddMember(12, "QHB", "T", "Zoe", "Cat");
    AddMember(34, "QHB", "T", "Amy", "Dow");
    AddMember(2, "QHB", "T", "Max", "Bee");
    AddMember(35, "QHB", "F", "Old", "Ash");   // not active
    AddMember(36, "ABC", "T", "Other", "Ark"); // another unit
  }
  void AddMember(int id, const char *unit, const char *active, const char *name, const char *last) {
    raw_->Exec("INSERT INTO Members (ID, ORQUnit, ActiveMember, Name, Lastname, EncryptedPassword) "
               "VALUES (?, ?, ?, ?, ?, 'c2VjcmV0')",
               {fb::Value::Integer(id), fb::Value::Text(unit), fb::Value::Text(active), fb::Value::Text(name),
                fb::Value::Text(last)});
  }
  static std::string File(const std::string &name) { return testsupport::ProgramFolder() + name; }
  std::unique_ptr<dbtest::RawDB> raw_;
};

// Ids 36 (another unit) and 35 (not active) drop out, so only 12 and 34 are chosen and Count is 2.
// By last name the list is 2, 12, 34, so 34 is index 2 and 12 is index 1.
TEST_F(ScriptFiles, CrewScriptsAreWrittenWithTheUnitsActiveMembers) {
  tRC rc;
  vqx::Generate_AddCrewToTaskJS(Task("QHB", "", "12,34,36,35,"), false, "Test:1", rc);
  EXPECT_EQ(0, rc.AsInt);
  EXPECT_EQ(2, rc.Count);
  EXPECT_EQ("TASK-20261212-S0042-ADDCREW.JS", rc.AsStr);
  const std::string add = testsupport::ReadFile(File("TASK-20261212-S0042-ADDCREW.JS"));
  const std::string edit = testsupport::ReadFile(File("TASK-20261212-S0042-EDIT-HEAD.JS"));
  // Ordered by last name: Bee, Cat, Dow.
  EXPECT_EQ((std::vector<std::string>{"if (iCrew==0) {iCrewID=2} //Dow, Amy (34)",
                                      "if (iCrew==1) {iCrewID=1} //Cat, Zoe (12)"}),
            SelectionLines(add));
  EXPECT_NE(std::string::npos, add.find("{iCrewID=1} //Bee, Max (2)\r\n"));
  EXPECT_NE(std::string::npos, edit.find("const thisFileName=\"TASK-20261212-S0042-EDIT-HEAD.JS\";"));
  EXPECT_NE(std::string::npos, add.find("  Calling Function:Test:1\r\n"));
  EXPECT_TRUE(ExceptionReports().empty());
}

TEST_F(ScriptFiles, NoDatabasePathNoFiles) {
  // With no database path, nothing is written and rc keeps all its given values.
  gORQSettings.Update([](tORQSettings &s) { s.DBPath.clear(); });
  tRC rc{5, "kept", 9, 0};
  vqx::Generate_AddCrewToTaskJS(Task("QHB", "", "12,"), false, "Test:1", rc);
  EXPECT_EQ(5, rc.AsInt);
  EXPECT_EQ("kept", rc.AsStr);
  EXPECT_EQ(9, rc.Count);
  EXPECT_TRUE(platform::ListByPattern(testsupport::ProgramFolder(), "TASK-*").empty());
}

TEST_F(ScriptFiles, IncidentDetailOnlyForTheHomeUnit) {
  tRC mine, other;
  vqx::Generate_AddIncidentDetailToTaskJS(Task("QHB", "", ""), false, "Test:1", mine);
  EXPECT_EQ(0, mine.AsInt);
  EXPECT_EQ("TASK-20261212-S0042-ADDINCIDENTDETAIL.JS", mine.AsStr);
  EXPECT_TRUE(platform::PathExists(File(mine.AsStr)));
  // Both calls write the same file name, so the first file is removed before the second call is
  // checked for writing nothing.
  ASSERT_TRUE(platform::DeleteFileCI(File(mine.AsStr)));

  vqx::Generate_AddIncidentDetailToTaskJS(Task("ABC", "XYZ.", ""), false, "Test:1", other);
  EXPECT_EQ(26, other.AsInt);
  EXPECT_EQ("TASK-20261212-S0042-ADDINCIDENTDETAIL.JS", other.AsStr);
  EXPECT_FALSE(platform::PathExists(File(other.AsStr)));
}

TEST_F(ScriptFiles, AScriptThatCannotBeSavedIsReportedNotNamed) {
  // A folder where the script should go: the rename over it fails.
  testsupport::MakeFolder("TASK-20261212-S0042-ADDCREW.JS");
  testsupport::MakeFolder("TASK-20261212-S0042-ADDINCIDENTDETAIL.JS");
  tRC crew, detail;
  vqx::Generate_AddCrewToTaskJS(Task("QHB", "", "12,"), false, "Test:1", crew);
  clock_->AdvanceMs(1000);  // a report of its own for each
  vqx::Generate_AddIncidentDetailToTaskJS(Task("QHB", "", ""), false, "Test:2", detail);
  EXPECT_EQ("", crew.AsStr);
  EXPECT_EQ("", detail.AsStr);
  // Each failed save leaves AsStr empty and gives one exception report; the clock step keeps the
  // two reports apart.
  EXPECT_EQ(2u, ExceptionReports().size());
  EXPECT_NE(std::string::npos, AllReports().find("ORQLib.Generate_AddCrewToTaskJS"));
  EXPECT_NE(std::string::npos, AllReports().find("Generate_ORQLib.Generate_AddIncidentDetailToTaskJS"));
}

}  // namespace
