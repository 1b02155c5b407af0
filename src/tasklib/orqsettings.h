// The organisation-wide settings both programs keep (the maker's hosts and web path, the task
// database, ports, addresses and a few run-time counts) and the one program-wide instance of
// them, gORQSettings, which several threads read while one of them replaces it.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "common/compat.h"
#include "tasklib/snapshot.h"

namespace vqx {

// The file of these settings in the program folder, which the PDF tool writes and reads.
inline constexpr const char *gkORQSettingsFile = "ORQ-Settings.xml";
// The task database the settings name by default: this file in the program folder, which the
// PDF tool opens in-process.
inline constexpr const char *kORQDatabaseFile = "ORQ.FDB";

// A text that must never reach a log, a report, the screen or a generated file. It does not
// convert to a string by itself; Reveal() is the one way out, for the place that must use it.
class tSecretText {
public:
  tSecretText() = default;
  explicit tSecretText(std::string sValue) : sValue_(std::move(sValue)) {}
  const std::string &Reveal() const { return sValue_; }
  bool empty() const { return sValue_.empty(); }
  friend bool operator==(const tSecretText &a, const tSecretText &b) {
    return a.sValue_ == b.sValue_;
  }

private:
  std::string sValue_;
};

// Eleven texts of a current-weather report; nothing fills or reads them.
struct tCurrentWeatherRec {
  std::array<std::string, 11> Texts;
};

struct tORQSettings {
  bool PlayHeartBeat = false;
  double IncidentSamplePeriod = 0;
  TDateTime IncidentSampleSince = 0;  // a time of day
  std::string GUID;
  std::string WWWHost;        // the maker's host: reference files, paging feed, status
  std::string WWWHostAlt;     // alternate feed host
  std::string WWWHostActive;  // host of the current feed connection
  std::string URI;            // path of the maker's web service on the host
  std::string UPSXML;
  std::string LoginSuccessURL;
  std::string LoginFailURL;
  int32_t VQXPort = 0;
  int32_t SystemPort = 0;
  int32_t FileTxPort = 0;
  int32_t UnitStatusPort = 0;
  std::string HQEmail;
  std::string EmailMissingTaskTo;
  int32_t QueueDuration = 0;
  tSecretText ORQPagingPassword;
  std::string LoadTime;  // when the settings were loaded, as text
  std::string SMTPRelay;
  int32_t GRNSamplePeriod = 0;
  int32_t ORQDebugFileCount = 0;  // "D!" files in the program folder
  int32_t TaskPDFFileCount = 0;
  std::string DBPath;                        // task database connection path; empty = no database
  std::array<std::string, 4> LocationTexts;  // home/away texts of the location tokens
  tCurrentWeatherRec CurrentWeather;
  // The database server's account: installation values (the PDF tool's settings file), no
  // password built in. The embedded engine takes the name alone (the engine's administrator,
  // who owns the tables, unless an installation names another).
  std::string DBUserName = "SYSDBA";
  tSecretText DBPassword;
};

// What the PDF tool's settings reader puts into a field whose element holds no number.
namespace ORQSettingsDefaults {
constexpr int32_t VQXPort = 15167;
constexpr int32_t SystemPort = 15168;
constexpr int32_t FileTxPort = 15170;
constexpr int32_t UnitStatusPort = 15172;
constexpr int32_t QueueDuration = -1;
constexpr int32_t GRNSamplePeriod = 300;
}  // namespace ORQSettingsDefaults

// The program-wide settings. Read with gORQSettings.Get() (a snapshot that never changes under
// the reader; take one snapshot for fields that belong together), replace with Set(), change
// some fields with Update([](tORQSettings &s) { ... }). It starts as a default record.
extern tSnapshot<tORQSettings> gORQSettings;

}  // namespace vqx
