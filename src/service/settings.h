// The service's settings: the record every part of the service reads (gVQXSettings), the reader of
// the settings file "VQXSrvc-Settings.xml" beside the program and its writer with the file's
// template. Some elements of the file go to gGlobalSettings and gORQSettings instead.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "common/compat.h"
#include "tasklib/snapshot.h"

namespace vqx {

inline constexpr const char *kVQXSettingsFileName = "VQXSrvc-Settings.xml";
// The service's version file, written at start; the settings template quotes its content.
inline constexpr const char *kVQXVersionFileName = "VQXSrvc-Version.txt";
inline constexpr const char *kDefaultUDPAddr = "255.255.255.255";
inline constexpr const char *kDefaultURI = "/orq/orqisapi.dll";
inline constexpr int32_t kDefaultUDPListenPort = 15167;
inline constexpr int32_t kDefaultDaysOfLogFilesRetained = 7;

// EnablePrinting values.
inline constexpr int32_t kPrintingOff = 0;
inline constexpr int32_t kPrintingOn = 1;
inline constexpr int32_t kPrintingNoDefaultPrinter = 2;

// The values the settings file gives (and the file's own path). Readers take a snapshot.
struct tVQXSettings {
  std::string SerialComms;      // "COM1,57600,N,8,1" form; empty: no serial input
  std::string ProcessORQUnits;  // "" none, "*" all, or a comma list of unit codes
  std::string UDPAddr;          // stored and reported only
  int32_t UDPListenPort = 0;    // 0 or less: no LAN listener; -1 after a failed bind
  bool PrintTestPageAtStartup = false;
  int32_t EnablePrinting = 0;   // kPrintingOff, kPrintingOn, kPrintingNoDefaultPrinter
  bool PrintCFSTasks = false;
  bool ProcessZellicoTCPFeed = false;
  std::string PDWLogPath;
  std::string HomeUnit;
  std::string VQXSrvcSettingsFilePath;
};

// The one settings record of the service: the file's values as an immutable snapshot (Get, Set,
// Update of tSnapshot), and the run-time state the inputs keep as atomics. The run-time state
// never goes into the file.
class tVQXSettingsShared : public tSnapshot<tVQXSettings> {
public:
  std::atomic<int64_t> LastPDWLogFileLength{0};  // bytes of today's PDW log handled
  std::atomic<TDateTime> LastPDWLogDateTime{0};
  std::atomic<TDateTime> LastSerialRxDateTime{0};
  std::atomic<TDateTime> LastUDPRxDateTime{0};
  std::atomic<TDateTime> LastTCPRxDateTime{0};
  std::atomic<bool> ConnectedToZellicoSever{false};
  std::atomic<int32_t> GoingRFAs{0};
};

extern tVQXSettingsShared gVQXSettings;

// Reads the settings file at gVQXSettings' VQXSrvcSettingsFilePath into gVQXSettings,
// gORQSettings and gGlobalSettings.Log. A missing file is first created from the defaults, as is
// one in place of a FIFO, socket or device.
// 0 read, 1 created (and read), -1 failed (an exception report; every value stays as it was).
int32_t GetVQXSettings(const std::string &sCallingFunction);

// The whole file text for the current values, CR LF after every line.
std::string VQXSettingsFileText();

// Replaces the settings file whole with VQXSettingsFileText() (a reader never sees half a
// file), unless the file was edited since this program last read or wrote it: the edit is left
// as it is (0) for the settings watch to read. 0 written or left, -1 failed (an exception report).
int32_t SaveVQXSettings(const std::string &sCallingFunction);

}  // namespace vqx
