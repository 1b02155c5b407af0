/*
 * Builds the settings-file template and reads the file back into a tORQSettings. InitORQSettings
 * writes the template only when the file is missing, then scans every line outside comment blocks
 * against the Elements table. The first element whose opening tag appears in a line hands the text
 * between its tags to that element's apply function. IncidentSampleSince has no apply function:
 * the reader parses it with TryStrToDateTime, reports a bad value and reads on. TryStrToDateTime
 * is built from TryTime and TryDate, which read short digit runs with ReadNumber.
 */
#include "pdftool/settings.h"

#include <array>
#include <functional>
#include <vector>

#include "common/files.h"
#include "common/helpers.h"
#include "common/xov32.h"
#include "pdftool/install.h"
#include "platform/fs.h"

namespace vqx {

namespace {

// Every template line ends with CR LF, on every platform.
constexpr const char *kCRLF = "\r\n";
// Extra note attached to each report InitORQSettings makes, naming the settings file.
constexpr const char *kNote = "gkORQSettingsFile=ORQ-Settings.xml";

// One template row, indented two blanks inside GlobalSettings, with the value inserted as given:
// Element("QueueDuration", "7") gives "  <QueueDuration>7</QueueDuration>".
std::string Element(const std::string &sName, const std::string &sValue) {
  return "  <" + sName + ">" + sValue + "</" + sName + ">";
}

// How one element's value goes into the record; null for the elements that are taken from their
// line but whose values the tool does not use.
using tApply = std::function<void(tORQSettings &, const std::string &)>;

// Pairs a tag name with the way its value is stored; a null Apply still claims the line.
struct tElement {
  const char *Name;
  tApply Apply;
};

// Apply function that copies the raw value into the string member pField points to.
tApply Text(std::string tORQSettings::*pField) {
  return [pField](tORQSettings &s, const std::string &v) { s.*pField = v; };
}
// Apply function for an integer member; a value StrToIntDef cannot read gives iDefault, so "abc"
// for VQXPort stores D::VQXPort.
tApply Number(int32_t tORQSettings::*pField, int32_t iDefault) {
  return [pField, iDefault](tORQSettings &s, const std::string &v) { s.*pField = StrToIntDef(v, iDefault); };
}

// The elements in the order they are tested; the first whose opening tag is in a line takes it.
// IncidentSampleSince is handled by the reader itself (its failure is reported).
const std::vector<tElement> &Elements() {
  namespace D = ORQSettingsDefaults;
  // Built once, on first use. The tag is tested with its closing ">", so "<WWWHost>" is not found
  // inside "<WWWHostAlt>" and the order only matters for a line holding two tags. Tags missing
  // from the table, such as AuditPort or DebugFile, match nothing and are ignored.
  static const std::vector<tElement> elements = {
      {"PlayHeartBeat", [](tORQSettings &s, const std::string &v) { s.PlayHeartBeat = StrToBoolean(v); }},
      {"ORQPagingPassword", [](tORQSettings &s, const std::string &v) { s.ORQPagingPassword = tSecretText(v); }},
      {"GUID", Text(&tORQSettings::GUID)},
      {"HQEmail", Text(&tORQSettings::HQEmail)},
      {"EmailMissingTaskTo", Text(&tORQSettings::EmailMissingTaskTo)},
      {"LoginSuccessURL", Text(&tORQSettings::LoginSuccessURL)},
      {"LoginFailURL", Text(&tORQSettings::LoginFailURL)},
      {"VQXPort", Number(&tORQSettings::VQXPort, D::VQXPort)},
      {"SystemPort", Number(&tORQSettings::SystemPort, D::SystemPort)},
      {"FileTxPort", Number(&tORQSettings::FileTxPort, D::FileTxPort)},
      {"UnitStatusPort", Number(&tORQSettings::UnitStatusPort, D::UnitStatusPort)},
      {"QueueDuration", Number(&tORQSettings::QueueDuration, D::QueueDuration)},
      {"SMTPRelay", Text(&tORQSettings::SMTPRelay)},
      {"IncidentSamplePeriod", nullptr},
      {"IncidentSampleSince", nullptr},
      {"UPSXML", Text(&tORQSettings::UPSXML)},
      {"DBPath", Text(&tORQSettings::DBPath)},
      {"WWWHost", Text(&tORQSettings::WWWHost)},
      {"WWWHostAlt", Text(&tORQSettings::WWWHostAlt)},
      {"WWWHostActive", Text(&tORQSettings::WWWHostActive)},
      {"URI", Text(&tORQSettings::URI)},
      {"GRNSamplePeriod", Number(&tORQSettings::GRNSamplePeriod, D::GRNSamplePeriod)},
      {"SyslogTrap", nullptr},
      {"DaysOfLogFilesRetained", nullptr},
      {"EmailDebugAlertTo", nullptr},
      {"SendTestEmailOnStart", nullptr},
      // The database server's account of this installation.
      {"DBUserName", Text(&tORQSettings::DBUserName)},
      {"DBPassword", [](tORQSettings &s, const std::string &v) { s.DBPassword = tSecretText(v); }},
  };
  return elements;
}


// Reads 1 to iMaxDigits ASCII digits at pos and moves pos past them; false, with pos unchanged,
// when there is no digit. With "123:" and 2 digits it gives 12 and pos 2. At most four digits
// reach stoi, so it cannot overflow.
bool ReadNumber(const std::string &s, size_t &pos, int iMaxDigits, int &iOut) {
  size_t end = pos;
  while (end < s.size() && end - pos < static_cast<size_t>(iMaxDigits) && s[end] >= '0' && s[end] <= '9') ++end;
  if (end == pos) return false;
  iOut = std::stoi(s.substr(pos, end - pos));
  pos = end;
  return true;
}

// Accepts "h:n" or "h:n:s" with each part one or two digits, and gives a day fraction: "06:30"
// gives (6*3600 + 30*60) / 86400 = 0.2708.
bool TryTime(const std::string &s, TDateTime &dt) {
  size_t pos = 0;
  int h = 0, n = 0, sec = 0;
  if (!ReadNumber(s, pos, 2, h) || pos >= s.size() || s[pos] != ':') return false;
  ++pos;
  if (!ReadNumber(s, pos, 2, n)) return false;
  // Seconds are read only when characters remain after the minutes.
  if (pos < s.size()) {
    if (s[pos] != ':') return false;
    ++pos;
    if (!ReadNumber(s, pos, 2, sec)) return false;
  }
  // The whole text must be used, so "12:345" fails: the minutes stop at 34 and "5" is left over.
  if (pos != s.size() || h > 23 || n > 59 || sec > 59) return false;
  dt = (h * 3600.0 + n * 60.0 + sec) / 86400.0;
  return true;
}

// Day first, then month, then a year of up to four digits. A year of one or two digits counts from
// 2000, so "5/3/24" is 5 March 2024. TryEncodeDateTime rejects dates that do not exist, such as
// 31/02.
bool TryDate(const std::string &s, TDateTime &dt) {
  size_t pos = 0;
  int d = 0, m = 0, y = 0;
  if (!ReadNumber(s, pos, 2, d) || pos >= s.size() || s[pos] != '/') return false;
  ++pos;
  if (!ReadNumber(s, pos, 2, m) || pos >= s.size() || s[pos] != '/') return false;
  ++pos;
  const size_t start = pos;
  if (!ReadNumber(s, pos, 4, y) || pos != s.size()) return false;
  // The digit count decides, not the value: "5/3/124" keeps the year 124.
  if (pos - start <= 2) y += 2000;
  return TryEncodeDateTime(y, m, d, 0, 0, 0, 0, dt);
}

}  // namespace

// Without a blank, the time form is tried before the date form, so the template's "00:00:00" reads
// as 0.0. With a blank, "05/03/24 06:30" gives the date plus 0.2708. Only the first blank splits
// the text, and extra blanks before the time are trimmed.
bool TryStrToDateTime(const std::string &sText, TDateTime &dtOut) {
  const std::string s = Trim(sText);
  const size_t blank = s.find(' ');
  TDateTime date = 0, time = 0;
  if (blank == std::string::npos) {
    if (TryTime(s, time)) {
      dtOut = time;
      return true;
    }
    if (TryDate(s, date)) {
      dtOut = date;
      return true;
    }
    return false;
  }
  if (!TryDate(s.substr(0, blank), date) || !TryTime(Trim(s.substr(blank + 1)), time)) return false;
  dtOut = date + time;
  return true;
}

// The DBPath line is filled only when the database file already exists in sFolder. That line
// carries its example in a comment on the same line; because the line contains "-->", the reader
// leaves no comment state open after it.
std::string ORQSettingsTemplate(const std::string &sFolder) {
  const std::string sDefaultDB = "localhost:" + sFolder + kORQDatabaseFile;
  const std::string sDBPath = FileExists(sFolder + kORQDatabaseFile) ? sDefaultDB : std::string();
  const std::string sHost = kMakerWebHost;
  // The size 25 must equal the number of rows listed. Together with xml, GlobalSettings, DBPath
  // and the two closing lines, these rows make the header's 30 lines.
  const std::array<std::pair<const char *, std::string>, 25> rows = {{
      {"DatabaseIdleTimer", "1000"},
      {"DaysOfLogsFilesRetained", "7"},
      {"EmailDebugAlertTo", kMakerAlertEmail},
      {"EmailMissingTaskTo", ""},
      {"SendTestEmailOnStart", "True"},
      {"GRNSamplePeriod", "40"},
      {"GUID", "7C2E9B04-D5A8-4E61-B3F0-29E8A51C7D46"},
      {"HQEmail", kHQEmail},
      {"IncidentSampleSince", "00:00:00"},
      {"LoginSuccessURL", "http://" + sHost + "/sencha/index.html"},
      {"LoginFailURL", "http://" + sHost + "/sencha/html/relogin.html"},
      {"PlayHeartBeat", "True"},
      {"QueueDuration", "7"},
      {"ORQPagingPassword", ""},  // never a built-in password: an installation sets its own
      {"VQXPort", "15167"},
      {"SystemPort", "15168"},
      {"AuditPort", "15169"},
      {"FileTxPort", "15170"},
      {"SRVCUDPPort", "15171"},
      {"UnitStatusPort", "15172"},
      {"WWWHost", sHost},
      {"URI", "/orq/orqisapi.dll"},
      {"UPSXML", ""},
      {"DebugFile", "D!VQXRVC.TXT"},
      {"DebugEnabled", "False"},
  }};
  std::string s;
  s += "<xml>";
  s += kCRLF;
  s += " <GlobalSettings>";
  s += kCRLF;
  s += "  <DBPath>" + sDBPath + "</DBPath> <!-- Eg <DBPath>" + sDefaultDB + "</DBPath> -->";
  s += kCRLF;
  for (const auto &[sName, sValue] : rows) {
    s += Element(sName, sValue);
    s += kCRLF;
  }
  s += " </GlobalSettings>";
  s += kCRLF;
  s += "</xml>";
  s += kCRLF;
  return s;
}

// Creates the file when it is missing, reads it whole, and applies it line by line. It then fills
// WWWHostActive and LoadTime. Any failure is reported, and the record read so far is returned.
tORQSettings InitORQSettings(const std::string &sFolder) {
  tRoutine R("ORQLib.InitORQSettings");
  tORQSettings Settings;
  try {
    std::string sPath = sFolder;
    if (sPath.empty()) {
      SetPathToEXEPath();
      sPath = gGlobalSettings.Path;
    }
    // Guarantees the separator before the file name.
    if (sPath.back() != '/') sPath += '/';
    const std::string sFile = sPath + gkORQSettingsFile;
    R.Step(200);
    if (!FileExists(sFile)) {
      // Written whole or not at all, so a second copy starting at the same moment never reads
      // half a template; an existing file is never replaced.
      if (!platform::WriteFileAtomic(sFile, ORQSettingsTemplate(sPath), 0600))
        throw EVQXError("Cannot create " + sFile, "EFCreateError");
    }
    R.Step(300);
    // If the file is still absent after the write, the default record is returned without a
    // report.
    if (!FileExists(sFile)) return Settings;
    std::string sText;
    if (!platform::ReadWholeFile(sFile, sText)) throw EVQXError("Cannot open file " + sFile, "EFOpenError");
    R.Step(400);
    // Comment-block state carried between lines. It is set before a line is tested, so the line
    // that opens the comment is skipped. It is cleared after the test, so the line that closes it
    // is skipped too. A one-line comment therefore skips just that line.
    bool bComment = false;
    ForEachLine(sText, [&](const std::string &sLine) {
      if (Trim(sLine).starts_with("<!--")) bComment = true;
      if (!bComment) {
        for (const tElement &el : Elements()) {
          const std::string sOpen = std::string("<") + el.Name + ">";
          // Pos is 1-based, and 0 means the tag is not in the line.
          if (Pos(sOpen, sLine) == 0) continue;
          const std::string sValue = Between(sLine, sOpen, std::string("</") + el.Name + ">");
          if (el.Apply) {
            el.Apply(Settings, sValue);
          } else if (std::string(el.Name) == "IncidentSampleSince") {
            R.Step(450);
            TDateTime dt = 0;
            if (sValue.empty()) {
              Settings.IncidentSampleSince = 0.0;
            } else if (TryStrToDateTime(sValue, dt)) {
              Settings.IncidentSampleSince = dt;
            } else {
              // One bad value that nothing uses must not cost the lines after it.
              Settings.IncidentSampleSince = 0.0;
              R.Report(EVQXError("'" + sValue + "' is not a valid date and time", "EConvertError"), "", kNote);
            }
            // Back to step 400, so later reports name the line-reading step.
            R.Step(400);
          }
          // The first element whose tag is found takes the line, even when its Apply is null.
          break;
        }
      }
      if (Pos("-->", sLine) > 0) bComment = false;
    });
    R.Step(500);
    // A file that leaves WWWHostActive empty makes the main host the active one.
    if (Settings.WWWHostActive.empty()) Settings.WWWHostActive = Settings.WWWHost;
    const TDateTime now = Now();
    Settings.LoadTime = FormatDateTime("dd/mm/yyyy", now);
    // The time is added only when now is not exactly midnight, because DateOf drops the day
    // fraction.
    if (now != DateOf(now)) Settings.LoadTime += " " + FormatDateTime("hh:nn:ss", now);
  } catch (const std::exception &e) {
    R.Report(e, "", kNote);
  }
  return Settings;
}

}  // namespace vqx
