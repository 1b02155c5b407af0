// Fetching a missing reference list from the maker's host (gORQSettings.WWWHost, TCP 15170): the
// client sends the file name, the host answers with the file between a "<SOF>" and an "<EOF>"
// line. The host is not trusted: the exchange is bounded in time and size, and a file is written
// only whole, and only when it holds at least one record of its kind.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "common/xov32.h"

namespace vqx {

constexpr int32_t kReferenceFilePort = 15170;

struct tFetchSettings {
  int32_t Port = kReferenceFilePort;
  int32_t ConnectTimeoutMs = 1000;
  int32_t ReadTimeoutMs = 10000;    // longest wait for one read
  int32_t DeadlineMs = 60000;       // longest whole exchange
  std::size_t MaxBytes = 4u << 20;  // largest answer taken
};
tFetchSettings FetchSettings();
void SetFetchSettings(const tFetchSettings &Settings);

// Fetches FileName into the program folder, replacing an older file. RC:
//    0 "OK"                  the file was written
//   -2                       no host set
//  -10 "Failed to connect to <host>:<port>"
//  -23 "No data"             the host closed before "<EOF>" (no "<SOF>" at all included)
//  -24 "Data ignored"        the answer was larger than the limit, or held no record of its kind
//  -8  "Failed to update"    the file could not be written
//  -10060 "Connection timeout"  a read or the whole exchange took too long
//  -999 "Exception. Trace=3000"
// Nothing is written on any failure.
// This form takes the answer only when it holds at least one record of its kind (an answer for a
// file that is no reference list only when it is not empty); see reflists.h.
void GetFileFromZellico(const std::string &FileName, const std::string &sCallingFunction, tRC &RC);

// Says whether a whole answer may replace the file; false makes the fetch end with -24.
using tFetchCheck = std::function<bool(const std::string &FileName, const std::string &sContent)>;
// The fetch with the caller's own check of the answer (an empty check takes any answer).
void GetFileFromZellico(const std::string &FileName, const std::string &sCallingFunction, tRC &RC,
                        const tFetchCheck &Check);

}  // namespace vqx
