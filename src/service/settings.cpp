/*
 * Reads and writes the service's XML-like settings file line by line and publishes what it reads
 * into three shared stores: gVQXSettings, gORQSettings and the global log settings. GetVQXSettings
 * first writes a default file if no usable one exists, then reads the text. It skips comment
 * blocks and lets ApplyLine set at most one known element per line into a tReadValues seeded from
 * the current values, then fills defaults for a blank UDPAddr or URI and publishes the result.
 * SaveVQXSettings renders the current values with VQXSettingsFileText. It leaves the file alone
 * when its text differs from what this program last read or wrote, which NoteSettingsText tracks
 * under a mutex.
 */
#include "service/settings.h"

#include <array>
#include <mutex>
#include <string_view>
#include <vector>

#include "common/files.h"
#include "common/helpers.h"
#include "common/xov32.h"
#include "platform/fs.h"
#include "service/maker.h"
#include "tasklib/orqsettings.h"

namespace vqx {

// The shared VQX settings, read with Get or Copy and changed only through Update.
tVQXSettingsShared gVQXSettings;

namespace {

// The elements the reader knows, in the order a line is searched for them: the first one found
// anywhere in the line is the line's element.
enum class tElement {
  DaysOfLogFilesRetained,
  EnablePrinting,
  GUID,
  PDWLogPath,
  PrintCFSTasks,
  PrintTestPageAtStartup,
  ProcessZellicoTCPFeed,
  ProcessORQUnits,
  SerialComms,
  ORQUnits,
  UDPAddr,
  UDPListenPort,
  URI,
  SyslogServer,
  URL,
  WWWHost,
  WWWHostAlt,
  WWWHostActive,
  HomeUnit,
};

struct tElementName {
  tElement Element;
  std::string_view Name;
};

// The array size must equal the number of entries; ApplyLine walks them in this order and stops at
// the first open tag found.
constexpr std::array<tElementName, 19> kSearchOrder{{
    {tElement::DaysOfLogFilesRetained, "DaysOfLogFilesRetained"},
    {tElement::EnablePrinting, "EnablePrinting"},
    {tElement::GUID, "GUID"},
    {tElement::PDWLogPath, "PDWLogPath"},
    {tElement::PrintCFSTasks, "PrintCFSTasks"},
    {tElement::PrintTestPageAtStartup, "PrintTestPageAtStartup"},
    {tElement::ProcessZellicoTCPFeed, "ProcessZellicoTCPFeed"},
    {tElement::ProcessORQUnits, "ProcessORQUnits"},
    {tElement::SerialComms, "SerialComms"},
    {tElement::ORQUnits, "ORQUnits"},
    {tElement::UDPAddr, "UDPAddr"},
    {tElement::UDPListenPort, "UDPListenPort"},
    {tElement::URI, "URI"},
    {tElement::SyslogServer, "SyslogServer"},
    {tElement::URL, "URL"},
    {tElement::WWWHost, "WWWHost"},
    {tElement::WWWHostAlt, "WWWHostAlt"},
    {tElement::WWWHostActive, "WWWHostActive"},
    {tElement::HomeUnit, "HomeUnit"},
}};

// Everything one read produces; published whole only when the read succeeded.
struct tReadValues {
  tVQXSettings VQX;
  tORQSettings ORQ;
  // Overwritten with the default before each read, so only a retention line in the file can change
  // it.
  int32_t DaysOfLogFilesRetained = 0;
  std::string SyslogServer;
};


// Case-insensitive; anything other than "disabled" or "false", including an empty value or "0",
// turns printing on.
int32_t EnablePrintingFromText(const std::string &sValue) {
  if (SameText(sValue, "disabled")) return kPrintingNoDefaultPrinter;
  if (SameText(sValue, "false")) return kPrintingOff;
  return kPrintingOn;
}

// The inverse of EnablePrintingFromText; any value other than off or no-default-printer is written
// as "True".
std::string EnablePrintingText(int32_t iValue) {
  switch (iValue) {
    case kPrintingOff: return "False";
    case kPrintingNoDefaultPrinter: return "Disabled";
    default: return "True";
  }
}

std::string TrueFalse(bool b) { return b ? "True" : "False"; }

// Matches at most one element per line, and a line with no known open tag leaves V untouched.
void ApplyLine(const std::string &sLine, tReadValues &V) {
  for (const tElementName &e : kSearchOrder) {
    const std::string open = "<" + std::string(e.Name) + ">";
    // Pos returns a 1-based position, with 0 meaning not found.
    if (Pos(open, sLine) == 0) continue;
    const std::string value = Between(sLine, open, "</" + std::string(e.Name) + ">");
    switch (e.Element) {
      case tElement::DaysOfLogFilesRetained:
        // A line cut short (a file truncated in the middle of "14") says nothing: a shorter
        // retention read from it would purge dated files that must be kept.
        if (Pos("</" + std::string(e.Name) + ">", sLine) == 0) break;
        // A value that is not a number falls back to the default rather than to 0.
        V.DaysOfLogFilesRetained = StrToIntDef(value, kDefaultDaysOfLogFilesRetained);
        break;
      case tElement::EnablePrinting: V.VQX.EnablePrinting = EnablePrintingFromText(value); break;
      case tElement::GUID: V.ORQ.GUID = value; break;
      case tElement::PDWLogPath: V.VQX.PDWLogPath = value; break;
      case tElement::PrintCFSTasks: V.VQX.PrintCFSTasks = StrToBoolean(value); break;
      case tElement::PrintTestPageAtStartup: V.VQX.PrintTestPageAtStartup = StrToBoolean(value); break;
      case tElement::ProcessZellicoTCPFeed: V.VQX.ProcessZellicoTCPFeed = StrToBoolean(value); break;
      case tElement::ProcessORQUnits:
      // Both tag names feed the same field; if both appear in a file, the later line wins.
      case tElement::ORQUnits: V.VQX.ProcessORQUnits = value; break;
      case tElement::SerialComms: V.VQX.SerialComms = value; break;
      case tElement::UDPAddr: V.VQX.UDPAddr = value; break;
      case tElement::UDPListenPort:
        // A non-numeric port reads as the default port.
        V.VQX.UDPListenPort = StrToIntDef(value, kDefaultUDPListenPort);
        break;
      case tElement::URI: V.ORQ.URI = value; break;
      case tElement::SyslogServer: V.SyslogServer = value; break;
      case tElement::URL: {
        // The host is the text before the first "/", the path the text from it on.
        const int slash = Pos("/", value);
        V.ORQ.WWWHost = slash > 0 ? value.substr(0, static_cast<size_t>(slash - 1)) : std::string();
        V.ORQ.URI = slash > 0 ? value.substr(static_cast<size_t>(slash - 1)) : value;
        break;
      }
      case tElement::WWWHost: V.ORQ.WWWHost = value; break;
      case tElement::WWWHostAlt: V.ORQ.WWWHostAlt = value; break;
      case tElement::WWWHostActive: V.ORQ.WWWHostActive = value; break;
      case tElement::HomeUnit: V.VQX.HomeUnit = value; break;
    }
    // Returning here keeps a second tag on the same line from being applied.
    return;
  }
}

void Publish(const tReadValues &V) {
  // The file path is kept from the live settings, so a read can never move where the settings are
  // saved.
  gVQXSettings.Update([&V](tVQXSettings &s) {
    const std::string path = s.VQXSrvcSettingsFilePath;
    s = V.VQX;
    s.VQXSrvcSettingsFilePath = path;
  });
  // Only these five ORQ fields come from the file; any other field of gORQSettings keeps its
  // value.
  gORQSettings.Update([&V](tORQSettings &s) {
    s.GUID = V.ORQ.GUID;
    s.WWWHost = V.ORQ.WWWHost;
    s.WWWHostAlt = V.ORQ.WWWHostAlt;
    s.WWWHostActive = V.ORQ.WWWHostActive;
    s.URI = V.ORQ.URI;
  });
  gGlobalSettings.Log.DaysOfLogFilesRetained = V.DaysOfLogFilesRetained;
  gGlobalSettings.Log.SyslogServer = V.SyslogServer;
}

// The read starts from the live values, so an element missing from the file keeps its current
// value rather than being reset.
tReadValues CurrentValues() {
  tReadValues V;
  V.VQX = gVQXSettings.Copy();
  V.ORQ = gORQSettings.Copy();
  V.DaysOfLogFilesRetained = gGlobalSettings.Log.DaysOfLogFilesRetained;
  V.SyslogServer = gGlobalSettings.Log.SyslogServer;
  return V;
}

}  // namespace

// Renders the whole file from snapshots taken once at the start; every line ends in CRLF, and each
// value sits between its own open and close tags on one line.
std::string VQXSettingsFileText() {
  const auto vqx = gVQXSettings.Get();
  const auto orq = gORQSettings.Get();
  const std::string host = kMakerWebHost;
  std::string t;
  auto L = [&t](const std::string &sLine) {
    t += sLine;
    t += "\r\n";
  };
  // Writes one element on one line, which is the form ApplyLine expects when it reads the file
  // back.
  auto E = [&L](const char *sIndent, const std::string &sName, const std::string &sValue) {
    L(sIndent + ("<" + sName + ">") + sValue + "</" + sName + ">");
  };

  L("<xml>");
  L(" <!--");
  L("   Updated: " + FormatDateTime("dd/mm/yy hh:mm:ss", Now()));
  L("   Control Version: " + gGlobalSettings.Version);
  L("   Service Version: " + FileToBin(kVQXVersionFileName));
  L("   Host: " + gGlobalSettings.HostName);
  L("   Refer: ReadMe.txt");
  L("   Note: Any manual changes to this file will require a restart of");
  L("   the VQXSrvc service.");
  L(" -->");
  L("");
  L(" <GlobalSettings>");

  L("  <!--");
  L("    Set the <SerialComms> when a paging decoder is connected to this machine,");
  L("    eg. COM1,57600,N,8,1");
  L("  -->");
  E("  ", "SerialComms", vqx->SerialComms);
  L("");

  L("  <!--");
  L("    Enabling <ProcessZellicoTCPFeed> sets the VQXSrvc to processes the ORQ ");
  L("    paging data feed directly from the Zellico web server.");
  L("    Set the ZellicoFeed link parameters:-");
  // These sample tags lie inside a comment block, which GetVQXSettings skips, so they never
  // override the real elements below.
  L("    <ProcessZellicoTCPFeed>True</ProcessZellicoTCPFeed>");
  L("    <WWWHost>" + host + "</WWWHost>");
  L("    <URI>/orq/orqisapi.dll</URI>");
  L("  -->");
  E("  ", "ProcessZellicoTCPFeed", TrueFalse(vqx->ProcessZellicoTCPFeed));
  E("  ", "WWWHost", orq->WWWHost);
  E("  ", "WWWHostAlt", orq->WWWHostAlt);
  E("  ", "WWWHostActive", orq->WWWHostActive);
  E("  ", "URI", orq->URI);
  L("");

  L("  <!--");
  L("    The <ProcessORQUnits> determines which tasks are printed and broadcast");
  L("    on the local network (UDP 15167). Set as follows:-");
  L("      All Units: <ProcessORQUnits>*</ProcessORQUnits>");
  L("      No Unit: <ProcessORQUnits></ProcessORQUnits>");
  L("      Single ORQUnit: <ProcessORQUnits>XXX</ProcessORQUnits>");
  L("      Multiple Units: <ProcessORQUnits>XXX,YYY,ZZZ</ProcessORQUnits>");
  L("      Note: This requires the ORQUnits.xml file which can be ");
  L("      downloaded from http://" + host + "/downloads/ORQUnits.xml");
  L("  -->");
  E("  ", "ProcessORQUnits", vqx->ProcessORQUnits);
  L("");

  L("  <!--");
  L("    The service, broadcasts the VQX Decoder packets on the local network on ");
  L("    the port 15167");
  L("    Set the <UDPAddr> for a unicast, otherwise it will do a local broadcast.");
  L("  -->");
  E("  ", "UDPAddr", vqx->UDPAddr);
  L("");

  L("  <!--");
  L("  The UDPListenPort is the port the VQXSrvc listens on for data from other ");
  L("  VQXSrvc on the network. Eg A VQXSrvc connected to a GRN Scanner broadcasts");
  L("  the data accross the local network on this port allowing other machines ");
  L("  running the VQXSrvic to print the task sheets. ");
  L("  The default port 15167. To stop the service from binding to this port, set");
  L("  it to 0. Do NOT bind if the ORQSRVC is running on the same machine as it");
  L("  binds to this port to receive data. If the value is -1 the service failed");
  L("  to bind and this option will be disabled in the VQXControl.");
  L("  -->");
  E("  ", "UDPListenPort", IntToStr(vqx->UDPListenPort));
  L("");

  L("  <!--");
  L("    If the <PrintTestPageAtStartup> is set to True, a Test Page is printed each");
  L("    time the servicve is started.");
  L("  -->");
  E("  ", "PrintTestPageAtStartup", TrueFalse(vqx->PrintTestPageAtStartup));
  L("");

  L("  <!--");
  L("    If the <EnablePrinting> is set to True, a Tasking Sheets are printed.");
  L("    If the <EnablePrinting> is set to Disabled, the VQXSrvc does not have a dafault printer "
    "assigned.");
  L("  -->");
  E("  ", "EnablePrinting", EnablePrintingText(vqx->EnablePrinting));
  L("");

  L("  <!--");
  L("    If the <PrintCFSTasks> is set to False, a Tasking Sheets are not printed for CFS tasks "
    "with the ORQ unit attached.");
  L("  -->");
  E("  ", "PrintCFSTasks", TrueFalse(vqx->PrintCFSTasks));
  L("");

  L("  <!--");
  L("    Specify how long log files are retained in days.");
  L("  -->");
  // The retention days and the syslog server come from the global log settings, not from the VQX
  // snapshot.
  E("  ", "DaysOfLogFilesRetained", IntToStr(gGlobalSettings.Log.DaysOfLogFilesRetained));
  L("");

  L("  <!--");
  L("    Path to PDW log files.");
  L("  -->");
  E("  ", "PDWLogPath", vqx->PDWLogPath);
  L("");

  L("  <!--");
  L("    Syslog server (UDP Port 514).");
  L("  -->");
  E("  ", "SyslogServer", gGlobalSettings.Log.SyslogServer);

  L("");
  L("  <!--");
  L("    The <HomeUnit> is the three-letter code of this machine's unit. Its address");
  L("    is the centre of the map printed on the task sheets.");
  L("  -->");
  E("  ", "HomeUnit", vqx->HomeUnit);

  L(" </GlobalSettings>");
  L("</xml>");
  return t;
}

namespace {
// The settings file as this program last read or wrote it, so a save can tell an edit made
// since then.
std::mutex gmSettingsText;
// The path and text from the most recent read or write of the settings file.
std::string gsSettingsPath, gsSettingsText;

void NoteSettingsText(const std::string &sPath, const std::string &sText) {
  std::lock_guard<std::mutex> g(gmSettingsText);
  gsSettingsPath = sPath;
  gsSettingsText = sText;
}

// Whether the plain file at sPath holds another text than this program last read or wrote there.
bool EditedSinceRead(const std::string &sPath) {
  std::string sKnown;
  {
    std::lock_guard<std::mutex> g(gmSettingsText);
    // A path this program has never read or written counts as unedited, so a first save goes
    // ahead.
    if (gsSettingsPath != sPath) return false;
    sKnown = gsSettingsText;
  }
  std::string sNow;
  // A missing, special, oversized or unreadable file also counts as unedited, and the save then
  // replaces it.
  return FileExists(sPath) && !SpecialFileAt(sPath) && !TooLargeFileAt(sPath) &&
         platform::ReadWholeFile(sPath, sNow) && sNow != sKnown;
}
}  // namespace

// Returns 0 both after writing and after leaving an edited file alone, and -1 only when writing
// failed and was reported.
int32_t SaveVQXSettings(const std::string &sCallingFunction) {
  tRoutine R("Lib.SaveVQXSettings");
  std::string path;
  try {
    R.Step(100);
    path = gVQXSettings.Get()->VQXSrvcSettingsFilePath;
    // An edit made since the file was last read stays: the settings watch reads it in (and a
    // later save writes the service's own values beside it).
    if (EditedSinceRead(path)) return 0;
    const std::string text = VQXSettingsFileText();
    R.Step(200);
    // WriteFileAtomic's false result is turned into an exception so that the handler below reports
    // it with the path.
    if (!platform::WriteFileAtomic(path, text))
      throw EVQXError("Cannot write file \"" + path + "\"", "EFCreateError");
    // Recording the written text lets the next EditedSinceRead tell this write apart from a later
    // hand edit.
    NoteSettingsText(path, text);
    return 0;
  } catch (const std::exception &e) {
    R.Report(e, sCallingFunction, "gVQXSettings.VQXSrvcSettingsFilePath=" + path);
    return -1;
  }
}

// Returns 1 when the file was created with defaults, 0 when an existing file was read, and -1 on
// any failure.
int32_t GetVQXSettings(const std::string &sCallingFunction) {
  tRoutine R("Lib.GetVQXSettings");
  std::string path;
  try {
    R.Step(100);
    path = gVQXSettings.Get()->VQXSrvcSettingsFilePath;
    int32_t iResult = 0;
    // A FIFO, socket or device under the name holds no settings, nor does a file larger than
    // any settings file: it is taken for a missing file and replaced whole by the defaults.
    if (!FileExists(path) || SpecialFileAt(path) || TooLargeFileAt(path)) {
      R.Step(200);
      // Only these fields are reset, and the PDW path, home unit and CFS flag keep their current
      // values.
      gVQXSettings.Update([](tVQXSettings &s) {
        s.SerialComms.clear();
        s.ProcessZellicoTCPFeed = true;
        s.ProcessORQUnits.clear();
        s.UDPAddr = kDefaultUDPAddr;
        s.UDPListenPort = kDefaultUDPListenPort;
        s.PrintTestPageAtStartup = false;
        s.EnablePrinting = kPrintingOn;
      });
      gORQSettings.Update([](tORQSettings &s) {
        s.WWWHost = kMakerWebHost;
        s.WWWHostAlt.clear();
        s.URI = kDefaultURI;
      });
      gGlobalSettings.Log.DaysOfLogFilesRetained = kDefaultDaysOfLogFilesRetained;
      // The save cannot be skipped here, because EditedSinceRead returns false for the same
      // missing, special or oversized file.
      if (SaveVQXSettings(R.TraceText()) != 0)
        throw EVQXError("Cannot create file \"" + path + "\"", "EFCreateError");
      iResult = 1;
    }

    R.Step(300);
    std::string text;
    // The file just written is read back, so the defaults go through the same parsing as a file on
    // disk.
    if (!platform::ReadWholeFile(path, text))
      throw EVQXError("Cannot open file \"" + path + "\"", "EFOpenError");
    // Recorded before parsing, so the save at the end does not mistake this very text for an
    // outside edit.
    NoteSettingsText(path, text);

    R.Step(400);
    tReadValues V = CurrentValues();
    // A file without a retention line keeps log files for the default time, never for none.
    V.DaysOfLogFilesRetained = kDefaultDaysOfLogFilesRetained;
    bool bInComment = false;
    ForEachLine(text, [&](const std::string &line) {
      // A comment opens only when a trimmed line starts with "<!--", so an element placed before
      // "<!--" on the same line is still read.
      if (Trim(line).starts_with("<!--")) bInComment = true;
      if (!bInComment) ApplyLine(line, V);
      // Checked after ApplyLine, so the closing line itself is skipped, and a one-line "<!-- ...
      // -->" opens and closes on the same line.
      if (Pos("-->", line) > 0) bInComment = false;
    });
    // Empty UDPAddr and URI values are never published; they revert to the defaults.
    if (V.VQX.UDPAddr.empty()) V.VQX.UDPAddr = kDefaultUDPAddr;
    if (V.ORQ.URI.empty()) V.ORQ.URI = kDefaultURI;

    R.Step(500);
    Publish(V);
    // After defaults were created, the file is rewritten so that it holds the values just
    // published.
    if (iResult == 1) SaveVQXSettings(R.TraceText());
    return iResult;
  } catch (const std::exception &e) {
    // The report returns the exception file's name, which the syslog message below carries with ID
    // 0.
    const std::string sFile =
        R.Report(e, sCallingFunction, "gVQXSettings.VQXSrvcSettingsFilePath=" + path);
    tSyslogRec sys;
    sys.ID = 0;
    sys.Function = R.Name();
    sys.Message = "Lib.GetVQXSettings:Exception! ExceptionRec.FileName=" + sFile;
    PostSyslogMsg(sys);
    return -1;
  }
}

}  // namespace vqx
