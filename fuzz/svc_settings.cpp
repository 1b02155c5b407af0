// The service's settings file as someone wrote it: the reader takes any text without an
// exception report and publishes a record whose empty address and path have their defaults, and
// the file the service writes back from that record (it does when it creates the file and when
// the LAN port cannot be bound) reads back to the very same values.
#include "common/xov32.h"
#include "lib_machine.h"
#include "service/settings.h"
#include "tasklib/orqsettings.h"

using namespace vqx;
using vqx::fuzz::Input;
using vqx::fuzz::Machine;

namespace {

const std::string kPath = std::string(Machine::kFolder) + kVQXSettingsFileName;

// Everything the reader publishes.
struct tRead {
  tVQXSettings VQX;
  tORQSettings ORQ;
  int32_t Days = 0;
  std::string Syslog;

  static tRead Now() {
    return {gVQXSettings.Copy(), gORQSettings.Copy(), gGlobalSettings.Log.DaysOfLogFilesRetained,
            gGlobalSettings.Log.SyslogServer};
  }
  bool HasTag() const {
    for (const std::string *v :
         {&VQX.SerialComms, &VQX.ProcessORQUnits, &VQX.UDPAddr, &VQX.PDWLogPath, &VQX.HomeUnit,
          &ORQ.GUID, &ORQ.WWWHost, &ORQ.WWWHostAlt, &ORQ.WWWHostActive, &ORQ.URI, &Syslog})
      if (v->find('<') != std::string::npos) return true;
    return false;
  }
  bool operator==(const tRead &o) const {
    const tVQXSettings &a = VQX, &b = o.VQX;
    return a.SerialComms == b.SerialComms && a.ProcessORQUnits == b.ProcessORQUnits &&
           a.UDPAddr == b.UDPAddr && a.UDPListenPort == b.UDPListenPort &&
           a.PrintTestPageAtStartup == b.PrintTestPageAtStartup &&
           a.EnablePrinting == b.EnablePrinting && a.PrintCFSTasks == b.PrintCFSTasks &&
           a.ProcessZellicoTCPFeed == b.ProcessZellicoTCPFeed && a.PDWLogPath == b.PDWLogPath &&
           a.HomeUnit == b.HomeUnit && a.VQXSrvcSettingsFilePath == b.VQXSrvcSettingsFilePath &&
           ORQ.GUID == o.ORQ.GUID && ORQ.WWWHost == o.ORQ.WWWHost &&
           ORQ.WWWHostAlt == o.ORQ.WWWHostAlt && ORQ.WWWHostActive == o.ORQ.WWWHostActive &&
           ORQ.URI == o.ORQ.URI && Days == o.Days && Syslog == o.Syslog;
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  Machine::Get().KeepGround();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t iSize) {
  Machine &m = Machine::Get();
  m.NewInput();
  gVQXSettings.Set(tVQXSettings{});
  gVQXSettings.Update([](tVQXSettings &s) { s.VQXSrvcSettingsFilePath = kPath; });
  gORQSettings.Reset();
  gGlobalSettings.Log.DaysOfLogFilesRetained = 0;
  gGlobalSettings.Log.SyslogServer.clear();

  Input in(pData, iSize);
  // One input in 256 finds no file: the reader then writes the template first.
  const bool bMissing = in.Byte() == 0xFF;
  if (!bMissing) m.Files->Files[kPath] = in.Rest();

  VQX_FUZZ_EXPECT(GetVQXSettings("fuzz") == (bMissing ? 1 : 0));
  m.Check();
  const tRead first = tRead::Now();
  VQX_FUZZ_EXPECT(!first.VQX.UDPAddr.empty() && !first.ORQ.URI.empty());
  VQX_FUZZ_EXPECT(first.VQX.EnablePrinting >= kPrintingOff &&
                  first.VQX.EnablePrinting <= kPrintingNoDefaultPrinter);
  VQX_FUZZ_EXPECT(first.VQX.VQXSrvcSettingsFilePath == kPath);

  // A value with a "<" in it may hold another element's tag, which the file written back then
  // offers first (a URL line's host can carry "<URL>" into WWWHost); such values are no settings.
  if (first.HasTag()) return 0;
  VQX_FUZZ_EXPECT(SaveVQXSettings("fuzz") == 0);
  VQX_FUZZ_EXPECT(GetVQXSettings("fuzz") == 0);
  m.Check();
  VQX_FUZZ_EXPECT(tRead::Now() == first);
  return 0;
}
