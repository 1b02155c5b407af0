// Builders of the browser-automation scripts: pure text from a task, its members and the
// settings. Every value that comes from outside the program reaches the script either through
// JSString (inside quotes) or JSCommentText (inside a comment), so no page or database text can
// become code.
#include "pdftool/scripts.h"

#include "common/helpers.h"
#include "platform/fs.h"
#include "taskdb/timetexts.h"
#include "tasklib/taskfilename.h"

namespace vqx {

// Unit code that IsHomeUnitTask looks for, either as the task page's own unit or anywhere inside
// the report's attached-units text.
const char *const gkScriptHomeUnit = "QHB";

namespace {

// The script's own texts, each in one place.
namespace JS {
constexpr const char *kReferURL = "https://www.npmjs.com/package/puppeteer-core";
constexpr const char *kUnknownBrowser = "Unknown (Windows XP?)";
constexpr const char *kUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_3) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/83.0.4103.97 Safari/537.36";
constexpr const char *kBoardPath =
    "/eoc7/boards/board.aspx?tableid=8&viewid=67&uvid=1.312&inputviewid=0";
constexpr const char *kNoCredentials =
    "ORQIIMS_USER and ORQIIMS_PASSWORD must both be set in the environment to log in. Stopped.";
constexpr const char *kNoHost =
    "ORQIIMS_HOST must be set in the environment to the incident system's host name, with an "
    "optional :port (no scheme, no path). Stopped.";
// A host name (letters, digits and hyphens in dot-separated labels, an IPv4 address among them)
// and an optional port: nothing that could add a scheme, a path, a query or a login to the
// addresses the script opens.
constexpr const char *kHostPattern =
    "/^[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?(\\.[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*"
    "(:[0-9]{1,5})?$/";
// Shown in the step 9 log lines in place of the password, so the password never appears in the
// console or syslog output.
constexpr const char *kPasswordShown = "{orqpassword}";
constexpr const char *kCrewFunction = "ORQLib.Generate_AddCrewToTaskJS";
constexpr const char *kDetailFunction = "Generate_ORQLib.Generate_AddIncidentDetailToTaskJS";
constexpr const char *kEditHeadExt = "-Edit-Head.JS";
constexpr const char *kAddCrewExt = "-AddCrew.JS";
constexpr const char *kDetailExt = "-AddIncidentDetail.JS";
constexpr int32_t kEventID = 71037;
}  // namespace JS

// The browsers tried, in order.
const char *const kBrowserPaths[] = {
    "/usr/bin/chromium",
    "/usr/bin/google-chrome",
    "/usr/bin/microsoft-edge",
    "C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe",
    "C:\\Program Files (x86)\\Microsoft\\Edge Dev\\Application\\msedge.exe",
    "C:\\Program Files (x86)\\Google\\Chrome\\Application\\chrome.exe",
};

// Script text with CR LF line ends and two blanks of indentation per open block.
class tJSText {
public:
  // iDepth lets a piece of script start inside blocks that another piece opened, as BoardOpening
  // and the report steps do when they start at kHeadDepth or kBoardDepth.
  explicit tJSText(int iDepth = 0) : iDepth_(iDepth) {}
  // An empty line gets no indentation, so blank lines carry no trailing spaces.
  void Line(const std::string &s) {
    if (!s.empty()) sText_.append(static_cast<size_t>(iDepth_) * 2, ' ');
    sText_ += s;
    sText_ += "\r\n";
  }
  void Open() {
    Line("{");
    ++iDepth_;
  }
  // The depth drops before the brace is written, so "}" lines up with the line that opened the
  // block; sAfter adds text such as ");" or ")();" to close an expression as well.
  void Close(const std::string &sAfter = "") {
    --iDepth_;
    Line("}" + sAfter);
  }
  void Raw(const std::string &s) { sText_ += s; }
  int Depth() const { return iDepth_; }
  const std::string &Text() const { return sText_; }

private:
  std::string sText_;
  int iDepth_;
};

std::string Num(int64_t i) { return IntToStr(i); }

// thisFileName + ":<step> - <text>" as a script expression.
std::string StepExpr(const std::string &sStep, const std::string &sText) {
  // sText is quoted by JSString, so only thisFileName stays code. For example, step 6 with "Goto "
  // gives thisFileName+":6 - Goto ".
  return "thisFileName+" + JSString(":" + sStep + " - " + sText);
}

void Sleep(tJSText &L, int iMs) { L.Line("await new Promise(r=>setTimeout(r," + Num(iMs) + "));"); }
void Press(tJSText &L, const std::string &sKey) {
  L.Line("await page.keyboard.press(" + JSString(sKey) + ");");
}
void Console(tJSText &L, const std::string &sExpr) { L.Line("console.log(" + sExpr + ");"); }
// sExpr is written as code, not quoted, so callers must build it only from JSString results and
// script names; 514 is the standard syslog UDP port.
void Syslog(tJSText &L, const std::string &sPri, const std::string &sExpr) {
  L.Line("UDPclient.send(\"<" + sPri + ">\"+" + sExpr + ",514,syslogSrvr);");
}

// The console line of a step and its syslog copy when kDebug is on; sExtra is a script
// expression added to both.
void StepLog(tJSText &L, int iStep, const std::string &sConsole, const std::string &sSyslog,
             const std::string &sExtra = "") {
  // sExtra is added after the quoted text on both lines. For example, "+frame.url()" makes step
  // 103 log the address of each frame it visits.
  Console(L, StepExpr(Num(iStep), sConsole) + sExtra);
  L.Line("if (kDebug) UDPclient.send(\"<7>\"+" + StepExpr(Num(iStep), sSyslog) + sExtra +
         ",514,syslogSrvr);");
}
void StepLog(tJSText &L, int iStep, const std::string &sText) { StepLog(L, iStep, sText, sText); }

// The catch of a guarded step: priority sPri to syslog, the message to the console; a fatal
// step also stops the steps after it.
void StepCatch(tJSText &L, int iStep, bool bFatal, const std::string &sPri = "1",
               const std::string &sSuffix = "") {
  L.Line("catch(err)");
  L.Open();
  if (bFatal) L.Line("bContinue=false;");
  // The suffix is quoted once and added to both messages. Step 11 uses it to add " (ORQIIMS is
  // down?)" to its error text.
  const std::string suffix = sSuffix.empty() ? "" : "+" + JSString(sSuffix);
  Syslog(L, sPri, "thisFileName+" + JSString(":" + Num(iStep) + " - version=") +
                      "+version+\" err.message=\"+err.message" + suffix);
  Console(L, StepExpr(Num(iStep), "") + "+err.message" + suffix);
  L.Close();
}

// A click that first waits (at most iMs) for its element.
void WaitAndClick(tJSText &L, const std::string &sTarget, const std::string &sSelector, int iMs) {
  // The wait and the click use the same quoted selector, so the click targets the element the wait
  // found.
  L.Line("await " + sTarget + ".waitForSelector(" + JSString(sSelector) + ",{timeout:" + Num(iMs) +
         "});");
  L.Line("await " + sTarget + ".click(" + JSString(sSelector) + ");");
}

// A step that runs only while bContinue: its log lines, then its action inside a guard.
template <class F>
void GuardedStep(tJSText &L, int iStep, const std::string &sConsole, const std::string &sSyslog,
                 bool bFatal, F action, const std::string &sPri = "1",
                 const std::string &sErrSuffix = "", const std::string &sExtra = "") {
  // Each guarded step checks bContinue first, so once a fatal catch clears it, every later step is
  // skipped but still written.
  L.Line("if (bContinue)");
  L.Open();
  StepLog(L, iStep, sConsole, sSyslog, sExtra);
  L.Line("try");
  L.Open();
  // The action writes into the same L at the try block's depth, so its lines are indented inside
  // the try.
  action();
  L.Close();
  StepCatch(L, iStep, bFatal, sPri, sErrSuffix);
  L.Close();
}

// A step that runs only while bContinue and lets an error fall to the outer catch.
template <class F>
void PlainStep(tJSText &L, int iStep, const std::string &sConsole, const std::string &sSyslog,
               F action, const std::string &sExtra = "") {
  // Without an inner try, an error here leaves the whole chain and lands in the outer catch that
  // Closing writes (step 910).
  L.Line("if (bContinue)");
  L.Open();
  StepLog(L, iStep, sConsole, sSyslog, sExtra);
  action();
  L.Close();
}

bool IsContinuationByte(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of a valid UTF-8 sequence at s[i] (1 to 4), or 0 when the bytes there are not one.
size_t Utf8Length(const std::string &s, size_t i) {
  // The lead byte sets the length: C2 to DF for 2 bytes, E0 to EF for 3, F0 to F4 for 4. C0, C1,
  // F5 and up and lone continuation bytes give 0.
  const unsigned char c = static_cast<unsigned char>(s[i]);
  size_t n = 0;
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  else if (c >= 0xE0 && c <= 0xEF) n = 3;
  else if (c >= 0xF0 && c <= 0xF4) n = 4;
  else return 0;
  // A sequence cut off by the end of the text gives 0, so JSString writes its bytes as hex
  // escapes.
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k)
    if (!IsContinuationByte(static_cast<unsigned char>(s[i + k]))) return 0;
  // This is reached only with n of at least 2 and i+n within the text, so s[i+1] exists. For
  // example, C3 A9 passes as 2 bytes, while E0 80 80 is refused as overlong.
  const unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
  if (c == 0xE0 && c1 < 0xA0) return 0;  // overlong
  if (c == 0xED && c1 > 0x9F) return 0;  // surrogates
  if (c == 0xF0 && c1 < 0x90) return 0;  // overlong
  if (c == 0xF4 && c1 > 0x8F) return 0;  // beyond U+10FFFF
  return n;
}

// True for the two line terminators a script reads inside a line: U+2028 and U+2029.
bool IsUnicodeLineEnd(const std::string &s, size_t i) {
  // U+2028 is E2 80 A8 and U+2029 is E2 80 A9. The test needs all three bytes inside the text.
  return i + 2 < s.size() && static_cast<unsigned char>(s[i]) == 0xE2 &&
         static_cast<unsigned char>(s[i + 1]) == 0x80 &&
         (static_cast<unsigned char>(s[i + 2]) == 0xA8 ||
          static_cast<unsigned char>(s[i + 2]) == 0xA9);
}

std::string ReplaceFirstCI(const std::string &s, const std::string &sOld, const std::string &sNew) {
  // Replaces only the first match, ignoring case. The builders use it to switch the one
  // "headless:true," of the header.
  return StringReplace(s, sOld, sNew, false, true);
}

// The crew ids of a cleaned crew list, as written (decimal texts).
std::vector<std::string> CrewIDTexts(const std::string &sCleaned) {
  // Splits on both ',' and '.', trims each piece and drops empty ones. For example, "12, 34.56,,"
  // gives "12", "34" and "56".
  std::vector<std::string> ids;
  std::string cur;
  auto flush = [&] {
    std::string t = Trim(cur);
    if (!t.empty()) ids.push_back(t);
    cur.clear();
  };
  for (char c : sCleaned) {
    if (c == ',' || c == '.') flush();
    else cur += c;
  }
  flush();
  return ids;
}

bool IsHomeUnitTask(const tTaskRec &Task) {
  // Pos is tested for > 0 and counts as not found at 0. This is a substring test, so the code
  // found anywhere in AttachedORQUnits makes a home-unit task.
  return Task.GRNPage.ORQUnit == gkScriptHomeUnit ||
         Pos(gkScriptHomeUnit, Task.Report.AttachedORQUnits) > 0;
}

// Script lines 1 to 16: the header comment and the names the head relies on.
std::string Preamble(const std::string &sFileName, const std::string &sFunction,
                     const std::string &sCallingFunction, const tScriptSettings &S) {
  tJSText L;
  L.Line("/*");
  L.Line("  Created at " +
         JSCommentText(FormatDateTime("dd/mm/yyyy hh:nn:ss", S.Now) + " by " + S.SelfName + " v" +
                       S.Version));
  L.Line("  Event:0");
  L.Line("  Function:" + std::string(sFunction));
  L.Line("  Calling Function:" + JSCommentText(sCallingFunction));
  L.Line("  gGlobalSettings.SelfName=" + JSCommentText(S.SelfName));
  L.Line("  Run this script:- NODE.EXE " + JSCommentText(sFileName));
  L.Line("  Refer - " + std::string(JS::kReferURL));
  L.Line("*/");
  L.Line("const version=" + JSString(S.Version) + ";");
  L.Line("const puppeteer=require(\"puppeteer-core\");");
  L.Line("const thisFileName=" + JSString(sFileName) + ";");
  L.Line("const fs=require(\"fs\");");
  L.Line("const os=require(\"os\");");
  // Debug logging to syslog is on exactly when a syslog server is set; with none, only the plain
  // syslog calls send, to an empty server name.
  L.Line(std::string("const kDebug=") + (S.SyslogServer.empty() ? "false" : "true") + ";");
  L.Line("d=new Date();");
  L.Line("var udp=require(\"dgram\");");
  L.Line("var UDPclient=udp.createSocket(\"udp4\");");
  // A syslog server that cannot be reached must not end the script.
  L.Line("UDPclient.on(\"error\",()=>{});");
  // The server name is quoted, so a setting holding quotes or line ends cannot break the script.
  L.Line("var syslogSrvr=" + JSString(S.SyslogServer) + ";");
  L.Line("");
  return L.Text();
}

// Steps 100 to 107: open the daily incident board and the task's report in its "boardbody"
// frame. Ends inside five open blocks, the innermost the "boardbody" frame's.
std::string BoardOpening(const tTaskRec &Task, const std::string &sCrewComment, int iDepth,
                         const tScriptSettings &S) {
  // Expects iDepth to be kHeadDepth, inside the header's async function and its try, where
  // bContinue, page and ORQIIMSBoard are in scope.
  tJSText L(iDepth);
  L.Line("if (bContinue)");
  L.Open();
  StepLog(L, 100, "Press ArrowDown and Enter to Select 100. Daily Incident board.");
  Press(L, "ArrowDown");
  Press(L, "Enter");
  // Not awaited: the keys above start the navigation, and the catch drops a navigation that fails
  // or never comes.
  L.Line("page.waitForNavigation().catch(()=>{});");
  StepLog(L, 102, "page.mainFrame().childFrames().length=", "page.mainFrame().childFrames().length=",
          "+page.mainFrame().childFrames().length+\". Searching frame URLs...\"");
  L.Line("for (const frame of page.mainFrame().childFrames())");
  L.Open();
  StepLog(L, 103, "frame.url()=", "frame.url()=", "+frame.url()");
  // ORQIIMSBoard was made by the URL parser in the header, so it matches the frame address in the
  // form the browser reports it.
  L.Line("if (frame.url()===ORQIIMSBoard)");
  L.Open();
  StepLog(L, 104, "Got a HIT on the frame URL!!!...");
  L.Line("for (const frame2 of frame.childFrames())");
  L.Open();
  StepLog(L, 105, "frame2[_name]=", "frame2[_name]=", "+frame2.name()");
  L.Line("if (frame2.name()===\"boardbody\")");
  L.Open();
  StepLog(L, 106, "start evaluate broadbody frame");
  L.Line("await frame2.evaluate(()=>");
  L.Open();
  L.Line("const _viewparams=new BoardScript.ViewParameterCollection();");
  L.Line("const _filter={};");
  L.Line("const targetOptions={diaglogWidth:\"\",diaglogHeight:\"\",onDiagonalClose:\"\",refreshId:\"\"};");
  // The crew text becomes a line comment inside the evaluated function, passed through
  // JSCommentText so it cannot end the comment.
  if (!sCrewComment.empty()) L.Line("//" + JSCommentText(sCrewComment));
  // The sequence number is turned to decimal text and then quoted, because the call takes the
  // record id as a string.
  L.Line("parent.pageBoard.BoardMgr.OpenRelatedView(\"128\",\"13\"," +
         JSString(Num(Task.Report.ORQIIMSSeqNo)) +
         ",\"\",targetOptions,\"\",_viewparams,\"\",_filter);");
  // This closes the evaluated arrow function and the evaluate call. The depth falls back to the
  // "boardbody" block, where the report steps are then added.
  L.Close(");");
  Sleep(L, 2000);
  Console(L, StepExpr("107", "networkidle0"));
  // This is not awaited, so a failed wait only drops its rejection. The report steps that follow
  // rely on their own waits.
  L.Line("frame2.waitForNavigation({waitUntil:\"networkidle0\"}).catch(()=>{});");
  return L.Text();
}

// Steps 108 and 109, shared by the add-crew and incident-detail scripts: the situation found and
// the final-report box.
void ReportFormStart(tJSText &L) {
  // Writes at L's current depth and uses frame2, so it must follow BoardOpening at kBoardDepth.
  Console(L, "thisFileName+" + JSString(":108 - Provide assitance"));
  L.Line("await frame2.type(\"select[name='situationFound']\",\"Pro\");");
  Console(L, "thisFileName+" + JSString(":109 - wait finalReport"));
  L.Line("await frame2.waitForSelector(\"#finalReport\");");
  // Three Tabs and a space move focus past the final-report box and toggle the control reached
  // there; then pageClose is run inside the frame.
  for (int i = 0; i < 3; ++i) Press(L, "Tab");
  Press(L, " ");
  L.Line("await frame2.evaluate(()=>pageClose());");
}

void ConsoleText(tJSText &L, const std::string &sText) {
  Console(L, "thisFileName+" + JSString(sText));
}

// One Tab per entry, each after its console line and followed by an iDelay ms pause. The number of
// entries is the number of Tab presses.
void TabsWithLines(tJSText &L, const std::vector<std::string> &lines, int iDelay) {
  for (const std::string &s : lines) {
    ConsoleText(L, s);
    Press(L, "Tab");
    Sleep(L, iDelay);
  }
}

// Closes the open blocks down to the outer try, and ends the script (steps 110 to 999).
std::string Closing(int iDepth) {
  tJSText L(iDepth);
  while (L.Depth() > 2) L.Close();
  ConsoleText(L, ":110 - page.mainFrame().childFrames");
  Sleep(L, 5000);
  Console(L, "thisFileName+\":900 - bContinue=\"+bContinue");
  // This closes the outer try, so the catch below takes any error from a PlainStep or an unguarded
  // line, logs it as step 910, and still reaches step 999.
  L.Close();
  L.Line("catch(err)");
  L.Open();
  Console(L, "thisFileName+\":910 - \"+err.message");
  Syslog(L, "1", "thisFileName+\":910 - version=\"+version+\" err.message=\"+err.message");
  L.Close();
  Console(L, "thisFileName+\":999 - All done. version=\"+version");
  // The UDP socket is closed after the last log, so no syslog line is lost and the open socket
  // does not keep Node running.
  L.Line("UDPclient.close();");
  // This ends the async arrow function opened in the header and calls it at once, bringing the
  // depth back to 0.
  L.Close(")();");
  return L.Text();
}

// Depth of the board steps' innermost block: function (1) + try (2) + five blocks.
constexpr int kHeadDepth = 2;
// 7 is the depth at which BoardOpening ends, and the depth from which the report steps and Closing
// start.
constexpr int kBoardDepth = kHeadDepth + 5;

}  // namespace

// Output is a double-quoted literal; a byte string that is valid UTF-8 comes out as the same
// characters when the script reads it. For example, a"b gives "a\"b", and byte 01 gives "\x01".
std::string JSString(const std::string &sText) {
  static const char *const kHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(sText.size() + 2);
  out += '"';
  for (size_t i = 0; i < sText.size();) {
    const unsigned char c = static_cast<unsigned char>(sText[i]);
    auto hex = [&](unsigned char b) {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    };
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c < 0x20 || c == 0x7F) hex(c);
    else if (c < 0x80) out += static_cast<char>(c);
    else if (IsUnicodeLineEnd(sText, i)) {
      out += static_cast<unsigned char>(sText[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 3;
      continue;
    } else if (size_t n = Utf8Length(sText, i); n > 0) {
      out.append(sText, i, n);
      i += n;
      continue;
    } else {
      // For example, a lone E9 becomes \xE9, which the script reads as U+00E9.
      hex(c);  // a byte of another code page: its Latin-1 character
    }
    ++i;
  }
  out += '"';
  return out;
}

std::string JSCommentText(const std::string &sText) {
  // Line ends become blanks and the "/" of a "*/" a blank, in one pass: nothing is taken out, so no
  // two pieces can close up into a line end or a comment end that was not there.
  std::string s;
  s.reserve(sText.size());
  // Output length equals input length except that each U+2028 or U+2029 (3 bytes) becomes one
  // blank.
  for (size_t i = 0; i < sText.size(); ++i) {
    if (sText[i] == '\r' || sText[i] == '\n') {
      s += ' ';
    } else if (IsUnicodeLineEnd(sText, i)) {
      s += ' ';
      i += 2;
    } else if (sText[i] == '/' && !s.empty() && s.back() == '*') {
      s += ' ';
    } else {
      s += sText[i];
    }
  }
  return s;
}

std::string ChooseBrowserPath(const tFileExistsTest &Exists) {
  for (const char *path : kBrowserPaths)
    if (Exists && Exists(path)) return path;
  // With no browser found, this text still becomes executablePath, so the launch fails at step 2
  // and the script stops there.
  return JS::kUnknownBrowser;
}

// Reads the global settings at call time; Now is fixed here, so every script built from one
// settings value carries the same creation time.
tScriptSettings DefaultScriptSettings() {
  tScriptSettings S;
  S.Now = Now();
  S.SelfName = gGlobalSettings.SelfName;
  S.Version = gGlobalSettings.Version;
  S.SyslogServer = gGlobalSettings.Log.SyslogServer;
  S.BrowserExists = [](const std::string &sPath) {
    // Only absolute paths of this machine can name a browser; the Windows ones never exist here.
    return !sPath.empty() && sPath[0] == '/' && platform::PathExists(sPath) &&
           !platform::IsDirectory(sPath);
  };
  return S;
}

// Writes the login part of a script: it reads the user, password and host from the environment
// when the script runs, so none of them is written into the file. The step chain starts here, and
// Closing must end it.
std::string ORQIIMSHeaderJS(int32_t EventID, bool Headless, const tScriptSettings &S) {
  tRoutine R("ORQLib.ORQIIMSHeaderJS", true);
  R.Log.ID = 71276;
  std::string result;
  // Only the last step assigns result, so any exception while building returns an empty text.
  try {
    R.Step(100);
    const std::string browser = ChooseBrowserPath(S.BrowserExists);
    const std::string ev = Num(EventID);

    R.Step(200);
    tJSText L;
    L.Line("const ORQUserID=process.env.ORQIIMS_USER||\"\";");
    L.Line("const ORQPassword=process.env.ORQIIMS_PASSWORD||\"\";");
    L.Line("const ORQIIMSHost=process.env.ORQIIMS_HOST||\"\";");
    L.Line("let ORQIIMSStart=\"\",ORQIIMSBoard=\"\";");
    L.Line("");
    Console(L, "thisFileName+\":0 launch() Version=\"+version+\" kDebug=\"+kDebug+\" syslogSrvr=\"+"
               "syslogSrvr+\" Ev=" + ev + "\"");
    Syslog(L, "4", "thisFileName+\":0 - Version=\"+version+\" kDebug=\"+kDebug+\" syslogSrvr=\"+"
                   "syslogSrvr+\" launch() Ev=" + ev + "\"");

    R.Step(300);
    L.Line("(async()=>");
    L.Open();
    L.Line("try");
    L.Open();
    // Set without a declaration; every guarded and plain step reads it, and fatal catches clear
    // it.
    L.Line("bContinue=true;");

    // 1 and 2: launch the browser and raise its priority; a launch failure counts as step 2.
    StepLog(L, 1, "Opening browser...");
    // The launch and the priority change share step 2's catch, so a failed launch is fatal and
    // clears bContinue.
    L.Line("try");
    L.Open();
    L.Line("browser=await puppeteer.launch({");
    L.Line("  executablePath:" + JSString(browser) + ",");
    L.Line("  defaultViewport:null,");
    L.Line("  headless:" + BooleanTStr(Headless, "true", "false") + ",");
    L.Line("  slowMo:10,");
    L.Line("  timeout:60000,");
    L.Line("  args:[\"--proxy-server=direct://\",\"--proxy-server-bypasslist=*\"]");
    L.Line("});");
    L.Line("if (kDebug) console.log(" + StepExpr("2", "browser.process().pid=") + "+browser.process().pid);");
    L.Line("if (kDebug) UDPclient.send(\"<7>\"+" + StepExpr("2", "browser.process().pid=") +
           "+browser.process().pid,514,syslogSrvr);");
    L.Line("try");
    L.Open();
    // -20 is the highest priority os.setPriority accepts; the catch below only reports a refusal,
    // at syslog priority 5.
    L.Line("os.setPriority(browser.process().pid,-20);");
    L.Close();
    // Without the right to raise it the browser runs at its normal priority.
    L.Line("catch(err)");
    L.Open();
    Console(L, StepExpr("2", "browser priority not raised: ") + "+err.message");
    L.Line("if (kDebug) UDPclient.send(\"<5>\"+" + StepExpr("2", "browser priority not raised: ") +
           "+err.message,514,syslogSrvr);");
    L.Close();
    L.Close();
    StepCatch(L, 2, true);

    R.Step(400);
    StepLog(L, 3, "Browser.newPage", "page=await browser.newPage");
    L.Line("page=await browser.newPage();");
    L.Line("page.setDefaultNavigationTimeout(0);");
    StepLog(L, 4, "setUserAgent");
    L.Line("await page.setUserAgent({userAgent:" + JSString(JS::kUserAgent) + "});");
    StepLog(L, 5, "page.setViewport");
    L.Line("await page.setViewport({width:1366,height:768});");

    R.Step(500);
    // The incident system's host comes from the environment; without a valid one the script stops
    // here. Its two addresses are made by the URL parser, so the board frame's address compares
    // as the browser writes it (lower case, no default port).
    L.Line("if (bContinue)");
    L.Open();
    L.Line("try");
    L.Open();
    // An empty or malformed host throws an empty Error only to reach the catch, which stops the
    // script with kNoHost.
    L.Line("if (!" + std::string(JS::kHostPattern) + ".test(ORQIIMSHost)) throw new Error(\"\");");
    L.Line("ORQIIMSStart=new URL(\"https://\"+ORQIIMSHost).href;");
    // The board path is resolved against the start address, keeping its host and port.
    L.Line("ORQIIMSBoard=new URL(" + JSString(JS::kBoardPath) + ",ORQIIMSStart).href;");
    L.Close();
    L.Line("catch(err)");
    L.Open();
    L.Line("bContinue=false;");
    Console(L, StepExpr("6", JS::kNoHost));
    Syslog(L, "1",
           StepExpr("6", std::string("version=")) + "+version+" +
               JSString(std::string(" err.message=") + JS::kNoHost));
    L.Close();
    L.Close();
    // "+ORQIIMSHost" adds the host from the environment to the step 6 log lines.
    GuardedStep(
        L, 6, "Goto ", "Goto ", true,
        [&] {
          L.Line("await page.goto(ORQIIMSStart,{timeout:60000,waitUntil:\"networkidle2\"});");
        },
        "1", "", "+ORQIIMSHost");
    GuardedStep(L, 7, "page.waitFor #userNameInput", "page.waitFor #userNameInput", true, [&] {
      L.Line("await page.waitForSelector(\"#userNameInput\",{timeout:60000});");
    });
    // The login comes from the environment; without it the script stops here.
    L.Line("if (bContinue && (ORQUserID===\"\" || ORQPassword===\"\"))");
    L.Open();
    L.Line("bContinue=false;");
    Console(L, StepExpr("8", JS::kNoCredentials));
    Syslog(L, "1", StepExpr("8", std::string("version=")) + "+version+" +
                       JSString(std::string(" err.message=") + JS::kNoCredentials));
    L.Close();
    // Step 8 is reached only when the check above found both the user and the password set; its
    // log shows the user name.
    PlainStep(L, 8, "page.type ", "page.type ",
              [&] { L.Line("await page.type(\"input#userNameInput\",ORQUserID);"); }, "+ORQUserID");
    // The password is typed from the environment variable, and only kPasswordShown is logged.
    PlainStep(L, 9, std::string("page.type ") + JS::kPasswordShown,
              std::string("page.type ") + JS::kPasswordShown,
              [&] { L.Line("await page.type(\"input#passwordInput\",ORQPassword);"); });
    GuardedStep(L, 10, "Click Sign in buton on volunteer portal login page",
                "Click Sign in buton on volunteer portal login page", true,
                [&] { WaitAndClick(L, "page", "#submitButton", 60000); });

    R.Step(600);
    GuardedStep(L, 11, "page.waitFor ORQIIMS Terms and Conditions screen",
                "page.waitFor ORQIIMS Terms and Conditions screen", true, [&] {
                  L.Line("await page.waitForSelector("
                         "\"#ctl00_ctl00_formBody_body_btnAcceptLoginPolicy\",{timeout:60000});");
                }, "1", " (ORQIIMS is down?)");
    PlainStep(L, 12, "Accept ORQIIMS Terms and Conditions screen",
              "Accept ORQIIMS Terms and Conditions screen",
              [&] { WaitAndClick(L, "page", "#ctl00_ctl00_formBody_body_btnAcceptLoginPolicy", 60000); });
    GuardedStep(L, 13, "WebEOC content screen", "WebEOC content screen", true, [&] {
      L.Line("await page.waitForSelector(\"body div\",{visible:true,timeout:60000});");
    });
    // This is the only non-fatal guarded step in the login: a missing error dialog after 12 s is
    // logged at priority 2 and the chain goes on.
    GuardedStep(L, 14, "Click #ctl00_ctl00_formBody_body_btnOKError",
                "Click #ctl00_ctl00_formBody_body_btnOKError", false, [&] {
                  L.Line("btnContinueIncident=false;");
                  WaitAndClick(L, "page", "#ctl00_ctl00_formBody_body_btnOKError", 12000);
                }, "2");
    GuardedStep(L, 15, "Wait for #ctl00_ctl00_formBody_body_btnContinueIncident",
                "Wait for #ctl00_ctl00_formBody_body_btnContinueIncident", true, [&] {
                  L.Line("await page.waitForSelector(\"#ctl00_ctl00_formBody_body_ddlPosition\","
                         "{timeout:60000});");
                  Press(L, "Tab");
                  Press(L, "ArrowDown");
                });
    GuardedStep(L, 16, "Wait for #ctl00_ctl00_formBody_body_btnContinueIncident",
                "Wait for #ctl00_ctl00_formBody_body_btnContinueIncident", true, [&] {
                  L.Line("await page.waitForSelector("
                         "\"#ctl00_ctl00_formBody_body_btnContinueIncident\",{timeout:5000});");
                });
    GuardedStep(L, 17, "click WebEOC 8.4 Login screen. Set position to Harmonbay ORQIIM-Click",
                "click WebEOC 8.4 Login screen. Set position to Harmonbay ORQIIM.", true, [&] {
                  WaitAndClick(L, "page", "#ctl00_ctl00_formBody_body_btnContinueIncident", 12000);
                });

    R.Step(700);
    // 18 is no show stopper: its failure is told on the console only.
    L.Line("if (bContinue)");
    // A failure here clears btnContinueIncident and is told on the console only; bContinue stays
    // true.
    L.Open();
    StepLog(L, 18, "click WebEOC 8.4 Login screen. Set position to Harmonbay ORQIIM - Down Arrow");
    L.Line("try");
    L.Open();
    Press(L, "ArrowDown");
    Sleep(L, 2000);
    WaitAndClick(L, "page", "#ctl00_ctl00_formBody_body_btnContinueIncident", 12000);
    L.Close();
    L.Line("catch(err)");
    L.Open();
    L.Line("btnContinueIncident=false;");
    Console(L, StepExpr("18", "") + "+err.message+\" (NOTE: This is not a show stopper.)\"");
    L.Close();
    L.Close();
    GuardedStep(L, 19, "Wait for confirmation-modal", "Wait 20 sec for confirmation-modal", true, [&] {
      L.Line("await page.waitForSelector(\"#confirmation-modal\",{timeout:20000});");
    });
    PlainStep(L, 20, "Click the NAV dropdown button", "Click the NAV dropdown button", [&] {
      L.Line("await page.click('div[class=\"suit-nav-item--isolated\"]',{count:1});");
    });
    PlainStep(L, 21, "Wait for NAV dropdown menu to appear.",
              "Wait 2s for NAV dropdown menu to appear. (Next line is :100)",
              [&] { Sleep(L, 2000); });

    R.Step(800);
    result = L.Text();
  } catch (...) {
    // The text as far as it was assigned (empty).
  }
  // Empty on failure; the builders still concatenate it, giving a script without its login part.
  return result;
}

std::string ORQIIMSHeaderJS(int32_t EventID, bool Headless) {
  // Builds with the global settings, including the browser test on this machine.
  return ORQIIMSHeaderJS(EventID, Headless, DefaultScriptSettings());
}

// Takes the stop time from the first set field: the report's completed time, then its
// departed-from-scene time, then the page's own time. Values below 1.0 count as unset.
std::string IncidentStopDateTimeText(const tTaskRec &Task) {
  TDateTime dt = Task.GRNPage.DateTime;
  if (Task.Report.CompletedDateTime >= 1.0) dt = Task.Report.CompletedDateTime;
  else if (Task.Report.DepartedFromSceneDateTime >= 1.0) dt = Task.Report.DepartedFromSceneDateTime;
  return FormatDateTime("dd/mm/yyyy hh:nn", dt);
}

tCrewScripts BuildAddCrewToTaskJS(const tTaskRec &Task, const ArrayOfMembers &Members,
                                  bool Headless, const std::string &sCallingFunction,
                                  bool bHaveDatabase, const tScriptSettings &S, tRC &RC) {
  tCrewScripts out;
  // Without the database nothing is built, and both file names stay empty.
  if (!bHaveDatabase) return out;
  out.AddCrewFileName = TaskFileName(Task, JS::kAddCrewExt, false);
  out.EditHeadFileName = TaskFileName(Task, JS::kEditHeadExt, false);
  if (out.AddCrewFileName.empty()) return out;  // no incident number or date: no name to write

  // The checks and the id list below all work on this cleaned text, not on the raw CrewIDs field.
  const std::string cleaned = CommaToFullStop(Task.Report.CrewIDs);
  // Codes 25 and 26 only mark RC; the script is still built. 26 is set only when code 25 does not
  // apply.
  if (Pos(".", cleaned) == 0) RC.AsInt = 25;
  else if (!IsHomeUnitTask(Task)) RC.AsInt = 26;

  // The crew: highest list index first, at most as many as the list has ids.
  const std::vector<std::string> ids = CrewIDTexts(cleaned);
  // room is one more than the commas left in cleaned. For example, "12,34" gives room 2.
  const size_t room = static_cast<size_t>(StringCount(",", cleaned)) + 1;
  // Walks members from the last index down, keeping an index when its decimal ID equals one of the
  // id texts, until room indices are held. IDs ≤ 0 never match, and "012" does not match 12.
  for (size_t i = Members.size(); i-- > 0 && out.CrewPosArray.size() < room;) {
    if (Members[i].ID <= 0) continue;
    const std::string id = Num(Members[i].ID);
    for (const std::string &want : ids)
      if (want == id) {
        out.CrewPosArray.push_back(static_cast<int32_t>(i));
        break;
      }
  }

  // This note is written as a comment inside the board steps: the build date, the incident number
  // through IntToStrDigits with 4, and the sequence number.
  const std::string comment = FormatDateTime("dd/mm/yy", S.Now) + " - INC:S" +
                              IntToStrDigits(Task.GRNPage.MFSIncNo, 4) + " " +
                              Num(Task.Report.ORQIIMSSeqNo);
  // Both crew scripts share this text. The header is always built headless and switched
  // afterwards, so the replacements below find one fixed string.
  const std::string common = Preamble(out.AddCrewFileName, JS::kCrewFunction, sCallingFunction, S) +
                             ORQIIMSHeaderJS(JS::kEventID, true, S) +
                             BoardOpening(Task, comment, kHeadDepth, S);

  // The edit-head script is always shown in a browser window, whatever Headless says.
  std::string edit = ReplaceFirstCI(common, "headless:true,", "headless:false,");
  // Its file-name texts, in the header comment and in thisFileName, name the edit-head file
  // instead of the add-crew file.
  edit = StringReplace(edit, out.AddCrewFileName, out.EditHeadFileName, true, true);
  // The edit-head script only opens the report and closes, with no crew steps.
  out.EditHeadText = edit + Closing(kBoardDepth);

  // The crew steps start in the "boardbody" block where BoardOpening ended.
  tJSText L(kBoardDepth);
  ReportFormStart(L);
  ConsoleText(L, ":110 wait for tab-container...");
  L.Line("await frame2.waitForSelector(\"#PersonnelTab\",{visible:true,timeout:60000});");
  ConsoleText(L, ":111 Open PersonnelTab...");
  L.Line("await frame2.click(\"#PersonnelTab\");");
  // Eight Tabs then Enter reach the report's add control, after the personnel tab is opened.
  TabsWithLines(L,
                {":112 Tab 1 - Other Agencies", ":112 Tab - Vehicles", ":112 Tab 3 - Equipment",
                 ":112 Tab 4 - Mobile Propery", ":112 Tab 5 - Specific Risks",
                 ":112 Tab 6 - Casualties/Rescue", ":112 Tab 7 - Uploads", ":112 Tab 8 - Add report"},
                150);
  Press(L, "Enter");
  ConsoleText(L, ":112 Wait 2 sec...");
  Sleep(L, 2000);

  const size_t n = out.CrewPosArray.size();
  auto memberText = [&](size_t idx) {
    const tMemberRec &m = Members[idx];
    return JSCommentText(m.Lastname + ", " + m.Name + " (" + Num(m.ID) + ")");
  };
  // The script repeats its per-crew key steps n times, once per kept member.
  L.Line("for (let iCrew=0;iCrew<" + Num(static_cast<int64_t>(n)) + ";iCrew++)");
  L.Open();
  L.Line("/*");
  // The roster lists every member, numbered from 1, in a block comment, for reading only.
  for (size_t i = 0; i < Members.size(); ++i)
    L.Line("{iCrewID=" + Num(static_cast<int64_t>(i + 1)) + "} //" + memberText(i));
  L.Line("*/");
  ConsoleText(L, ":104 Select name...");
  Console(L, "thisFileName+\":105 iCrew=\"+iCrew");
  L.Line("let iCrewID=0;");
  // Each iteration gets the member's list index. For example, CrewPosArray {4,1} makes iteration 0
  // use iCrewID 4 and iteration 1 use 1.
  for (size_t i = 0; i < n; ++i)
    L.Line("if (iCrew==" + Num(static_cast<int64_t>(i)) + ") {iCrewID=" +
           Num(out.CrewPosArray[i]) + "} //" + memberText(static_cast<size_t>(out.CrewPosArray[i])));
  Console(L, "thisFileName+\":106 iCrewID=\"+iCrewID");
  // The loop runs iCrewID+1 times, so index 4 presses ArrowDown five times before Enter picks the
  // name.
  L.Line("for (let i=0;i<=iCrewID;i++)");
  L.Open();
  Press(L, "ArrowDown");
  Sleep(L, 100);
  L.Close();
  Press(L, "Enter");
  Sleep(L, 1000);
  L.Line("for (let i=0;i<3;i++)");
  L.Open();
  Press(L, "Tab");
  Sleep(L, 200);
  L.Close();
  ConsoleText(L, ":107 Select Role...");
  L.Line("for (let i=0;i<5;i++)");
  L.Open();
  Press(L, "ArrowDown");
  Sleep(L, 50);
  L.Close();
  Press(L, " ");
  ConsoleText(L, ":108 Click Save and Add...");
  // The clicks work at fixed page coordinates: (160,160) for save-and-add after each member, and
  // (220,160) once after the loop.
  L.Line("await page.mouse.click(160,160);");
  Sleep(L, 2000);
  L.Close();
  ConsoleText(L, ":109 Click Cancel...");
  L.Line("await page.mouse.click(220,160);");
  Sleep(L, 5000);

  // Built as common plus the crew steps plus Closing from kBoardDepth.
  std::string add = common + L.Text() + Closing(kBoardDepth);
  // The switch is made on the finished text, after the edit-head copy was taken from common.
  if (!Headless) add = ReplaceFirstCI(add, "headless:true,", "headless:false,");
  out.AddCrewText = add;
  out.Built = true;
  // Count is the number of crew steps written, which may be 0 when no member matched.
  RC.Count = static_cast<int32_t>(n);
  RC.AsStr = out.AddCrewFileName;
  return out;
}

tIncidentDetailScript BuildAddIncidentDetailToTaskJS(const tTaskRec &Task, bool Headless,
                                                     const std::string &sCallingFunction,
                                                     const tScriptSettings &S, tRC &RC) {
  tIncidentDetailScript out;
  out.FileName = TaskFileName(Task, JS::kDetailExt, false);
  // The file name reaches RC even when the script is not built.
  RC.AsStr = out.FileName;
  // Unlike the crew builder, a task outside the home unit gets no script at all.
  if (!IsHomeUnitTask(Task)) {
    RC.AsInt = 26;
    return out;
  }
  if (out.FileName.empty()) return out;

  // The detail steps start in the "boardbody" block, as the crew steps do.
  tJSText L(kBoardDepth);
  ReportFormStart(L);
  L.Line("await frame2.waitForSelector(\"#IncidentDetailTab\",{visible:true,timeout:60000});");
  Sleep(L, 5000);
  TabsWithLines(L,
                {":112 Tab - Additional", ":112 Tab - Additional", ":112 Tab - Additional",
                 ":112 Tab - Additional", ":112 Tab - Personel", ":112 Tab - Vehicles",
                 ":112 Tab - Vehicles", ":112 Tab - Equipment", ":112 Tab - Mobile Property",
                 ":112 Tab - Specific Risks", ":112 Tab - Casualities/Recue", ":112 Tab - Uploads",
                 ":112 Tab Add"},
                150);
  Press(L, "Enter");
  ConsoleText(L, ":112 Wait 2 sec...");
  Sleep(L, 2000);
  ConsoleText(L, ":112 Wait 2 sec...");
  Sleep(L, 1000);
  // Seven more Tabs move focus to the stop-time field.
  TabsWithLines(L, std::vector<std::string>(7, ":449 Tab"), 150);
  // Each character of the "dd/mm/yyyy hh:nn" text, digits, '/', ':' and the blank, is sent as its
  // own key press, 16 in all.
  for (char c : IncidentStopDateTimeText(Task)) Press(L, std::string(1, c));

  std::string text = Preamble(out.FileName, JS::kDetailFunction, sCallingFunction, S) +
                     ORQIIMSHeaderJS(JS::kEventID, true, S) +
                     BoardOpening(Task, "", kHeadDepth, S) + L.Text() + Closing(kBoardDepth);
  // As in the crew builder, the header is built headless and switched only here, on the finished
  // text.
  if (!Headless) text = ReplaceFirstCI(text, "headless:true,", "headless:false,");
  out.Text = text;
  out.Built = true;
  return out;
}

}  // namespace vqx
