// Small text, Boolean and geometry helpers the parser, the settings and list readers and the
// sheet writers rely on for their exact edge behaviour.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/xov32.h"

namespace vqx {

// A place: street line, suburb, state, position (0 = unknown), when taken, and a result code.
struct tGeometry {
  std::string Street;
  std::string Suburb;
  std::string State;
  double lat = 0;
  double lng = 0;
  TDateTime Timestamp = 0;
  int32_t RC = 0;
};

// The text after First (from the start when First is empty) and before the next Last.
std::string Between(const std::string &Text, const std::string &First, const std::string &Last);
// Cleans a comma list of unit codes: runs of commas become one, a trailing comma a full stop.
std::string CommaToFullStop(const std::string &Text);
std::string BooleanTStr(bool Flag, const std::string &IfTrue, const std::string &IfFalse);
int32_t BooleanToInt(bool Flag, int32_t IfTrue, int32_t IfFalse);
// True when the first character is T, Y or E (any case).
bool StrToBoolean(const std::string &Text);
// The text after the last backslash, then after the last slash.
std::string ExtractFileName(const std::string &Text);
std::string URLEncodedText(const std::string &Text);
// Non-overlapping occurrences of SubText in Text.
int32_t CountOccurences(const std::string &SubText, const std::string &Text);
// The lines of a text; a line ends at CR LF, LF or CR (a last line without an end counts).
std::vector<std::string> SplitLines(const std::string &sText);
// Calls Line with each line of a text, as SplitLines gives them, one at a time: a text of many
// lines costs no more than its longest line beside it.
void ForEachLine(const std::string &sText, const std::function<void(const std::string &)> &Line);
// A whole number written as 1 to 18 decimal digits and nothing else (no sign, no blank), as the
// service's own files write them; false for anything else.
bool ParseDigits(std::string_view sText, int64_t &iValue);
// Great-circle distance in whole metres; 0 when a coordinate is 0.
int32_t MetersBetween(const tGeometry &Geometry1, const tGeometry &Geometry2);
// 8-point compass direction: RC.AsStr two characters, RC.AsInt the bearing in degrees.
void DirectionFrom(const tGeometry &From, const tGeometry &To, tRC &RC);

}  // namespace vqx
