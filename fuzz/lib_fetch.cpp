// The reference-file fetch on a reply from outside: the host's answer (cut into pieces as the
// input says) must give the file between "<SOF>" and "<EOF>" exactly, written whole and only when
// it holds a record of its kind; on any other answer nothing is written. Half the inputs go the
// unit loader's way: a missing unit file fetched, then loaded.
#include <set>

#include "lib_parser.h"
#include "tasklib/fetch.h"

using namespace vqx;
using vqx::fuzz::Input;
using vqx::fuzz::Machine;

namespace {

const char *const kNames[] = {"Suburbs.xml", "ORQUnits.xml", "TaskTypes.xml", "Notes.txt"};

// What the host's answer should give: the lines after the first that holds "<SOF>", up to the
// first after it that holds "<EOF>", each ending in CR LF (a CR before each LF is not part of the
// line). False when there is no such "<EOF>".
bool ExpectedContent(const std::string &sReply, std::string &sContent) {
  sContent.clear();
  bool bSOF = false;
  size_t at = 0;
  while (at < sReply.size()) {
    size_t lf = sReply.find('\n', at);
    std::string sLine = sReply.substr(at, lf == std::string::npos ? std::string::npos : lf - at);
    at = lf == std::string::npos ? sReply.size() : lf + 1;
    if (!sLine.empty() && sLine.back() == '\r') sLine.pop_back();
    if (!bSOF) {
      bSOF = sLine.find("<SOF>") != std::string::npos;
    } else if (sLine.find("<EOF>") != std::string::npos) {
      return true;
    } else {
      sContent += sLine + "\r\n";
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  vqx::fuzz::ParserGround(tORQLibBuild::Service);
  gORQSettings.Update([](tORQSettings &s) { s.WWWHost = "files.example"; });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t iSize) {
  Machine &m = Machine::Get();
  m.NewInput();
  Input in(pData, iSize);
  const uint8_t iFlags = in.Byte();
  const std::string sName = kNames[iFlags & 3];
  const bool bLoader = (iFlags & 4) != 0;
  std::vector<size_t> pieces = {in.Byte(), in.Byte()};
  for (size_t &n : pieces)
    if (n == 0) n = 16384;
  tFetchSettings settings;
  settings.MaxBytes = (iFlags & 8) ? 64 + in.Byte() * 16u : 4u << 20;
  SetFetchSettings(settings);
  const std::string sReply = in.Rest();
  std::string sSent;
  int iConnects = 0;
  m.Net->Connect = [&](const std::string &sHost, int iPort) -> std::unique_ptr<platform::ITcpStream> {
    VQX_FUZZ_EXPECT(sHost == "files.example" && iPort == kReferenceFilePort);
    ++iConnects;
    struct tStream : vqx::fuzz::ScriptedStream {
      tStream(std::string r, std::vector<size_t> p, std::string &s)
          : ScriptedStream(std::move(r), std::move(p)), sent(s) {}
      ~tStream() override { sent = Sent; }
      std::string &sent;
    };
    return std::make_unique<tStream>(sReply, pieces, sSent);
  };

  const std::string sPath = std::string(Machine::kFolder) + (bLoader ? "ORQUnits.xml" : sName);
  std::string sExpected;
  const bool bWhole = ExpectedContent(sReply, sExpected);
  if (bLoader) {
    const auto before = gORQUnits.Get();
    tRC rc;
    LoadORQUnitsArrayFromXML("", rc);
    VQX_FUZZ_EXPECT(iConnects == 1 && sSent == "ORQUnits.xml\r\n");
    const auto file = m.Files->Files.find(sPath);
    if (file == m.Files->Files.end()) {
      VQX_FUZZ_EXPECT(rc.AsInt == -4 && gORQUnits.Get() == before);
    } else {
      VQX_FUZZ_EXPECT(bWhole && file->second == sExpected);
      VQX_FUZZ_EXPECT(CountReferenceRecords("ORQUnits.xml", sExpected) > 0);
      VQX_FUZZ_EXPECT(rc.AsInt == static_cast<int32_t>(gORQUnits.Get()->size()) && rc.AsInt > 0);
    }
  } else {
    tRC rc;
    GetFileFromZellico(sName, "fuzz", rc);
    VQX_FUZZ_EXPECT(iConnects == 1 && sSent == sName + "\r\n");
    static const std::set<int32_t> kCodes = {0, -23, -24};
    VQX_FUZZ_EXPECT(kCodes.contains(rc.AsInt));
    const auto file = m.Files->Files.find(sPath);
    VQX_FUZZ_EXPECT((file != m.Files->Files.end()) == (rc.AsInt == 0));
    const int32_t iRecords = CountReferenceRecords(sName, sExpected);
    const bool bTaken = iRecords > 0 || (iRecords < 0 && !sExpected.empty());
    if (rc.AsInt == 0) VQX_FUZZ_EXPECT(bWhole && bTaken && file->second == sExpected);
    if (sReply.size() <= settings.MaxBytes) {
      // Within the limit the answer alone decides.
      VQX_FUZZ_EXPECT(rc.AsInt == (!bWhole ? -23 : bTaken ? 0 : -24));
    }
  }
  m.Net->Connect = nullptr;
  m.Check();
  return 0;
}
