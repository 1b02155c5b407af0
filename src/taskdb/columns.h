// How a column of a task-database row becomes a field of a record: the conversion rules, and one
// map per record that names, for every field taken from a column, the column and its rule. The
// database loaders read rows through tColumnSource and apply the maps.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/compat.h"
#include "taskdb/reftables.h"
#include "tasklib/records.h"
#include "tasklib/reflists.h"

namespace vqx {

enum class tColumnRule {
  Integer,             // read as an integer; NULL gives 0 (into a real field: the same, as a real)
  Real,                // read as a real; NULL gives 0.0
  DateTime,            // read as a date-time; NULL gives 0.0
  DateTimeNullNotSet,  // NULL gives -1.0 (not set), tested before the column is read
  Text,                // read as text; NULL gives the empty text
  TextTrimmed,         // ... with bytes of code 32 or below removed at both ends
  TextUpperCased,      // ... converted to upper case
  Flag,                // True exactly when the text is "T", compared as stored; NULL gives False
  FlagUpperCasedFirst  // True when the upper-cased text is "T"
};

// The current row of a query, read column by column by name.
class tColumnSource {
public:
  virtual ~tColumnSource() = default;
  virtual bool IsNull(std::string_view sColumn) const = 0;
  virtual int32_t AsInteger(std::string_view sColumn) const = 0;
  virtual double AsReal(std::string_view sColumn) const = 0;
  virtual TDateTime AsDateTime(std::string_view sColumn) const = 0;
  virtual std::string AsText(std::string_view sColumn) const = 0;
};

// One column converted by a rule, for each kind of field. A rule that does not fit the kind is a
// programming error and throws std::logic_error.
int32_t ColumnAsInteger(const tColumnSource &Row, std::string_view sColumn, tColumnRule Rule);
double ColumnAsReal(const tColumnSource &Row, std::string_view sColumn, tColumnRule Rule);
std::string ColumnAsText(const tColumnSource &Row, std::string_view sColumn, tColumnRule Rule);
bool ColumnAsFlag(const tColumnSource &Row, std::string_view sColumn, tColumnRule Rule);

// Whether a rule fits a kind of field (Integer, Real/TDateTime, Boolean, text).
template <class F>
constexpr bool ColumnRuleFits(tColumnRule Rule) {
  using R = tColumnRule;
  if constexpr (std::is_same_v<F, int32_t>)
    return Rule == R::Integer;
  else if constexpr (std::is_same_v<F, double>)
    return Rule == R::Integer || Rule == R::Real || Rule == R::DateTime ||
           Rule == R::DateTimeNullNotSet;
  else if constexpr (std::is_same_v<F, bool>)
    return Rule == R::Flag || Rule == R::FlagUpperCasedFirst;
  else
    return Rule == R::Text || Rule == R::TextTrimmed || Rule == R::TextUpperCased;
}

// One field taken from one column.
template <class Rec>
struct tColumnMapEntry {
  std::string_view Field;   // the field's name ("Geometry.lat" for a nested one)
  std::string_view Column;  // the column's name as the table names it
  tColumnRule Rule;
  void (*Store)(Rec &Record, const tColumnSource &Row, std::string_view sColumn, tColumnRule Rule);
  // The field's value as text (numbers in decimal, flags "True"/"False"), for traces and tests.
  std::string (*Value)(const Rec &Record);
};

// Every tReportRec field that a TASKS column gives, in field order. Not in the map: RC, ReAttend,
// Temp and DutyOfficerInitials (no column), CrewInitials, ZoneDistanceKm and the durations, km
// total and vehicle count (worked out by the report loader), and StopCall (its column is read by
// the report loader's own rule).
std::span<const tColumnMapEntry<tReportRec>> ReportColumnMap();

// Every tMemberRec field that a Members column gives, in field order; Geometry takes lat, lng and
// Timestamp from Geometry_lat, Geometry_lng and Geometry_Timestamp. EncryptedPassword is not in the
// map: the programs never read it into memory.
std::span<const tColumnMapEntry<tMemberRec>> MemberColumnMap();

// The Suburbs, Units, TCards and Ropes columns of the list records, and the GRN_INCIDENT_PAGES
// columns of the page record, in the order the loaders read them. Not in the unit map: Index,
// GRNSamplePeriod, Found and Spare (no column); not in the page map: Spare1, Spare2 and RC.
std::span<const tColumnMapEntry<tSuburbRec>> SuburbColumnMap();
std::span<const tColumnMapEntry<tORQUnitRec>> UnitColumnMap();
std::span<const tColumnMapEntry<tTCardRec>> TCardColumnMap();
std::span<const tColumnMapEntry<tRopeRec>> RopeColumnMap();
std::span<const tColumnMapEntry<tGRNPageRec>> GRNPageColumnMap();

// Stores every mapped column of the row into the record; other fields keep their values.
template <class Rec>
void ApplyColumnMap(std::span<const tColumnMapEntry<Rec>> Map, const tColumnSource &Row,
                    Rec &Record) {
  for (const auto &e : Map) e.Store(Record, Row, e.Column, e.Rule);
}

}  // namespace vqx
