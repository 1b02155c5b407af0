// The result codes of the system and their texts: RCtoStr is what every tRC.AsStr that is filled
// from a code carries. The table is the one place where those texts are written.
#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "common/xov32.h"

namespace vqx {

struct tResultCodeText {
  int32_t Code;
  const char *Text;
};

// Every code with a text of its own, successes first.
std::span<const tResultCodeText> ResultCodeTable();

// The text of a result code: its table text; otherwise "Fail (iRC=<code>)" for a negative code
// and "Record Count (iRC=<code>)" for 0 or more.
std::string RCtoStr(int32_t iRC);

// Fills AsInt and AsStr of a result record from a code.
void SetRC(tRC &RC, int32_t iRC);

}  // namespace vqx
