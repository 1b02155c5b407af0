/*
 * Small helpers for text, coordinates and lines: the text between two markers, comma clean-up in
 * numeric text, boolean and text conversions, the last path part, percent escaping, counting
 * occurrences, distance and compass direction between two points, plain digit parsing, and
 * splitting text at line breaks. Most helpers open a tRoutine and, on an exception, report it and
 * return a fallback value. SplitLines collects what ForEachLine delivers.
 */
#include "common/helpers.h"

#include <cmath>

namespace vqx {

std::string Between(const std::string &Text, const std::string &First, const std::string &Last) {
  tRoutine R("xov32.Between");
  try {
    // An empty First means the text from its start. Last is searched only after First: Text
    // "a[b]c" with "[" and "]" gives "b", and a missing Last keeps the rest to the end.
    const int p = First.empty() ? 1 : Pos(First, Text);
    if (p == 0) return {};
    R.Step(200);
    std::string rest = Text.substr(static_cast<size_t>(p - 1) + First.size());
    if (!Last.empty()) {
      const int q = Pos(Last, rest);
      if (q > 0) rest.resize(static_cast<size_t>(q - 1));
    }
    return rest;
  } catch (const std::exception &e) {
    R.Report(e, "");
    return {};
  }
}

std::string CommaToFullStop(const std::string &Text) {
  tRoutine R("xov32.CommaToFullStop");
  std::string s;
  try {
    s = Trim(Text);
    if (s.empty()) return s;
    R.Step(200);
    std::string collapsed;
    collapsed.reserve(s.size());
    // A run of commas becomes one: "12,,5," becomes "12,5," and then "12,5." on the next step.
    for (char c : s)
      if (!(c == ',' && !collapsed.empty() && collapsed.back() == ',')) collapsed += c;
    s = collapsed;
    R.Step(300);
    if (!s.empty() && s.back() == ',') s.back() = '.';
    R.Step(400);
    if (!s.empty() && s.front() == ',') s.erase(0, 1);
    R.Step(500);
    // A lone "," becomes "." above and so ends up empty here.
    if (s == ".") s.clear();
    return s;
  } catch (const std::exception &e) {
    R.Report(e, "", Text);
    return s;
  }
}

std::string BooleanTStr(bool Flag, const std::string &IfTrue, const std::string &IfFalse) {
  tRoutine R("xov32.BooleanTStr");
  try {
    return Flag ? IfTrue : IfFalse;
  } catch (const std::exception &e) {
    R.Report(e, "");
    return "Exception";
  }
}

int32_t BooleanToInt(bool Flag, int32_t IfTrue, int32_t IfFalse) { return Flag ? IfTrue : IfFalse; }

bool StrToBoolean(const std::string &Text) {
  if (Text.empty()) return false;
  const char c = UpperCase(Text.substr(0, 1))[0];
  // Only the first character counts, case ignored: "yes", "True" and "e" are true, while "1" is
  // false.
  return c == 'T' || c == 'Y' || c == 'E';
}

std::string ExtractFileName(const std::string &Text) {
  tRoutine R("xov32.ExtractFileName");
  try {
    std::string s = Text;
    size_t p = s.rfind('\\');
    // Cutting after the last backslash and then after the last "/" handles either separator:
    // "a\b/c.txt" gives "c.txt".
    if (p != std::string::npos) s = s.substr(p + 1);
    p = s.rfind('/');
    if (p != std::string::npos) s = s.substr(p + 1);
    return s;
  } catch (const std::exception &e) {
    R.Report(e, "");
    return {};
  }
}

std::string URLEncodedText(const std::string &Text) {
  tRoutine R("xov32.URLEncodedText");
  try {
    static const std::pair<const char *, const char *> kEscapes[] = {
        {"%", "%25"}, {" ", "%20"}, {"#", "%23"}, {"&", "%26"}, {":", "%3A"},
        {";", "%3B"}, {"<", "%3C"}, {">", "%3E"}, {"\n", "%0A"}};
    std::string s = Text;
    // "%" is replaced first so the escapes added later are not escaped again; otherwise " " would
    // end up as "%2520". Only these nine characters change.
    for (const auto &[from, to] : kEscapes) s = StringReplace(s, from, to, true);
    return s;
  } catch (const std::exception &e) {
    R.Report(e, "");
    return Text;
  }
}

int32_t CountOccurences(const std::string &SubText, const std::string &Text) {
  if (SubText.empty() || Text.empty()) return 0;
  int32_t n = 0;
  // The search resumes after each match, so occurrences never overlap: "aa" occurs twice in
  // "aaaa".
  for (size_t p = Text.find(SubText); p != std::string::npos; p = Text.find(SubText, p + SubText.size()))
    ++n;
  return n;
}

int32_t MetersBetween(const tGeometry &Geometry1, const tGeometry &Geometry2) {
  tRoutine R("xov32.MetersBetween");
  try {
    // A zero latitude or longitude counts as unset and gives 0.
    if (Geometry1.lat == 0 || Geometry1.lng == 0 || Geometry2.lat == 0 || Geometry2.lng == 0) return 0;
    constexpr double kPi = 3.14159265359;
    constexpr double kEarthRadiusKm = 6378.137;
    const double dLat = (Geometry1.lat - Geometry2.lat) * kPi / 180.0;
    const double dLon = (Geometry1.lng - Geometry2.lng) * kPi / 180.0;
    const double a = std::pow(std::sin(dLat / 2), 2) + std::cos(Geometry1.lat * kPi / 180.0) *
                                                          std::cos(Geometry2.lat * kPi / 180.0) *
                                                          std::pow(std::sin(dLon / 2), 2);
    // When a is 1 or more, or is not a number, 1 - a would feed a negative or invalid value to
    // sqrt, so 0 is returned instead.
    if (!(1 - a > 0)) return 0;
    R.Step(200);
    // Haversine on a 6378.137 km sphere; one degree of latitude apart gives about 111319 m.
    const double c = 2 * std::atan2(std::sqrt(a), std::sqrt(1 - a));
    const double metres = std::nearbyint(kEarthRadiusKm * c * 1000.0);  // half to even
    if (!(metres >= 0) || metres > 2147483647.0) return 0;
    return static_cast<int32_t>(metres);
  } catch (const std::exception &e) {
    R.Report(e, "");
    return 0;
  }
}

void DirectionFrom(const tGeometry &From, const tGeometry &To, tRC &RC) {
  tRoutine R("xov32.DirectionFrom");
  RC.AsInt = 0;
  RC.AsStr.clear();
  RC.Count = 0;
  try {
    if (From.lat == 0 || From.lng == 0) {
      RC.AsStr = "F?";
      RC.AsInt = -1;
      return;
    }
    if (To.lat == 0 || To.lng == 0) {
      RC.AsStr = "T?";
      RC.AsInt = -2;
      return;
    }
    R.Step(200);
    // The angle comes from the raw degree differences, longitude difference against latitude
    // difference, measured from north toward east: From (50,10) to (51,11) gives 45.
    const double deg = std::atan2(To.lng - From.lng, To.lat - From.lat) * 180.0 / M_PI;
    int bearing = static_cast<int>(std::nearbyint(deg));
    // After rounding, the bearing lies in 0 to 359.
    if (bearing < 0) bearing += 360;
    static const struct {
      int upTo;
      const char *text;
    } kSectors[] = {{22, "N "},  {68, "NE"},  {113, "E "}, {158, "SE"}, {203, "S "},
                    {248, "SW"}, {293, "W "}, {338, "NW"}, {360, "N "}};
    // The first sector whose upTo is not below the bearing wins: 45 gives "NE", and 340 gives "N
    // ". One-letter directions are padded to two characters.
    for (const auto &s : kSectors) {
      if (bearing <= s.upTo) {
        RC.AsStr = s.text;
        break;
      }
    }
    RC.AsInt = bearing;
  } catch (const std::exception &e) {
    RC.AsInt = 0;
    R.Report(e, "");
  }
}

bool ParseDigits(std::string_view sText, int64_t &iValue) {
  // At most 18 digits keeps the value below 10^18, inside int64_t. A sign, an empty text or any
  // other character gives false.
  if (sText.empty() || sText.size() > 18) return false;
  iValue = 0;
  for (const char c : sText) {
    if (c < '0' || c > '9') return false;
    iValue = iValue * 10 + (c - '0');
  }
  return true;
}

std::vector<std::string> SplitLines(const std::string &sText) {
  std::vector<std::string> lines;
  ForEachLine(sText, [&lines](const std::string &sLine) { lines.push_back(sLine); });
  return lines;
}

void ForEachLine(const std::string &sText, const std::function<void(const std::string &)> &Line) {
  std::string cur;
  for (size_t i = 0; i < sText.size();) {
    // CR, LF and CRLF each end a line.
    const size_t end = sText.find_first_of("\r\n", i);
    if (end == std::string::npos) {
      cur.assign(sText, i, std::string::npos);
      Line(cur);
      return;
    }
    cur.assign(sText, i, end - i);
    Line(cur);
    i = end + 1;
    // A CR directly followed by LF is one break, so "a\r\n\nb\n" gives "a", "", "b": empty lines
    // between breaks are kept, and there is no empty line after a final break. An empty text calls
    // Line never.
    if (sText[end] == '\r' && i < sText.size() && sText[i] == '\n') ++i;
  }
}

}  // namespace vqx
