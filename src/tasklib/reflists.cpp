/*
 * Loads three reference lists (suburbs, units and task types) from line-based tag files, publishes
 * each into its snapshot, and answers lookups in them. Each loader reads the whole file, counts
 * the lines that open or close a record to size an array, then fills that array line by line
 * through ForEachRecordLine, which drops comment blocks. The loader holds a per-list mutex while
 * it works and hands the finished array to Set. The unit index packs each code into a 32-bit key
 * in an open-addressed table, and Called probes that table at each paging-group suffix in a text.
 * Lookups take the current list through Get and return its first match; some of them load an empty
 * list first.
 */
#include "tasklib/reflists.h"
#include "common/helpers.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <functional>
#include <mutex>
#include <string_view>

#include "platform/fs.h"
#include "tasklib/fetch.h"
#include "tasklib/resultcodes.h"

namespace vqx {

tSnapshot<ArrayOfSuburbs, tSuburbIndex> gSuburbs;
tSnapshot<ArrayOfORQUnits, tUnitIndex> gORQUnits;
tSnapshot<ArrayOfString, tTaskTypeIndex> gTaskTypes;

namespace {

// One loader of each list at a time, so two threads that find a list empty do not fetch and
// write the same file at once.
std::mutex gSuburbLoad, gUnitLoad, gTaskTypeLoad;

// Guards gDatabaseLoader. SuburbToSuburbRec copies the loader under this lock and then calls the
// copy with the lock released.
std::mutex gDatabaseLoaderMutex;
tSuburbDatabaseLoader gDatabaseLoader;

// Substring test through Pos, where a result above zero is a hit. Callers that ignore letter case
// upper-case the line and pass an upper-case tag.
bool Contains(const std::string &sLine, const std::string &sTag) { return Pos(sTag, sLine) > 0; }


// A line whose trimmed text begins with "<!--" opens a comment; it and every line up to and
// including the first that holds "-->" are comment lines.
class tCommentBlock {
public:
  // Lines "<!-- a", "b", "c -->" and "<x>" give true, true, true and false. "<!-- x -->" opens and
  // closes in one call and returns true. A "-->" line outside a block is not skipped.
  bool Skip(const std::string &sLine) {
    if (!bIn_ && Trim(sLine).starts_with("<!--")) bIn_ = true;
    if (!bIn_) return false;
    if (Contains(sLine, "-->")) bIn_ = false;
    return true;
  }

private:
  // Carried from call to call, so one instance must see a text's lines in order.
  bool bIn_ = false;
};

// Calls Line with each line outside comment blocks, one at a time (a list is never held as
// lines).
void ForEachRecordLine(const std::string &sText,
                       const std::function<void(const std::string &)> &Line) {
  // Each text starts outside any comment.
  tCommentBlock comment;
  ForEachLine(sText, [&](const std::string &sLine) {
    if (!comment.Skip(sLine)) Line(sLine);
  });
}

// Counts lines, not occurrences, so two tags on one line count once. Loaders size their arrays
// with this count, so it has to match the line on which the fill grammar moves to a new slot.
int32_t CountLinesWith(const std::string &sText, const char *sTag) {
  int32_t n = 0;
  ForEachRecordLine(sText, [&](const std::string &sLine) { n += Contains(sLine, sTag) ? 1 : 0; });
  return n;
}

// With sName "PCode", the line "<PCode>5000</PCode>" gives "5000".
std::string Value(const std::string &sLine, std::string_view sName) {
  const std::string name(sName);
  return Between(sLine, "<" + name + ">", "</" + name + ">");
}

// StrToIntDef returns INT32_MIN on failure, and INT32_MIN is also a valid number. Only the exact
// text "-2147483648" is accepted as that value; any other text that yields it throws, which ends
// the suburb load with -99.
int32_t WholeNumber(const std::string &sText) {
  const int32_t sentinel = INT32_MIN;
  const int32_t v = StrToIntDef(sText, sentinel);
  if (v == sentinel && sText != "-2147483648")
    throw EVQXError("'" + sText + "' is not a valid integer value", "EConvertError");
  return v;
}

// Compares only the file-name part, so the folder does not matter.
bool IsFile(const std::string &FileName, const char *sListFile) {
  return SameText(ExtractFileName(FileName), sListFile);
}

// ---------------------------------------------------------------------------------------------
// The three grammars. Each fills an array sized by its record count; a value line with no slot
// (before the first unit, after the last counted suburb) is ignored.

void FillSuburbs(const std::string &sText, ArrayOfSuburbs &Suburbs, std::string &sLastNode) {
  // The slot advances on each "</Suburb>" line, in step with the count the loader sized the array
  // by.
  size_t slot = 0;
  ForEachRecordLine(sText, [&](const std::string &line) {
    // Kept for every line seen, so a failed load can report the line it stopped on.
    sLastNode = line;
    // Skips any line holding the opening tag in any letter case, so a value on that line is not
    // read. "</SUBURB>" does not contain "<SUBURB>", so closing lines pass.
    if (Contains(UpperCase(line), "<SUBURB>")) return;
    if (slot >= Suburbs.size()) return;
    tSuburbRec &s = Suburbs[slot];
    // One field per line, tested in this order. "<ZoneName>" does not contain "<Name>", so the two
    // never collide. A close tag that shares a line with a value does not advance the slot. PCode
    // throws on bad text, while Zone falls back to 0.
    if (Contains(line, "<Name>"))
      s.Name = Value(line, "Name");
    else if (Contains(line, "<PCode>"))
      s.PCode = WholeNumber(Value(line, "PCode"));
    else if (Contains(line, "<Council>"))
      s.Council = Value(line, "Council");
    else if (Contains(line, "<Zone>"))
      s.Zone = StrToIntDef(Value(line, "Zone"), 0);
    else if (Contains(line, "<ZoneName>"))
      s.ZoneName = Value(line, "ZoneName");
    else if (Contains(line, "</Suburb>"))
      ++slot;
  });
}

// The unit elements in the order their tags are tested; each fills its own field.
struct tUnitElement {
  // The tag name without angle brackets; Value looks it up with this name.
  const char *Name;
  // Converts the value text and stores it in one field. Numeric fields fall back to 0, so a unit
  // line never throws.
  void (*Fill)(tORQUnitRec &Unit, const std::string &sValue);
};

// The first tag that matches wins, so a line holding two tags fills only the one listed earlier.
const tUnitElement kUnitElements[] = {
    {"UnitCode", [](tORQUnitRec &u, const std::string &v) { u.UnitCode = v; }},
    {"PCode", [](tORQUnitRec &u, const std::string &v) { u.PCode = StrToIntDef(v, 0); }},
    {"UnitName", [](tORQUnitRec &u, const std::string &v) { u.UnitName = v; }},
    {"District", [](tORQUnitRec &u, const std::string &v) { u.District = v; }},
    {"Region", [](tORQUnitRec &u, const std::string &v) { u.Region = v; }},
    {"Suburb", [](tORQUnitRec &u, const std::string &v) { u.Suburb = v; }},
    {"UnitManagerID",
     [](tORQUnitRec &u, const std::string &v) { u.UnitManagerID = StrToIntDef(v, 0); }},
    {"DOPhoneNo", [](tORQUnitRec &u, const std::string &v) { u.DOPhoneNo = v; }},
    {"TalkGroup", [](tORQUnitRec &u, const std::string &v) { u.TalkGroup = v; }},
    {"AddressLine1", [](tORQUnitRec &u, const std::string &v) { u.AddressLine1 = v; }},
    {"AddressLine2", [](tORQUnitRec &u, const std::string &v) { u.AddressLine2 = v; }},
    {"EmailAddress", [](tORQUnitRec &u, const std::string &v) { u.EmailAddress = v; }},
    {"OfficerPagerGroup",
     [](tORQUnitRec &u, const std::string &v) { u.OfficerPagerGroup = StrToIntDef(v, 0); }},
    {"GRNSamplePeriod",
     [](tORQUnitRec &u, const std::string &v) { u.GRNSamplePeriod = StrToIntDef(v, 0); }},
    {"AllPagerGroup",
     [](tORQUnitRec &u, const std::string &v) { u.AllPagerGroup = StrToIntDef(v, 0); }},
    {"Geometry.lat",
     [](tORQUnitRec &u, const std::string &v) { u.Geometry.lat = StrToFloatDef(v, 0); }},
    {"Geometry.lng",
     [](tORQUnitRec &u, const std::string &v) { u.Geometry.lng = StrToFloatDef(v, 0); }},
};

void FillUnits(const std::string &sText, ArrayOfORQUnits &Units, std::string &sLastNode) {
  // Starts at -1 and advances on each "<ORQUnit>" line, so lines before the first unit are
  // dropped. The return means a value on an opening line is not read.
  ptrdiff_t slot = -1;
  ForEachRecordLine(sText, [&](const std::string &line) {
    sLastNode = line;
    if (Contains(line, "<ORQUnit>")) {
      ++slot;
      return;
    }
    if (slot < 0 || slot >= static_cast<ptrdiff_t>(Units.size())) return;
    for (const tUnitElement &e : kUnitElements) {
      if (Contains(line, "<" + std::string(e.Name) + ">")) {
        e.Fill(Units[static_cast<size_t>(slot)], Value(line, e.Name));
        break;
      }
    }
  });
}

// Every line longer than 12 characters is one entry; there are no comment blocks.
ArrayOfString TaskTypeEntries(const std::string &sText) {
  ArrayOfString entries;
  ForEachLine(sText, [&entries](const std::string &line) {
    // The length test keeps the root tags out: "<TaskTypes>" has 11 characters and "</TaskTypes>"
    // has 12. "<TaskType>X</TaskType>" has 22 and gives "X".
    if (line.size() > 12) entries.push_back(Between(line, "<TaskType>", "</TaskType>"));
  });
  return entries;
}

// A failed read becomes an exception, which each loader catches and turns into -99.
void ReadFile(const std::string &sPath, std::string &sText) {
  if (!platform::ReadWholeFile(sPath, sText))
    throw EVQXError("Cannot open file \"" + sPath + "\"", "EFOpenError");
}

void SetResult(tRC &RC, int32_t iAsInt, const std::string &sAsStr) {
  RC.AsInt = iAsInt;
  RC.AsStr = sAsStr;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Indexes

namespace {

// A unit code of up to three bytes packed with its length (never 0).
using tUnitCode = decltype(tORQUnitRec::UnitCode);
// Three code bytes plus one length byte fill the 32 bits.
static_assert(tUnitCode::MaxLength <= 3, "a unit code packs into 32 bits");

// The length goes in the low byte and byte i of the code in byte i+1. "AB" packs to 2 | 'A'<<8 |
// 'B'<<16. A non-empty code never packs to 0, and codes that differ only in length get different
// keys.
uint32_t PackedCode(std::string_view sCode) {
  uint32_t k = static_cast<uint32_t>(sCode.size());
  for (size_t i = 0; i < sCode.size(); ++i)
    k |= static_cast<uint32_t>(static_cast<unsigned char>(sCode[i])) << (8 * (i + 1));
  return k;
}

// The views point into Texts, so Texts must outlive them.
std::vector<std::string_view> Views(const std::vector<std::string> &Texts) {
  return {Texts.begin(), Texts.end()};
}

}  // namespace

tSuburbIndex::tSuburbIndex(const ArrayOfSuburbs &Suburbs) {
  UpperNames.reserve(Suburbs.size());
  // The index owns these upper-cased copies, so the views handed to tNameEndings stay valid as
  // long as the index does.
  for (const tSuburbRec &s : Suburbs) UpperNames.push_back(UpperCase(s.Name));
  Names = tNameEndings(Views(UpperNames));
}

tUnitIndex::tUnitIndex(const ArrayOfORQUnits &Units) {
  std::vector<std::pair<uint32_t, int32_t>> codes;  // (packed code, list position)
  for (size_t i = 0; i < Units.size(); ++i)
    if (!Units[i].UnitCode.empty())
      codes.emplace_back(PackedCode(Units[i].UnitCode.view()), static_cast<int32_t>(i));
  if (codes.empty()) return;
  // Pairs sort by key and then by position. This groups equal codes and keeps each code's
  // positions ascending.
  std::sort(codes.begin(), codes.end());
  // A power of two, at least 4, and at least twice the number of coded units, so at most half the
  // slots are used and every probe reaches a free slot. With 5 codes the size goes 4, then 8, then
  // 16.
  size_t size = 4;
  while (size < 2 * codes.size()) size *= 2;
  slots_.resize(size);
  // With 16 slots the shift is 28, so Slot keeps the top 4 bits of the product.
  shift_ = 32 - std::countr_zero(size);
  positions_.reserve(codes.size());
  // Each run of equal keys becomes one slot, recording where the run starts in positions_ and how
  // long it is.
  for (size_t i = 0; i < codes.size();) {
    const uint32_t key = codes[i].first;
    const uint32_t first = static_cast<uint32_t>(positions_.size());
    for (; i < codes.size() && codes[i].first == key; ++i) positions_.push_back(codes[i].second);
    size_t at = Slot(key);
    while (slots_[at].Key != 0) at = (at + 1) & (slots_.size() - 1);
    slots_[at] = {key, first, static_cast<uint32_t>(positions_.size()) - first};
  }
}

// Multiplies by a fixed odd constant in 32-bit arithmetic, which wraps, and keeps the top bits as
// the slot index.
size_t tUnitIndex::Slot(uint32_t Key) const { return (Key * 2654435761u) >> shift_; }

void tUnitIndex::Called(std::string_view sText, std::vector<int32_t> &Positions) const {
  Positions.clear();
  if (slots_.empty()) return;
  const size_t n = sText.size();
  // g: where the paging group "2x" would begin; a code ends just before it.
  for (size_t g = 1; g + 2 <= n; ++g) {
    // The search stops one byte short of the end, so a found '2' always has a next character.
    const void *p = std::memchr(sText.data() + g, '2', n - 1 - g);
    if (!p) break;
    g = static_cast<size_t>(static_cast<const char *>(p) - sText.data());
    const char c = sText[g + 1];
    if (c != '0' && c != '3' && c != '9') continue;
    if (g + 2 < n && sText[g + 2] != ' ' && sText[g + 2] != '_') continue;
    // Tries each code length that ends just before g. In "ABC20 x", g is 3 and the tries are "C",
    // "BC" and "ABC", so every unit whose code matches one of them is called.
    for (size_t k = 1; k <= tUnitCode::MaxLength && k <= g; ++k) {
      const uint32_t key = PackedCode(sText.substr(g - k, k));
      // Probes from the code's home slot until it meets a free slot, which means the code is
      // absent.
      for (size_t at = Slot(key); slots_[at].Key != 0; at = (at + 1) & (slots_.size() - 1)) {
        if (slots_[at].Key != key) continue;
        const auto from = positions_.begin() + slots_[at].First;
        Positions.insert(Positions.end(), from, from + slots_[at].Count);
        break;
      }
    }
  }
  // The same unit can be reached from more than one suffix, and lists from separate codes arrive
  // unsorted.
  if (Positions.size() > 1) {
    std::sort(Positions.begin(), Positions.end());
    Positions.erase(std::unique(Positions.begin(), Positions.end()), Positions.end());
  }
}

// The automaton holds views into List, so List must stay alive and unchanged while the index is
// used.
tTaskTypeIndex::tTaskTypeIndex(const ArrayOfString &List) : Types(Views(List)) {}

// ---------------------------------------------------------------------------------------------
// Loaders

void LoadSuburbArrayFromXML(const std::string &FileName, tRC &RC) {
  tRoutine R("ORQLib.LoadSuburbArrayFromXML", true);
  std::lock_guard<std::mutex> g(gSuburbLoad);
  ArrayOfSuburbs suburbs;
  // Set once the array has its size. Only after that does a failure publish the partial array;
  // failures before it leave the old list in place.
  bool bSized = false;
  std::string sLastNode;
  try {
    R.Step(200);
    if (!platform::PathExists(FileName)) {
      SetResult(RC, -4, std::string("\"") + kSuburbFile + "\" not found");
      return;
    }
    R.Step(300);
    std::string text;
    ReadFile(FileName, text);
    R.Step(400);
    // Counting first lets the array be sized once before filling.
    suburbs.resize(static_cast<size_t>(CountLinesWith(text, "</Suburb>")));
    bSized = true;
    R.Step(500);
    FillSuburbs(text, suburbs, sLastNode);
    R.Step(600);
    const auto n = static_cast<int32_t>(suburbs.size());
    gSuburbs.Set(std::move(suburbs));
    SetResult(RC, n, "Count");
    RC.Count = n;
  } catch (const std::exception &e) {
    // The list keeps its new length and the records read before the failure.
    if (bSized) gSuburbs.Set(std::move(suburbs));
    // Reports the last step reached, which tells the reading step apart from the filling step.
    SetResult(RC, -99, "Exception. Trace=" + std::to_string(R.Log.Trace));
    R.Report(e, "", "sLastNode=" + sLastNode);
  }
}

void LoadORQUnitsArrayFromXML(const std::string &FileName, tRC &RC) {
  tRoutine R("ORQLib.LoadORQUnitsArrayFromXML", true);
  std::lock_guard<std::mutex> g(gUnitLoad);
  ArrayOfORQUnits units;
  bool bSized = false;
  std::string sLastNode;
  try {
    // An empty name means the unit file in the program folder.
    const std::string sFile = FileName.empty() ? platform::ProgramFolder() + kUnitFile : FileName;
    R.Step(200);
    if (!platform::PathExists(sFile)) {
      R.Step(300);
      tRC fetched;
      // The fetch result is not checked; the second existence test below decides whether the file
      // can be read.
      GetFileFromZellico(kUnitFile, R.TraceText(), fetched);
    }
    R.Step(400);
    if (!platform::PathExists(sFile)) {
      SetResult(RC, -4, sFile + " does not exist.");
      return;
    }
    R.Step(500);
    std::string text;
    ReadFile(sFile, text);
    units.resize(static_cast<size_t>(CountLinesWith(text, "<ORQUnit>")));
    bSized = true;
    R.Step(600);
    FillUnits(text, units, sLastNode);
    R.Step(700);
    const auto n = static_cast<int32_t>(units.size());
    gORQUnits.Set(std::move(units));
    SetResult(RC, n, "Count");
  } catch (const std::exception &e) {
    if (bSized) gORQUnits.Set(std::move(units));
    SetResult(RC, -99, "Exception.");
    R.Report(e, "", "sLastNode=" + sLastNode);
  }
}

void LoadTaskTypesFromXML(tRC &RC) {
  tRoutine R("ORQLib.LoadTaskTypesFromXML", true);
  std::lock_guard<std::mutex> g(gTaskTypeLoad);
  try {
    if (!platform::PathExists(kTaskTypeFile)) {
      SetResult(RC, -4, "TASKTYPES.XML does not exist.");
      return;
    }
    R.Step(200);
    std::string text;
    ReadFile(kTaskTypeFile, text);
    // The entries are built completely before Set, so a failure leaves the old list unchanged.
    ArrayOfString entries = TaskTypeEntries(text);
    R.Step(300);
    const auto n = static_cast<int32_t>(entries.size());
    gTaskTypes.Set(std::move(entries));
    SetResult(RC, n, "OK");
  } catch (const std::exception &e) {
    SetRC(RC, -99);
    R.Report(e, "");
  }
}

int32_t CountReferenceRecords(const std::string &FileName, const std::string &Text) {
  // A suburb counts only when its last Name line before "</Suburb>" held a non-empty value. A
  // nameless suburb adds nothing, and the flag resets after each close tag.
  if (IsFile(FileName, kSuburbFile)) {
    int32_t n = 0;
    bool bNamed = false;
    ForEachRecordLine(Text, [&](const std::string &line) {
      if (Contains(UpperCase(line), "<SUBURB>")) return;
      if (Contains(line, "<Name>"))
        bNamed = !Value(line, "Name").empty();
      else if (Contains(line, "</Suburb>")) {
        if (bNamed) ++n;
        bNamed = false;
      }
    });
    return n;
  }
  if (IsFile(FileName, kUnitFile)) {
    // Fills the full grammar and then counts units that have a code, so the count matches what a
    // load would index.
    ArrayOfORQUnits units(static_cast<size_t>(CountLinesWith(Text, "<ORQUnit>")));
    std::string sLastNode;
    FillUnits(Text, units, sLastNode);
    int32_t n = 0;
    for (const tORQUnitRec &u : units)
      if (!u.UnitCode.empty()) ++n;
    return n;
  }
  if (IsFile(FileName, kTaskTypeFile)) {
    int32_t n = 0;
    for (const std::string &entry : TaskTypeEntries(Text))
      if (!entry.empty()) ++n;
    return n;
  }
  // Callers treat -1 as "kind unknown".
  return -1;
}

// ---------------------------------------------------------------------------------------------
// Lookups. An entry with an empty name or code never matches, and an empty needle finds nothing.

void LoadORQUnitFromArray(const std::string &UnitCode, tORQUnitRec &Unit) {
  tRoutine R("ORQLib.LoadORQUnitFromArray", true);
  try {
    // The result of loading is ignored. If the list is still empty, the lookup below finds
    // nothing.
    if (gORQUnits.Get()->empty()) {
      tRC rc;
      LoadORQUnitsArrayFromXML("", rc);
    }
    R.Step(200);
    Unit.UnitCode.clear();
    Unit.UnitName.clear();
    Unit.District.clear();
    Unit.Region.clear();
    Unit.DOPhoneNo.clear();
    Unit.TalkGroup.clear();
    Unit.AddressLine1.clear();
    Unit.AddressLine2.clear();
    Unit.Suburb.clear();
    Unit.EmailAddress.clear();
    Unit.PCode = Unit.OfficerPagerGroup = Unit.AllPagerGroup = Unit.UDO = Unit.Escalation = 0;
    Unit.Geometry.lat = Unit.Geometry.lng = 0;
    Unit.Created = Unit.Modified = 0.0;
    Unit.Found = false;
    Unit.Index = -1;
    R.Step(300);
    // An empty code returns the reset record, with Found false.
    if (UnitCode.empty()) return;
    // Taken once, so the whole scan sees one list even if another thread publishes a new one.
    const auto units = gORQUnits.Get();
    for (const tORQUnitRec &u : *units) {
      if (!u.UnitCode.empty() && u.UnitCode == UnitCode) {
        // The copy brings the record's own Index, replacing the -1 set above.
        Unit = u;
        Unit.Found = true;
        return;
      }
    }
  } catch (const std::exception &e) {
    R.Report(e, "", "UnitCode=" + UnitCode);
  }
}

void SetSuburbDatabaseLoader(tSuburbDatabaseLoader Loader) {
  std::lock_guard<std::mutex> g(gDatabaseLoaderMutex);
  gDatabaseLoader = std::move(Loader);
}

void SuburbToSuburbRec(const std::string &Name, tSuburbRec &Suburb) {
  tRoutine R("ORQLib.SuburbToSuburbRec", true);
  try {
    // Set before the lookup, so a miss leaves these values. Name, Council and ZoneName keep the
    // caller's values on a miss.
    Suburb.PCode = 0;
    Suburb.Zone = -1;
    R.Step(200);
    if (gSuburbs.Get()->empty()) {
      tSuburbDatabaseLoader loader;
      {
        std::lock_guard<std::mutex> g(gDatabaseLoaderMutex);
        loader = gDatabaseLoader;
      }
      tRC rc;
      // Any outcome the loader reports in rc is discarded.
      if (loader) loader(R.TraceText(), rc);
    }
    R.Step(300);
    if (Name.empty()) return;
    const auto suburbs = gSuburbs.Get();
    for (const tSuburbRec &s : *suburbs) {
      // Exact match, letter case included.
      if (s.Name == Name) {
        Suburb = s;
        return;
      }
    }
  } catch (const std::exception &e) {
    R.Report(e, "", "Name=" + Name);
  }
}

std::string GetZoneNameFromSuburb(const std::string &Suburb) {
  tRoutine R("ORQLib.GetZoneNameFromSuburb", true);
  try {
    const std::string sName = UpperCase(Suburb);
    if (sName.empty()) return {};
    const auto suburbs = gSuburbs.Get();
    for (const tSuburbRec &s : *suburbs)
      if (s.Name == sName) return s.ZoneName;
    return {};
  } catch (const std::exception &e) {
    R.Report(e, "", "Suburb=" + Suburb);
    return "Exception!";
  }
}

std::string SuburbToCouncil(const std::string &Suburb) {
  tRoutine R("ORQLib.SuburbToCouncil", true);
  try {
    const auto suburbs = gSuburbs.Get();
    if (suburbs->empty()) return {};
    R.Step(200);
    const std::string sName = UpperCase(Suburb);
    if (!sName.empty())
      for (const tSuburbRec &s : *suburbs)
        if (!s.Council.empty() && UpperCase(s.Name) == sName) return s.Council;
    // An empty argument also gives "Unknown.".
    return "Unknown.";
  } catch (const std::exception &e) {
    R.Report(e, "", "Suburb=" + Suburb);
    return {};
  }
}

void CrewIDsToInitials(const std::string &CrewIDs, tRC &RC) {
  tRoutine R("ORQLib.CrewIDsToInitials", true);
  try {
    RC.AsInt = 0;
    RC.Count = 0;
    const auto members = gMembers.Get();
    if (members->empty()) {
      RC.AsInt = -44;
      return;
    }
    R.Step(200);
    // With 4 characters or fewer, AsStr is cleared and AsInt stays 0.
    if (CrewIDs.size() <= 4) {
      RC.AsStr.clear();
      return;
    }
    R.Step(300);
    // Wraps the list in commas and turns a trailing '.' into ','. "12,34." becomes ",12,34,", so
    // each id can be matched as ",id,".
    std::string s = CrewIDs;
    if (s.front() != ',') s.insert(s.begin(), ',');
    if (s.back() == '.') s.back() = ',';
    if (s.back() != ',') s += ',';
    R.Step(400);
    for (const tMemberRec &m : *members) {
      const std::string &sLabel = !m.Initials.empty() ? m.Initials : m.Name;
      if (sLabel.empty()) continue;
      // Members are applied in list order; a member with neither initials nor a name leaves its id
      // in place.
      s = StringReplace(s, "," + std::to_string(m.ID) + ",", "," + sLabel + ",", false, true);
    }
    R.Step(500);
    // Drops the outer commas and appends '.'. ",AB,CD," becomes "AB,CD." with Count 2, one more
    // than the number of commas.
    std::string sResult = s.substr(1, s.size() - 2) + ".";
    if (sResult == ".") sResult.clear();
    RC.AsStr = sResult;
    RC.Count = sResult.empty() ? 0 : CountOccurences(",", sResult) + 1;
  } catch (const std::exception &e) {
    R.Report(e, "", "CrewIDs=" + CrewIDs);
  }
}

void GetFileFromZellico(const std::string &FileName, const std::string &sCallingFunction, tRC &RC) {
  GetFileFromZellico(FileName, sCallingFunction, RC, [](const std::string &sName, const std::string &sContent) {
    const int32_t iRecords = CountReferenceRecords(sName, sContent);
    // Accepts fetched content that holds at least one record of its kind. For a name of no known
    // kind, any non-empty content is accepted.
    return iRecords > 0 || (iRecords < 0 && !sContent.empty());
  });
}

}  // namespace vqx
