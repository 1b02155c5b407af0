/*
 * Checks how column rules turn a row's column texts into integers, reals, date-times, texts and
 * flags, and what each rule gives for NULL. It also checks that a rule of the wrong kind is
 * refused, and that the report and member column maps fill their records field by field through
 * ApplyColumnMap. tTextRow is an in-memory tColumnSource that the column functions read through,
 * so each test sets only the columns it needs. The file ends with the cutting, copying and
 * comparing of ShortString.
 */
#include "taskdb/columns.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <stdexcept>

#include "tasklib/shortstring.h"

using namespace vqx;

namespace {

// One row of a table as column texts; a missing column or nullopt is NULL. Numbers and
// date-times are read from their texts the way a database client converts a column.
class tTextRow : public tColumnSource {
public:
  // The std::less<> comparator lets find take a string_view without building a std::string. An
  // absent key and a nullopt value both count as NULL.
  std::map<std::string, std::optional<std::string>, std::less<>> Columns;

  // Returns *this so that rows are built by chaining. Setting a column again overwrites it.
  tTextRow &Set(const std::string &sColumn, std::optional<std::string> sValue) {
    Columns[sColumn] = std::move(sValue);
    return *this;
  }
  bool IsNull(std::string_view sColumn) const override {
    auto it = Columns.find(sColumn);
    return it == Columns.end() || !it->second;
  }
  // StrToIntDef hands back the sentinel when the text does not parse. Throwing then makes a badly
  // read column fail the test instead of reading as a number.
  int32_t AsInteger(std::string_view sColumn) const override {
    const int32_t sentinel = -2147483647 - 1;
    const int32_t v = StrToIntDef(Text(sColumn), sentinel);
    if (v == sentinel) throw std::runtime_error("not an integer: " + std::string(sColumn));
    return v;
  }
  double AsReal(std::string_view sColumn) const override {
    double v = 0;
    if (!TryStrToFloat(Text(sColumn), v)) throw std::runtime_error("not a real");
    return v;
  }
  // A date-time is read as a real, so "45200.375" gives 45200.375.
  TDateTime AsDateTime(std::string_view sColumn) const override { return AsReal(sColumn); }
  std::string AsText(std::string_view sColumn) const override { return Text(sColumn); }

private:
  // Throws on NULL, so a column function that reads a value without asking IsNull first shows up
  // as an exception.
  std::string Text(std::string_view sColumn) const {
    if (IsNull(sColumn)) throw std::logic_error("read of a NULL column");
    return *Columns.find(sColumn)->second;
  }
};

// Searches the map in order for the entry of sField and throws out_of_range when the map has no
// such field.
template <class Rec>
const tColumnMapEntry<Rec> &Entry(std::span<const tColumnMapEntry<Rec>> Map,
                                  std::string_view sField) {
  for (const auto &e : Map)
    if (e.Field == sField) return e;
  throw std::out_of_range("no field " + std::string(sField));
}

// Only an exact "T" is true under Flag, while FlagUpperCasedFirst upper-cases the first character
// first, so "t" is true there. A NULL DateTime reads as 0, but a NULL DateTimeNullNotSet reads as
// -1.
TEST(ColumnRules, ConvertValuesAndNulls) {
  using R = tColumnRule;
  const struct {
    R Rule;
    std::optional<std::string> Value;
    const char *Expected;  // as tColumnMapEntry::Value shows it
  } cases[] = {
      {R::Integer, "42", "42"},
      {R::Integer, std::nullopt, "0"},
      {R::Real, "-34.9285", "-34.9285"},
      {R::Real, std::nullopt, "0"},
      {R::DateTime, "45200.375", "45200.375"},
      {R::DateTime, std::nullopt, "0"},
      {R::DateTimeNullNotSet, "45200.375", "45200.375"},
      {R::DateTimeNullNotSet, std::nullopt, "-1"},
      {R::Text, "  as stored ", "  as stored "},
      {R::Text, std::nullopt, ""},
      {R::TextTrimmed, "\t trimmed \r\n", "trimmed"},
      {R::TextTrimmed, std::nullopt, ""},
      {R::TextUpperCased, "Mixed Case", "MIXED CASE"},
      {R::Flag, "T", "True"},
      {R::Flag, "t", "False"},
      {R::Flag, "Y", "False"},
      {R::Flag, "True", "False"},
      {R::Flag, "1", "False"},
      {R::Flag, " T", "False"},
      {R::Flag, std::nullopt, "False"},
      {R::FlagUpperCasedFirst, "t", "True"},
      {R::FlagUpperCasedFirst, "T", "True"},
      {R::FlagUpperCasedFirst, "F", "False"},
      {R::FlagUpperCasedFirst, std::nullopt, "False"},
  };
  // Each case gets a fresh row holding the single column "C". The switch picks the accessor that
  // fits the rule's kind, and every text rule falls to the default.
  for (const auto &c : cases) {
    tTextRow row;
    row.Set("C", c.Value);
    std::string got;
    switch (c.Rule) {
      case R::Integer: got = std::to_string(ColumnAsInteger(row, "C", c.Rule)); break;
      case R::Real:
      case R::DateTime:
      case R::DateTimeNullNotSet: got = FloatToStr(ColumnAsReal(row, "C", c.Rule)); break;
      case R::Flag:
      case R::FlagUpperCasedFirst: got = ColumnAsFlag(row, "C", c.Rule) ? "True" : "False"; break;
      default: got = ColumnAsText(row, "C", c.Rule); break;
    }
    EXPECT_EQ(got, c.Expected) << "rule " << static_cast<int>(c.Rule) << " value "
                               << c.Value.value_or("NULL");
  }
}

// Each accessor is handed a rule of another kind and must throw logic_error, even though the
// column holds a value.
TEST(ColumnRules, ARuleThatDoesNotFitTheFieldIsRefused) {
  tTextRow row;
  row.Set("C", "T");
  EXPECT_THROW(ColumnAsInteger(row, "C", tColumnRule::Text), std::logic_error);
  EXPECT_THROW(ColumnAsFlag(row, "C", tColumnRule::Integer), std::logic_error);
  EXPECT_THROW(ColumnAsText(row, "C", tColumnRule::Flag), std::logic_error);
  EXPECT_THROW(ColumnAsReal(row, "C", tColumnRule::TextTrimmed), std::logic_error);
}

// The NULLs are mixed on purpose: ArrivedAtSceneDateTime and Mobile32 come out as -1, while
// CloseDate and UnitMobileDateTime come out as 0. This shows which date-time rule each field
// carries.
TEST(ReportColumnMap, ReportFieldsFollowTheirColumnsRules) {
  tTextRow row;
  row.Set("ID", "86290001")
      .Set("Air", "T")
      .Set("Anres", "t")
      .Set("ArrivedAtSceneDateTime", std::nullopt)
      .Set("CompletedDateTime", "45200.5")
      .Set("CloseDate", std::nullopt)
      .Set("UnitMobileDateTime", std::nullopt)
      .Set("Mobile32", std::nullopt)
      .Set("Notes", "  a note \r\n")
      .Set("Damage", "  kept as is ")
      .Set("Pcode", "5000")
      .Set("ORQIIMSSeqNo", "17")
      .Set("WindSpeed", "12")
      .Set("Geometry_lat", "-34.9285")
      .Set("ZoneName", " QHB:N  005Km ")
      .Set("Queue", "P");
  tReportRec r;
  // The row sets no AttachedORQUnits column, so it reads as NULL and gives "".
  r.Temp = 19.5;  // no column: keeps its value
  ApplyColumnMap(ReportColumnMap(), row, r);
  EXPECT_EQ(r.ID, 86290001);
  EXPECT_TRUE(r.Air);
  EXPECT_FALSE(r.Anres);
  EXPECT_EQ(r.ArrivedAtSceneDateTime, -1.0);
  EXPECT_EQ(r.CompletedDateTime, 45200.5);
  EXPECT_EQ(r.CloseDate, 0.0);
  EXPECT_EQ(r.UnitMobileDateTime, 0.0);  // a NULL turn-out time reads as 0, not as "not set"
  EXPECT_EQ(r.Mobile32, -1.0);
  EXPECT_EQ(r.Notes, "a note");
  EXPECT_EQ(r.Damage, "  kept as is ");
  EXPECT_EQ(r.PCode, 5000);
  EXPECT_EQ(r.ORQIIMSSeqNo, 17);
  // The one ORQIIMSSeqNo column fills both an integer field and a text field.
  EXPECT_EQ(r.ORQIIMSSeqNoText, "17");
  EXPECT_EQ(r.WindSpeed, 12.0);
  EXPECT_DOUBLE_EQ(r.GeometryLat, -34.9285);
  EXPECT_EQ(r.ZoneName, "QHB:N  005Km");
  EXPECT_EQ(r.Queue, "P");
  EXPECT_EQ(r.Temp, 19.5);
  EXPECT_EQ(r.AttachedORQUnits, "");  // NULL text
}

// A failed set insert marks a field the map names twice. The listed fields must not appear in the
// map at all.
TEST(ReportColumnMap, NamesEachFieldOnceAndLeavesTheLoadersOwnFieldsOut) {
  std::set<std::string_view> fields;
  for (const auto &e : ReportColumnMap()) EXPECT_TRUE(fields.insert(e.Field).second) << e.Field;
  for (const char *own : {"RC", "StopCall", "CrewInitials", "ZoneDistanceKm", "TaskDuration",
                          "Temp", "DutyOfficerInitials", "TravelTime", "VehiclesUsed"})
    EXPECT_FALSE(fields.count(own)) << own;
  // Every vehicle group keeps the order 31, 32, 41, 42.
  std::vector<std::string_view> mobiles;
  // Collects the Mobile fields in the order the map holds them.
  for (const auto &e : ReportColumnMap())
    if (e.Field.starts_with("Mobile")) mobiles.push_back(e.Field);
  EXPECT_EQ(mobiles,
            (std::vector<std::string_view>{"Mobile31", "Mobile32", "Mobile41", "Mobile42"}));
}

// The text fields are trimmed and then cut. Forty S's with spaces round them become 30 S's, 60 A's
// become 50, "ab" becomes "A" once it is cut and upper-cased, and "12:305" becomes "12:30".
// Lastname keeps its spaces. ActiveMember reads "t" as true, but Administrator and OnTask read it
// as false, so they follow different flag rules.
TEST(MemberColumnMap, MemberFieldsFollowTheirColumnsRules) {
  tTextRow row;
  row.Set("ID", "12")
      .Set("ActiveMember", "t")
      .Set("Administrator", "t")
      .Set("OnTask", "t")
      .Set("UDO", "T")
      .Set("Suburb", "  " + std::string(40, 'S') + "  ")
      .Set("ORQUnit", " QHB ")
      .Set("AddressLine1", std::string(60, 'A'))
      .Set("T_Card", "ab")
      .Set("DVO_31", "x1y")
      .Set("CrewLeader", "yes")
      .Set("Initials", " AB ")
      .Set("Name", " Jo ")
      .Set("Lastname", " Smith ")
      .Set("StatusSet", std::nullopt)
      .Set("DateOfBirth", std::nullopt)
      .Set("Geometry_lat", "-34.5")
      .Set("Geometry_lng", "138.5")
      .Set("Geometry_Timestamp", "45200.25")
      .Set("ResponseETA", "12:305")
      .Set("EncryptedPassword", "secret");
  tMemberRec m;
  // Street has no column, so the map must leave the value set here untouched.
  m.Geometry.Street = "kept";
  ApplyColumnMap(MemberColumnMap(), row, m);
  EXPECT_EQ(m.ID, 12);
  EXPECT_TRUE(m.ActiveMember);
  EXPECT_FALSE(m.Administrator);
  EXPECT_FALSE(m.OnTask);
  EXPECT_TRUE(m.UDO);
  EXPECT_EQ(m.Suburb, std::string(30, 'S'));
  EXPECT_EQ(m.ORQUnit, "QHB");
  EXPECT_EQ(m.AddressLine1, std::string(50, 'A'));
  EXPECT_EQ(m.T_Card, "A");
  EXPECT_EQ(m.DVO_31, "X1");
  EXPECT_EQ(m.CrewLeader, "YES");
  EXPECT_EQ(m.Initials, "AB");
  EXPECT_EQ(m.Name, "Jo");
  EXPECT_EQ(m.Lastname, " Smith ");
  EXPECT_EQ(m.StatusSet, -1.0);
  EXPECT_EQ(m.DateOfBirth, 0.0);
  EXPECT_EQ(m.Geometry.lat, -34.5);
  EXPECT_EQ(m.Geometry.lng, 138.5);
  EXPECT_EQ(m.Geometry.Timestamp, 45200.25);
  EXPECT_EQ(m.Geometry.Street, "kept");
  EXPECT_EQ(m.ResponseETA, "12:30");
  // The row holds a password, yet the field stays empty.
  EXPECT_EQ(m.EncryptedPassword, "");  // never read from the row
}

TEST(ShortString, CutsKeepsAndCompares) {
  // The 4-character literal is cut to the 3 characters the type holds.
  ShortString<3> s = "QHBX";
  EXPECT_EQ(s, "QHB");
  EXPECT_EQ(s.size(), 3u);
  s = std::string("AB");
  EXPECT_EQ(s.str(), "AB");
  ShortString<3> copy = s;
  s = "";
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(copy, "AB");
  // Concatenation works with a std::string on either side of the ShortString.
  EXPECT_EQ("unit " + copy + ".", "unit AB.");
  // The 300-character string is cut to 255.
  ShortString<255> wide(std::string(300, 'x'));
  EXPECT_EQ(wide.size(), 255u);
}

}  // namespace
