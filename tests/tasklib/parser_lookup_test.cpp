// The list lookups the parser makes through the lists' indexes, against a plain scan of the lists
// in their order: the index classes on random names and texts, the text search, then whole parses
// of generated pages against random lists that are replaced between rounds. The names come from a
// few syllables, so they overlap, begin one another, repeat, differ only in letter case or are
// empty.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "parser_ground.h"
#include "tasklib/nameindex.h"

using namespace vqx;

namespace {

using parsertest::ParserGround;

class tDraws {
public:
  explicit tDraws(uint32_t iSeed) : rng_(iSeed) {}
  int operator()(int iRange) { return std::uniform_int_distribution<int>(0, iRange - 1)(rng_); }
  template <class T>
  const T &Pick(const std::vector<T> &v) {
    return v[static_cast<size_t>((*this)(static_cast<int>(v.size())))];
  }

private:
  std::mt19937 rng_;
};

const std::vector<std::string> kSyllables = {"A",  "AB", "B", "BA",  "CAB",
                                             "ab", "a",  " ", "AB ", "PARK"};

std::string MadeUpName(tDraws &draw) {
  std::string s;
  for (int i = draw(4); i > 0; --i) s += draw.Pick(kSyllables);
  return s;
}

std::vector<std::string_view> Views(const std::vector<std::string> &v) {
  return {v.begin(), v.end()};
}

// The first name of the list equal to each text, or -1 (as the indexes count equal names).
int32_t FirstEqual(const std::vector<std::string> &Names, std::string_view s) {
  for (size_t i = 0; i < Names.size(); ++i)
    if (!Names[i].empty() && Names[i] == s) return static_cast<int32_t>(i);
  return -1;
}

TEST(NameIndexes, FindWhatAPlainScanOfTheNamesFinds) {
  tDraws draw(20241003);
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> names(static_cast<size_t>(draw(12)));
    for (std::string &n : names) n = MadeUpName(draw);
    std::string text;
    for (int i = draw(30); i > 0; --i)
      text += draw(3) ? draw.Pick(kSyllables) : std::string(1, "xZ,"[draw(3)]);
    SCOPED_TRACE(text);

    // Every occurrence of every name, as (name, end, length), in the order the scan reports them.
    std::vector<std::tuple<int32_t, size_t, size_t>> want, got;
    for (size_t end = 1; end <= text.size(); ++end)
      for (size_t len = end; len >= 1; --len) {
        const int32_t i = FirstEqual(names, std::string_view(text).substr(end - len, len));
        if (i >= 0) want.emplace_back(i, end, len);
      }
    const tNameAutomaton automaton(Views(names));
    automaton.Scan(text, [&](int32_t i, size_t end, size_t len) {
      got.emplace_back(i, end, len);
      return true;
    });
    ASSERT_EQ(got, want);

    // The names that end at each place, shorter first.
    const tNameEndings endings(Views(names));
    for (size_t end = 0; end <= text.size(); ++end) {
      std::vector<std::pair<int32_t, size_t>> wantAt, gotAt;
      for (size_t len = 1; len <= end; ++len) {
        const int32_t i = FirstEqual(names, std::string_view(text).substr(end - len, len));
        if (i >= 0) wantAt.emplace_back(i, len);
      }
      endings.At(text, end, [&](int32_t i, size_t len) { gotAt.emplace_back(i, len); });
      ASSERT_EQ(gotAt, wantAt) << "end " << end;
    }
  }
}

TEST(TextSearch, FindsWhatStdFindFinds) {
  // Short and long texts over few bytes, so needles stand often, overlap and reach the text's end.
  tDraws draw(7);
  const std::string kBytes = "  AB,P:=";
  auto text = [&](int n) {
    std::string s;
    for (int i = 0; i < n; ++i)
      s += kBytes[static_cast<size_t>(draw(static_cast<int>(kBytes.size())))];
    return s;
  };
  for (int round = 0; round < 3000; ++round) {
    const std::string s = text(draw(70));
    const std::string needle = text(1 + draw(5));
    const size_t from = static_cast<size_t>(draw(static_cast<int>(s.size()) + 2));
    ASSERT_EQ(FindText(s, needle, from), s.find(needle, from))
        << "\"" << s << "\" \"" << needle << "\" " << from;
  }
}

// ---------------------------------------------------------------------------------------------
// Whole parses against the plain scans

// The unit rule: the code, then "20", "23" or "29", then a blank, an underscore or the end.
bool PlainUnitCalled(const std::string &s, const std::string &sCode) {
  if (sCode.empty()) return false;
  for (size_t p = s.find(sCode); p != std::string::npos; p = s.find(sCode, p + 1)) {
    const size_t g = p + sCode.size();
    if (g + 2 > s.size() || s[g] != '2' || (s[g + 1] != '0' && s[g + 1] != '3' && s[g + 1] != '9'))
      continue;
    if (g + 2 == s.size() || s[g + 2] == ' ' || s[g + 2] == '_') return true;
  }
  return false;
}

std::string Between(const std::string &s, const std::string &a, const std::string &b) {
  const size_t p = s.find(a);
  if (p == std::string::npos) return {};
  std::string rest = s.substr(p + a.size());
  const size_t q = b.empty() ? std::string::npos : rest.find(b);
  return q == std::string::npos ? rest : rest.substr(0, q);
}

struct tExpected {
  std::string ORQUnit, TaskType, Suburb, Street, Attached;
};

// What the parser must give for a page of the generated form (no wrappers, entities or test-page
// placeholders, so the working text is the page itself), by plain scans in list order.
tExpected PlainParse(const std::string &sPage) {
  tExpected e;
  const std::string u = UpperCase(sPage);
  // Units.
  e.ORQUnit = "CFS";
  for (const tORQUnitRec &unit : *gORQUnits.Get()) {
    if (!PlainUnitCalled(sPage, unit.UnitCode.str())) continue;
    e.ORQUnit = unit.UnitCode.str();
    if (e.ORQUnit != "CFS") break;
  }
  for (const tORQUnitRec &unit : *gORQUnits.Get())
    if (PlainUnitCalled(sPage, unit.UnitCode.str())) e.Attached += unit.UnitCode.str() + ",";
  e.Attached = CommaToFullStop(e.Attached);
  // Priority place, then the task type before it.
  int iPriorityPos = 999, iPriority = 0;
  for (const auto &[m, prio] :
       std::vector<std::pair<std::string, int>>{{" P1 ", 1}, {" P2 ", 2}, {" P3 ", 3}}) {
    const size_t p = sPage.find(m);
    if (p != std::string::npos && static_cast<int>(p) + 1 < iPriorityPos) {
      iPriorityPos = static_cast<int>(p) + 1;
      iPriority = prio;
    }
  }
  for (const std::string &t : *gTaskTypes.Get()) {
    const size_t p = t.empty() ? std::string::npos : u.find(t);
    if (p != std::string::npos && static_cast<int>(p) + 1 < iPriorityPos) {
      e.TaskType = t;
      break;
    }
  }
  // Suburb: the first name of the list in the first form it stands in.
  std::string v = u;
  if (const size_t p = v.find("LIGHTHOUSE "); p != std::string::npos) v.erase(p, 11);
  std::string uAfter = u;
  for (const tSuburbRec &s : *gSuburbs.Get()) {
    const std::string name = UpperCase(s.Name);
    if (name.empty()) continue;
    for (const char *form : {" MAP", ",MAP", "MAP", ": ", " ,", ",,"}) {
      if (v.find(name + form) == std::string::npos) continue;
      e.Suburb = s.Name;
      const size_t at = uAfter.find(name + form);
      uAfter.replace(at, name.size() + std::string(form).size(), name + " MAP");
      break;
    }
    if (!e.Suburb.empty()) break;
  }
  // Street: between the priority marker and the suburb.
  std::string st =
      Trim(Between(uAfter, " P" + std::to_string(iPriority) + " ", UpperCase(e.Suburb) + " MAP"));
  if (const size_t p = st.find(",=="); p != std::string::npos) st.resize(p);
  if (!st.empty() && st.back() == ',') st.pop_back();
  const size_t b = st.find_first_not_of(" :@");
  st.erase(0, b == std::string::npos ? st.size() : b);
  e.Street = Trim(st);
  return e;
}

class ParserLookups : public ParserGround {
protected:
  void SetUp() override {
    ParserGround::SetUp();
    SetORQLibBuild(tORQLibBuild::Tool);  // no trace files: only the lookups are under test
  }
};

TEST_F(ParserLookups, PagesGiveWhatAPlainScanOfTheListsGives) {
  tDraws draw(4242);
  const std::vector<std::string> kTypes = {"TREE DOWN", "TREE",         "DOWN",
                                           "tree down", "TREE DOWN P2", ""};
  const std::vector<std::string> kForms = {
      " MAP:ADL 1 A1,==X", ",MAP:X", "MAP:X", ": X", " ,X", ",,==X", " X"};
  int iPages = 0;
  std::set<std::string> suburbsSeen;
  for (int round = 0; round < 150; ++round) {
    // New lists each round: the parser must read every page against the lists of its time.
    ArrayOfSuburbs suburbs(static_cast<size_t>(1 + draw(10)));
    for (tSuburbRec &s : suburbs) s.Name = MadeUpName(draw);
    gSuburbs.Set(suburbs);
    ArrayOfORQUnits units(static_cast<size_t>(draw(8)));
    for (tORQUnitRec &u : units) u.UnitCode = MadeUpName(draw).substr(0, 3);
    if (!units.empty() && draw(3) == 0) units[0].UnitCode = "CFS";
    gORQUnits.Set(units);
    ArrayOfString types;
    for (int i = draw(5); i > 0; --i) types.push_back(draw.Pick(kTypes));
    gTaskTypes.Set(types);

    for (int i = 0; i < 8; ++i) {
      std::string page = "*CFSRES INC:S0042 03/10/24 14:05 ";
      if (draw(2)) page += draw.Pick(kTypes) + " ";
      page += draw(4) ? " P2 " : "";
      page += "12 MAIN ST ";
      for (int k = draw(4); k > 0; --k) page += MadeUpName(draw) + draw.Pick(kForms) + " ";
      if (draw(3) == 0) page += "LIGHTHOUSE ";
      for (int k = draw(3); k > 0; --k)
        page += MadeUpName(draw).substr(0, 3) + std::string("2") + "039"[draw(3)] +
                (draw(2) ? "_" : " ");
      page = Trim(page);
      SCOPED_TRACE(page);

      const tExpected want = PlainParse(page);
      tGRNPageRec got;
      ParseRawTextToGRNPage(page, "test", got);
      ASSERT_EQ(got.ORQUnit, want.ORQUnit);
      ASSERT_EQ(got.TaskType, want.TaskType);
      ASSERT_EQ(got.Suburb, want.Suburb);
      if (!want.Suburb.empty()) ASSERT_EQ(got.Street, want.Street);
      tReportRec report;
      ParseRawTextToReport(page, "test", report);
      ASSERT_EQ(report.AttachedORQUnits, want.Attached);
      suburbsSeen.insert(want.Suburb);
      ++iPages;
    }
  }
  EXPECT_EQ(iPages, 1200);
  EXPECT_GT(suburbsSeen.size(), 20u) << "the pages name many different suburbs";
}

}  // namespace
