// The sheet program's settings file "ORQ-Settings.xml" as someone wrote it: the reader takes any
// text, reports nothing but a bad IncidentSampleSince (and goes on after it), leaves a field whose
// element is missing at its default, and stamps the load time; a missing file is first written
// from the template, which then reads back. Date-time values of the file read only as what they
// say.
#include <cmath>

#include "lib_machine.h"
#include "pdftool/settings.h"
#include "tasklib/orqsettings.h"

using namespace vqx;
using vqx::fuzz::Input;
using vqx::fuzz::Machine;

namespace {

const std::string kPath = std::string(Machine::kFolder) + gkORQSettingsFile;

bool Has(const std::string &sText, const std::string &sName) {
  return sText.find("<" + sName + ">") != std::string::npos;
}

// Takes the exception reports away: each must be the bad date-time one.
void DateReportsOnly(Machine &m) {
  for (auto f = m.Files->Files.begin(); f != m.Files->Files.end();) {
    if (f->first.compare(f->first.rfind('/') + 1, 2, "E!") == 0) {
      VQX_FUZZ_EXPECT(f->second.find("is not a valid date and time") != std::string::npos);
      f = m.Files->Files.erase(f);
    } else {
      ++f;
    }
  }
  m.Check();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  Machine::Get().KeepGround();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t iSize) {
  Machine &m = Machine::Get();
  m.NewInput();
  Input in(pData, iSize);
  const uint8_t iFlags = in.Byte();
  const std::string sDate = in.Text();
  const std::string sText = in.Rest();

  TDateTime dt = -1;
  if (TryStrToDateTime(sDate, dt)) {
    VQX_FUZZ_EXPECT(std::isfinite(dt));
    if (sDate.find('/') == std::string::npos) VQX_FUZZ_EXPECT(dt < 1);
  } else {
    VQX_FUZZ_EXPECT(dt == -1);
  }

  const bool bMissing = iFlags == 0xFF;
  if (!bMissing) m.Files->Files[kPath] = sText;
  const tORQSettings s = InitORQSettings(Machine::kFolder);
  DateReportsOnly(m);
  VQX_FUZZ_EXPECT(s.LoadTime == "03/10/2024 15:30:45");
  if (s.WWWHostActive.empty()) VQX_FUZZ_EXPECT(s.WWWHost.empty());
  VQX_FUZZ_EXPECT(std::isfinite(s.IncidentSampleSince));
  if (bMissing) {
    VQX_FUZZ_EXPECT(m.Files->Files[kPath] == ORQSettingsTemplate(Machine::kFolder));
    // What the template gives is what it gives when read again.
    const tORQSettings again = InitORQSettings(Machine::kFolder);
    m.Check();
    VQX_FUZZ_EXPECT(again.GUID == s.GUID && again.VQXPort == s.VQXPort &&
                    again.WWWHost == s.WWWHost && again.GRNSamplePeriod == s.GRNSamplePeriod &&
                    again.DBPath == s.DBPath);
    return 0;
  }
  // The file is never rewritten.
  VQX_FUZZ_EXPECT(m.Files->Files[kPath] == sText);
  const std::pair<const char *, int32_t> kNumbers[] = {{"VQXPort", s.VQXPort},
                                                       {"SystemPort", s.SystemPort},
                                                       {"FileTxPort", s.FileTxPort},
                                                       {"UnitStatusPort", s.UnitStatusPort},
                                                       {"QueueDuration", s.QueueDuration},
                                                       {"GRNSamplePeriod", s.GRNSamplePeriod}};
  for (const auto &[sName, iValue] : kNumbers)
    if (!Has(sText, sName)) VQX_FUZZ_EXPECT(iValue == 0);
  if (!Has(sText, "DBUserName")) VQX_FUZZ_EXPECT(s.DBUserName == "SYSDBA");
  if (!Has(sText, "DBPassword")) VQX_FUZZ_EXPECT(s.DBPassword.empty());
  if (!Has(sText, "IncidentSampleSince")) VQX_FUZZ_EXPECT(s.IncidentSampleSince == 0);
  // A value comes from its own line: no line end in it.
  for (const std::string *v : {&s.GUID, &s.WWWHost, &s.URI, &s.DBPath, &s.HQEmail, &s.SMTPRelay})
    VQX_FUZZ_EXPECT(v->find_first_of("\r\n") == std::string::npos);
  return 0;
}
