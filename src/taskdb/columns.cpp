/*
 * Maps database columns onto the fields of the service's record types and converts each column
 * value by a rule. Each table has a constexpr array of map entries built by Col or ColNested.
 * These check at compile time that the rule fits the field's type, then pair the field and column
 * names with two generated functions: one stores a row's column into the field through Convert and
 * the ColumnAs* readers, the other renders the field as text through Show. The ColumnAs* readers
 * repeat the rule check at run time and throw std::logic_error on a mismatch. They turn a null
 * column into 0, 0.0, -1.0, false or an empty string. The *ColumnMap functions hand out the arrays
 * as spans.
 */
#include "taskdb/columns.h"

#include <array>
#include <stdexcept>

namespace vqx {

namespace {

// Shared failure path of the ColumnAs* readers when a rule does not suit the reader asked for. The
// message ends with the column name, so ColumnAsInteger(Row, "ID", Text) throws "column rule does
// not fit the field: ID". It is marked noreturn, so a caller such as ColumnAsReal needs no return
// statement after calling it.
[[noreturn]] void RuleDoesNotFit(std::string_view sColumn) {
  throw std::logic_error("column rule does not fit the field: " + std::string(sColumn));
}

// Splits a pointer-to-data-member type into the class it belongs to and the field's type. The
// primary template is only declared, so passing anything other than a data-member pointer fails to
// compile for lack of a definition.
template <class T>
struct tMemberOf;
// Matches F C::*; for &tReportRec::Air, Class is tReportRec and Field is the declared type of Air.
template <class C, class F>
struct tMemberOf<F C::*> {
  using Class = C;
  using Field = F;
};

// Picks the reader from the field's own type and passes the rule through unchanged, so the reader,
// not Convert, decides whether the rule suits it.
template <class F>
void Convert(F &Field, const tColumnSource &Row, std::string_view sColumn, tColumnRule Rule) {
  // if constexpr keeps only the branch for F, so an int32_t field never instantiates the text
  // assignment. A double field goes to ColumnAsReal, which also accepts the Integer and both
  // date-time rules.
  if constexpr (std::is_same_v<F, int32_t>)
    Field = ColumnAsInteger(Row, sColumn, Rule);
  else if constexpr (std::is_same_v<F, double>)
    Field = ColumnAsReal(Row, sColumn, Rule);
  else if constexpr (std::is_same_v<F, bool>)
    Field = ColumnAsFlag(Row, sColumn, Rule);
  else
    Field = ColumnAsText(Row, sColumn, Rule);  // std::string or ShortString<N>, which cuts
}

// There is one instantiation per member pointer, so a map entry can hold a plain function pointer
// with the member fixed in its type rather than stored as data; this is what lets the tables be
// constexpr.
template <auto Member>
void StoreField(typename tMemberOf<decltype(Member)>::Class &Record, const tColumnSource &Row,
                std::string_view sColumn, tColumnRule Rule) {
  // Writes straight into the caller's record through the member pointer; the record's other fields
  // are left as they were.
  Convert(Record.*Member, Row, sColumn, Rule);
}

// Same as StoreField for a field inside a struct member, such as Geometry.lat. Only Outer's class
// decides the record type; Inner just picks the field within that struct.
template <auto Outer, auto Inner>
void StoreNested(typename tMemberOf<decltype(Outer)>::Class &Record, const tColumnSource &Row,
                 std::string_view sColumn, tColumnRule Rule) {
  // .* groups left to right, so this is (Record.*Outer).*Inner: first the inner struct, then its
  // field.
  Convert(Record.*Outer.*Inner, Row, sColumn, Rule);
}

// Renders one field as text for the show side of a map entry.
template <class F>
std::string Show(const F &Field) {
  // Flags show as "True" or "False", not as the "T" that ColumnAsFlag reads. Reals go through
  // FloatToStr. Any other type is converted to std::string, which a short string field must
  // support for the table to compile.
  if constexpr (std::is_same_v<F, int32_t>)
    return std::to_string(Field);
  else if constexpr (std::is_same_v<F, double>)
    return FloatToStr(Field);
  else if constexpr (std::is_same_v<F, bool>)
    return Field ? "True" : "False";
  else
    return std::string(Field);
}

// Read-only counterpart of StoreField, with one instantiation per member for the same reason.
template <auto Member>
std::string ShowField(const typename tMemberOf<decltype(Member)>::Class &Record) {
  return Show(Record.*Member);
}

// Like ShowField, but reached through the outer struct and then its field.
template <auto Outer, auto Inner>
std::string ShowNested(const typename tMemberOf<decltype(Outer)>::Class &Record) {
  return Show(Record.*Outer.*Inner);
}

// Compile-time test that Col and ColNested run before an entry is built.
template <class F>
constexpr bool FitsField(tColumnRule Rule) {
  // The four plain types are checked as themselves. Any other type is checked against the
  // std::string rules, matching Convert's last branch, which reads such a field as text.
  if constexpr (std::is_same_v<F, int32_t> || std::is_same_v<F, double> ||
                std::is_same_v<F, bool> || std::is_same_v<F, std::string>)
    return ColumnRuleFits<F>(Rule);
  else
    return ColumnRuleFits<std::string>(Rule);  // a short string
}

// An entry whose rule is checked against the field's type when the program is compiled.
template <auto Member>
consteval auto Col(std::string_view sField, std::string_view sColumn, tColumnRule Rule) {
  using M = tMemberOf<decltype(Member)>;
  // A throw reached while evaluating a consteval call is not a constant expression. So an entry
  // such as Col<&tReportRec::Air>("Air", Integer) for a bool field stops the build instead of
  // failing at run time, and the thrown string is never caught.
  if (!FitsField<typename M::Field>(Rule)) throw "column rule does not fit the field";
  // The entry carries the display name, column name, rule and the two generated functions. Its
  // class comes from the member pointer, so all entries of one table share one element type.
  return tColumnMapEntry<typename M::Class>{sField, sColumn, Rule, &StoreField<Member>,
                                            &ShowField<Member>};
}

// For a field inside a struct member. The fitting check uses Inner's field type, since that is
// what gets stored.
template <auto Outer, auto Inner>
consteval auto ColNested(std::string_view sField, std::string_view sColumn, tColumnRule Rule) {
  using M = tMemberOf<decltype(Outer)>;
  if (!FitsField<typename tMemberOf<decltype(Inner)>::Field>(Rule))
    throw "column rule does not fit the field";
  // The entry type follows Outer's class, so nested entries mix with plain Col entries in one
  // table, as in kMemberColumns.
  return tColumnMapEntry<typename M::Class>{sField, sColumn, Rule, &StoreNested<Outer, Inner>,
                                            &ShowNested<Outer, Inner>};
}

// Short form for the usual case where the column has the same name as the field.
template <auto Member>
consteval auto Col(std::string_view sField, tColumnRule Rule) {
  // Col<&tReportRec::ID>("ID", Integer) thus reads column "ID". Tables use the three-argument form
  // where the names differ, such as field "PCode" reading column "Pcode".
  return Col<Member>(sField, sField, Rule);
}

using enum tColumnRule;

// Class template argument deduction gives each array its element type and length from its entries,
// so adding a line adds a column with no count to update. ORQIIMSSeqNo and ORQIIMSSeqNoText both
// read column "ORQIIMSSeqNo", once as an integer and once as text. Date-times read with
// DateTimeNullNotSet give -1.0 for a null rather than 0.0.
constexpr std::array kReportColumns{
    Col<&tReportRec::ID>("ID", Integer),
    Col<&tReportRec::AdditionalCrew>("AdditionalCrew", Text),
    Col<&tReportRec::Air>("Air", Flag),
    Col<&tReportRec::AirPressure>("AirPressure", Integer),
    Col<&tReportRec::Anres>("Anres", Flag),
    Col<&tReportRec::AttachedORQUnits>("AttachedORQUnits", Text),
    Col<&tReportRec::ArrivedAtSceneDateTime>("ArrivedAtSceneDateTime", DateTimeNullNotSet),
    Col<&tReportRec::Archived>("Archived", Flag),
    Col<&tReportRec::AssistingAgencyLocalCouncil>("AssistingAgencyLocalCouncil", Flag),
    Col<&tReportRec::AssistingAgencyCharity>("AssistingAgencyCharity", Flag),
    Col<&tReportRec::AssistingAgencyCFS>("AssistingAgencyCFS", Flag),
    Col<&tReportRec::AssistingAgencyEPA>("AssistingAgencyEPA", Flag),
    Col<&tReportRec::AssistingAgencyGas>("AssistingAgencyGas", Flag),
    Col<&tReportRec::AssistingAgencyMFS>("AssistingAgencyMFS", Flag),
    Col<&tReportRec::AssistingAgencyOther>("AssistingAgencyOther", Flag),
    Col<&tReportRec::AssistingAgencyOtherORQUnit>("AssistingAgencyOtherORQUnit", Flag),
    Col<&tReportRec::AssistingAgencyRSPCA>("AssistingAgencyRSPCA", Flag),
    Col<&tReportRec::AssistingAgencySAAS>("AssistingAgencySAAS", Flag),
    Col<&tReportRec::AssistingAgencySAPOL>("AssistingAgencySAPOL", Flag),
    Col<&tReportRec::AssistingAgencySAPowerNetworks>("AssistingAgencySAPowerNetworks", Flag),
    Col<&tReportRec::AssistingAgencySAWater>("AssistingAgencySAWater", Flag),
    Col<&tReportRec::AssistingAgencyVMR>("AssistingAgencyVMR", Flag),
    Col<&tReportRec::AssistingAgencyWelfare>("AssistingAgencyWelfare", Flag),
    Col<&tReportRec::Chainsaw>("Chainsaw", Flag),
    Col<&tReportRec::CloseDate>("CloseDate", DateTime),
    Col<&tReportRec::Comm>("Comm", Flag),
    Col<&tReportRec::CompletedDateTime>("CompletedDateTime", DateTimeNullNotSet),
    Col<&tReportRec::Council>("Council", Text),
    Col<&tReportRec::CrewIDs>("CrewIDs", Text),
    Col<&tReportRec::CrewInjuries>("CrewInjuries", Flag),
    Col<&tReportRec::Cserv>("Cserv", Flag),
    Col<&tReportRec::Damage>("Damage", Text),
    Col<&tReportRec::DefaultedFromUnit>("DefaultedFromUnit", Flag),
    Col<&tReportRec::DefaultedToUnit>("DefaultedToUnit", Flag),
    Col<&tReportRec::DepartedFromSceneDateTime>("DepartedFromSceneDateTime", DateTimeNullNotSet),
    Col<&tReportRec::Drill>("Drill", Flag),
    Col<&tReportRec::DriverIDs>("DriverIDs", Text),
    Col<&tReportRec::DutyOfficerID>("DutyOfficerID", Integer),
    Col<&tReportRec::EnteredByID>("EnteredByID", Integer),
    Col<&tReportRec::EnteredDate>("EnteredDate", DateTime),
    Col<&tReportRec::EOC>("EOC", Flag),
    Col<&tReportRec::Equipment>("Equipment", Text),
    Col<&tReportRec::Evac>("Evac", Flag),
    Col<&tReportRec::Extrication>("Extrication", Flag),
    Col<&tReportRec::Fire>("Fire", Flag),
    Col<&tReportRec::FirstAid>("FirstAid", Flag),
    Col<&tReportRec::Flood>("Flood", Flag),
    Col<&tReportRec::GeometryLat>("GeometryLat", "Geometry_lat", Real),
    Col<&tReportRec::GeometryLng>("GeometryLng", "Geometry_lng", Real),
    Col<&tReportRec::FollowupRequired>("FollowupRequired", Flag),
    Col<&tReportRec::FollowupNote>("FollowupNote", Text),
    Col<&tReportRec::Gen>("Gen", Flag),
    Col<&tReportRec::Gres>("Gres", Flag),
    Col<&tReportRec::HandTools>("HandTools", Flag),
    Col<&tReportRec::Haz>("Haz", Flag),
    Col<&tReportRec::Hydrolics>("Hydrolics", Flag),
    Col<&tReportRec::InfringementRedLight>("InfringementRedLight", Flag),
    Col<&tReportRec::InfringementSpeed>("InfringementSpeed", Flag),
    Col<&tReportRec::InjuryDetails>("InjuryDetails", Text),
    Col<&tReportRec::InsuranceCompany>("InsuranceCompany", Text),
    Col<&tReportRec::Ladder>("Ladder", Flag),
    Col<&tReportRec::LoanEquipment>("LoanEquipment", Flag),
    Col<&tReportRec::LocalIncidentNo>("LocalIncidentNo", Text),
    Col<&tReportRec::Lighting>("Lighting", Flag),
    Col<&tReportRec::Lights>("Lights", Flag),
    Col<&tReportRec::Marine>("Marine", Flag),
    Col<&tReportRec::Misc>("Misc", Flag),
    Col<&tReportRec::ModifiedBy>("ModifiedBy", Integer),
    Col<&tReportRec::MFSAcknowledged>("MFSAcknowledged", Flag),
    Col<&tReportRec::MFSCleared>("MFSCleared", Flag),
    Col<&tReportRec::Notes>("Notes", TextTrimmed),
    Col<&tReportRec::Other>("Other", Text),
    Col<&tReportRec::PCode>("PCode", "Pcode", Integer),
    Col<&tReportRec::Photos>("Photos", Flag),
    Col<&tReportRec::PowLi>("PowLi", Flag),
    Col<&tReportRec::PR>("PR", Flag),
    Col<&tReportRec::PropJack>("PropJack", Flag),
    Col<&tReportRec::Pump>("Pump", Flag),
    Col<&tReportRec::Queue>("Queue", Text),
    Col<&tReportRec::QueueOrder>("QueueOrder", Integer),
    Col<&tReportRec::Rail>("Rail", Flag),
    Col<&tReportRec::RAR>("RAR", Flag),
    Col<&tReportRec::Risks>("Risks", Integer),
    Col<&tReportRec::PumpingTrailer>("PumpingTrailer", Flag),
    Col<&tReportRec::Rope>("Rope", Flag),
    Col<&tReportRec::SandBags>("SandBags", Flag),
    Col<&tReportRec::SAR>("SAR", Flag),
    Col<&tReportRec::ORQIIMSNo>("ORQIIMSNo", Integer),
    Col<&tReportRec::ORQIIMSStatus>("ORQIIMSStatus", Text),
    Col<&tReportRec::ORQIIMSSeqNo>("ORQIIMSSeqNo", Integer),
    Col<&tReportRec::ORQIIMSSeqNoText>("ORQIIMSSeqNoText", "ORQIIMSSeqNo", Text),
    Col<&tReportRec::ShoringTrailer>("ShoringTrailer", Flag),
    Col<&tReportRec::Siren>("Siren", Flag),
    Col<&tReportRec::StarDrop>("StarDrop", Flag),
    Col<&tReportRec::SubmittedBy>("SubmittedBy", Integer),
    Col<&tReportRec::Tarp>("Tarp", Flag),
    Col<&tReportRec::TaskSentToORQHQ>("TaskSentToORQHQ", Flag),
    Col<&tReportRec::TeamLeaderID>("TeamLeaderID", Integer),
    Col<&tReportRec::TrafficControl>("TrafficControl", Flag),
    Col<&tReportRec::TPT>("TPT", Flag),
    Col<&tReportRec::UnitMobileDateTime>("UnitMobileDateTime", DateTime),
    Col<&tReportRec::UnitVehicleKM>("UnitVehicleKM", Integer),
    Col<&tReportRec::UnitVehicleKMStart>("UnitVehicleKMStart", Integer),
    Col<&tReportRec::UnitVehicleKM31>("UnitVehicleKM31", Integer),
    Col<&tReportRec::UnitVehicleKM32>("UnitVehicleKM32", Integer),
    Col<&tReportRec::UnitVehicleKM41>("UnitVehicleKM41", Integer),
    Col<&tReportRec::UnitVehicleKM42>("UnitVehicleKM42", Integer),
    Col<&tReportRec::UnitVehicleKMStart31>("UnitVehicleKMStart31", Integer),
    Col<&tReportRec::UnitVehicleKMStart32>("UnitVehicleKMStart32", Integer),
    Col<&tReportRec::UnitVehicleKMStart41>("UnitVehicleKMStart41", Integer),
    Col<&tReportRec::UnitVehicleKMStart42>("UnitVehicleKMStart42", Integer),
    Col<&tReportRec::UnitVehicleKMArrive31>("UnitVehicleKMArrive31", Integer),
    Col<&tReportRec::UnitVehicleKMArrive32>("UnitVehicleKMArrive32", Integer),
    Col<&tReportRec::UnitVehicleKMArrive41>("UnitVehicleKMArrive41", Integer),
    Col<&tReportRec::UnitVehicleKMArrive42>("UnitVehicleKMArrive42", Integer),
    Col<&tReportRec::DriverID31>("DriverID31", Integer),
    Col<&tReportRec::DriverID32>("DriverID32", Integer),
    Col<&tReportRec::DriverID41>("DriverID41", Integer),
    Col<&tReportRec::DriverID42>("DriverID42", Integer),
    Col<&tReportRec::CommsID31>("CommsID31", Integer),
    Col<&tReportRec::CommsID32>("CommsID32", Integer),
    Col<&tReportRec::CommsID41>("CommsID41", Integer),
    Col<&tReportRec::CommsID42>("CommsID42", Integer),
    Col<&tReportRec::NavID31>("NavID31", Integer),
    Col<&tReportRec::NavID32>("NavID32", Integer),
    Col<&tReportRec::NavID41>("NavID41", Integer),
    Col<&tReportRec::NavID42>("NavID42", Integer),
    Col<&tReportRec::ArrivedAtScene31>("ArrivedAtScene31", DateTimeNullNotSet),
    Col<&tReportRec::ArrivedAtScene32>("ArrivedAtScene32", DateTimeNullNotSet),
    Col<&tReportRec::ArrivedAtScene41>("ArrivedAtScene41", DateTimeNullNotSet),
    Col<&tReportRec::ArrivedAtScene42>("ArrivedAtScene42", DateTimeNullNotSet),
    Col<&tReportRec::Mobile31>("Mobile31", DateTimeNullNotSet),
    Col<&tReportRec::Mobile32>("Mobile32", DateTimeNullNotSet),
    Col<&tReportRec::Mobile41>("Mobile41", DateTimeNullNotSet),
    Col<&tReportRec::Mobile42>("Mobile42", DateTimeNullNotSet),
    Col<&tReportRec::SACADNo>("SACADNo", Text),
    Col<&tReportRec::UnitManagerID>("UnitManagerID", Integer),
    Col<&tReportRec::Vehicle21>("Vehicle21", Flag),
    Col<&tReportRec::Vehicle31>("Vehicle31", Flag),
    Col<&tReportRec::Vehicle32>("Vehicle32", Flag),
    Col<&tReportRec::Vehicle33>("Vehicle33", Flag),
    Col<&tReportRec::Vehicle41>("Vehicle41", Flag),
    Col<&tReportRec::Vehicle42>("Vehicle42", Flag),
    Col<&tReportRec::Vehicle43>("Vehicle43", Flag),
    Col<&tReportRec::Vehicle61>("Vehicle61", Flag),
    Col<&tReportRec::Vehicle62>("Vehicle62", Flag),
    Col<&tReportRec::Vehicle91>("Vehicle91", Flag),
    Col<&tReportRec::VehicleRAAT>("VehicleRAAT", Flag),
    Col<&tReportRec::VehicleTLR>("VehicleTLR", Flag),
    Col<&tReportRec::VehicleMC>("VehicleMC", Flag),
    Col<&tReportRec::VehicleATV>("VehicleATV", Flag),
    Col<&tReportRec::VehicleOther>("VehicleOther", Flag),
    Col<&tReportRec::Vert>("Vert", Flag),
    Col<&tReportRec::Weather>("Weather", Integer),
    Col<&tReportRec::WeatherDesc>("WeatherDesc", TextTrimmed),
    Col<&tReportRec::WeatherLocation>("WeatherLocation", TextTrimmed),
    Col<&tReportRec::Wel>("Wel", Flag),
    Col<&tReportRec::Winch>("Winch", Flag),
    Col<&tReportRec::Wind>("Wind", Flag),
    Col<&tReportRec::WindSpeed>("WindSpeed", Integer),
    Col<&tReportRec::WindDirection>("WindDirection", TextTrimmed),
    Col<&tReportRec::ZoneName>("ZoneName", TextTrimmed),
    Col<&tReportRec::ActionTaken>("ActionTaken", Integer),
    Col<&tReportRec::Modified>("Modified", DateTime),
    Col<&tReportRec::Created>("Created", DateTime),
};

// Most member flags use FlagUpperCasedFirst, so a stored "t" reads as true as well as "T". Only
// Administrator and OnTask use Flag and need "T" exactly. The nested Geometry fields read columns
// "Geometry_lat", "Geometry_lng" and "Geometry_Timestamp".
constexpr std::array kMemberColumns{
    Col<&tMemberRec::AccessCardNo>("AccessCardNo", Integer),
    Col<&tMemberRec::ActiveMember>("ActiveMember", FlagUpperCasedFirst),
    Col<&tMemberRec::ActiveUDO>("ActiveUDO", FlagUpperCasedFirst),
    Col<&tMemberRec::Administrator>("Administrator", Flag),
    Col<&tMemberRec::AddressLine1>("AddressLine1", TextTrimmed),
    Col<&tMemberRec::AddressLine2>("AddressLine2", TextTrimmed),
    Col<&tMemberRec::AdvancedTools>("AdvancedTools", FlagUpperCasedFirst),
    Col<&tMemberRec::AirObserver>("AirObserver", FlagUpperCasedFirst),
    Col<&tMemberRec::Archived>("Archived", FlagUpperCasedFirst),
    Col<&tMemberRec::BA>("BA", FlagUpperCasedFirst),
    Col<&tMemberRec::BasicRescue>("BasicRescue", FlagUpperCasedFirst),
    Col<&tMemberRec::Chainsaw>("Chainsaw", FlagUpperCasedFirst),
    Col<&tMemberRec::Committee>("Committee", FlagUpperCasedFirst),
    Col<&tMemberRec::ConfinedSpace>("ConfinedSpace", FlagUpperCasedFirst),
    Col<&tMemberRec::CPR>("CPR", FlagUpperCasedFirst),
    Col<&tMemberRec::CrewLeader>("CrewLeader", TextUpperCased),
    Col<&tMemberRec::DateOfBirth>("DateOfBirth", DateTime),
    Col<&tMemberRec::Deployable>("Deployable", FlagUpperCasedFirst),
    Col<&tMemberRec::DistanceFromUnit>("DistanceFromUnit", Integer),
    Col<&tMemberRec::DogOps>("DogOps", FlagUpperCasedFirst),
    Col<&tMemberRec::DriversLicenseNo>("DriversLicenseNo", Text),
    Col<&tMemberRec::DriversLicenseExpire>("DriversLicenseExpire", DateTime),
    Col<&tMemberRec::DriversLicenseClass>("DriversLicenseClass", Text),
    Col<&tMemberRec::Drone>("Drone", FlagUpperCasedFirst),
    Col<&tMemberRec::DVO>("DVO", FlagUpperCasedFirst),
    Col<&tMemberRec::DVO_31>("DVO_31", TextUpperCased),
    Col<&tMemberRec::DVO_32>("DVO_32", TextUpperCased),
    Col<&tMemberRec::DVO_33>("DVO_33", TextUpperCased),
    Col<&tMemberRec::DVO_41>("DVO_41", TextUpperCased),
    Col<&tMemberRec::DVO_42>("DVO_42", TextUpperCased),
    Col<&tMemberRec::DVO_Trans>("DVO_Trans", TextUpperCased),
    Col<&tMemberRec::Email>("Email", TextTrimmed),
    Col<&tMemberRec::FirstAid>("FirstAid", FlagUpperCasedFirst),
    ColNested<&tMemberRec::Geometry, &tGeometry::lat>("Geometry.lat", "Geometry_lat", Real),
    ColNested<&tMemberRec::Geometry, &tGeometry::lng>("Geometry.lng", "Geometry_lng", Real),
    ColNested<&tMemberRec::Geometry, &tGeometry::Timestamp>("Geometry.Timestamp",
                                                            "Geometry_Timestamp", Real),
    Col<&tMemberRec::Initials>("Initials", TextTrimmed),
    Col<&tMemberRec::LandSearch>("LandSearch", FlagUpperCasedFirst),
    Col<&tMemberRec::Lastname>("Lastname", Text),
    Col<&tMemberRec::MapReading>("MapReading", FlagUpperCasedFirst),
    Col<&tMemberRec::ID>("ID", Integer),
    Col<&tMemberRec::Name>("Name", TextTrimmed),
    Col<&tMemberRec::Notes>("Notes", TextTrimmed),
    Col<&tMemberRec::NextOfKin>("NextOfKin", TextTrimmed),
    Col<&tMemberRec::OnTask>("OnTask", Flag),
    Col<&tMemberRec::PagerNo>("PagerNo", Integer),
    Col<&tMemberRec::PCode>("PCode", Integer),
    Col<&tMemberRec::PhoneNo>("PhoneNo", TextTrimmed),
    Col<&tMemberRec::RadioComms>("RadioComms", FlagUpperCasedFirst),
    Col<&tMemberRec::Rank>("Rank", TextTrimmed),
    Col<&tMemberRec::RankSupport>("RankSupport", TextTrimmed),
    Col<&tMemberRec::RescueOps>("RescueOps", FlagUpperCasedFirst),
    Col<&tMemberRec::ResponseTime>("ResponseTime", Integer),
    Col<&tMemberRec::RoofSafety>("RoofSafety", FlagUpperCasedFirst),
    Col<&tMemberRec::ORQUnit>("ORQUnit", TextTrimmed),
    Col<&tMemberRec::Shoring>("Shoring", FlagUpperCasedFirst),
    Col<&tMemberRec::Status>("Status", Integer),
    Col<&tMemberRec::StatusSet>("StatusSet", DateTimeNullNotSet),
    Col<&tMemberRec::StormAndFlood>("StormAndFlood", FlagUpperCasedFirst),
    Col<&tMemberRec::SwiftwaterLB>("SwiftwaterLB", FlagUpperCasedFirst),
    Col<&tMemberRec::SwiftwaterTech>("SwiftwaterTech", FlagUpperCasedFirst),
    Col<&tMemberRec::Suburb>("Suburb", TextTrimmed),
    Col<&tMemberRec::T_Card>("T_Card", TextUpperCased),
    Col<&tMemberRec::TotalTurnoutCount>("TotalTurnoutCount", Integer),
    Col<&tMemberRec::TruckLicense>("TruckLicense", FlagUpperCasedFirst),
    Col<&tMemberRec::UDO>("UDO", FlagUpperCasedFirst),
    Col<&tMemberRec::UnitEndorsed>("UnitEndorsed", FlagUpperCasedFirst),
    Col<&tMemberRec::USARCat1>("USARCat1", FlagUpperCasedFirst),
    Col<&tMemberRec::USARCat2>("USARCat2", FlagUpperCasedFirst),
    Col<&tMemberRec::VerticalAccess>("VerticalAccess", FlagUpperCasedFirst),
    Col<&tMemberRec::VerticalOperator>("VerticalOperator", FlagUpperCasedFirst),
    Col<&tMemberRec::ResponseETA>("ResponseETA", Text),
};

// Suburb names are upper-cased as they are read. TextUpperCased does not also trim, so surrounding
// spaces stay.
constexpr std::array kSuburbColumns{
    Col<&tSuburbRec::Name>("Name", TextUpperCased),
    Col<&tSuburbRec::PCode>("PCode", Integer),
    Col<&tSuburbRec::Zone>("Zone", Integer),
    Col<&tSuburbRec::ZoneName>("ZoneName", Text),
    Col<&tSuburbRec::Council>("Council", Text),
};

// Unit geometry and map centre read unseparated columns such as "GeometryLat", unlike the member
// table's "Geometry_lat". Both pairs land in tGeometry fields through ColNested.
constexpr std::array kUnitColumns{
    Col<&tORQUnitRec::UnitCode>("UnitCode", Text),
    Col<&tORQUnitRec::UnitName>("UnitName", Text),
    Col<&tORQUnitRec::District>("District", Text),
    Col<&tORQUnitRec::Region>("Region", Text),
    Col<&tORQUnitRec::UnitManagerID>("UnitManagerID", Integer),
    Col<&tORQUnitRec::DOPhoneNo>("DOPhoneNo", Text),
    Col<&tORQUnitRec::TalkGroup>("TalkGroup", Text),
    Col<&tORQUnitRec::AddressLine1>("AddressLine1", Text),
    Col<&tORQUnitRec::AddressLine2>("AddressLine2", Text),
    Col<&tORQUnitRec::Suburb>("Suburb", Text),
    Col<&tORQUnitRec::PCode>("PCode", Integer),
    Col<&tORQUnitRec::EmailAddress>("EmailAddress", Text),
    ColNested<&tORQUnitRec::Geometry, &tGeometry::lat>("Geometry.lat", "GeometryLat", Real),
    ColNested<&tORQUnitRec::Geometry, &tGeometry::lng>("Geometry.lng", "GeometryLng", Real),
    ColNested<&tORQUnitRec::MapCentre, &tGeometry::lat>("MapCentre.lat", "MapCentreLat", Real),
    ColNested<&tORQUnitRec::MapCentre, &tGeometry::lng>("MapCentre.lng", "MapCentreLng", Real),
    Col<&tORQUnitRec::MapZoom>("MapZoom", Integer),
    Col<&tORQUnitRec::UDO>("UDO", Integer),
    Col<&tORQUnitRec::Escalation>("Escalation", Integer),
    Col<&tORQUnitRec::OfficerPagerGroup>("OfficerPagerGroup", Integer),
    Col<&tORQUnitRec::AllPagerGroup>("AllPagerGroup", Integer),
    Col<&tORQUnitRec::Created>("Created", DateTime),
    Col<&tORQUnitRec::Modified>("Modified", DateTime),
};

// T-card rows read their text as stored; only the two IDs are read as integers.
constexpr std::array kTCardColumns{
    Col<&tTCardRec::TCardName>("TCardName", Text),
    Col<&tTCardRec::CrewIDs>("CrewIDs", Text),
    Col<&tTCardRec::ORQUnit>("ORQUnit", Text),
    Col<&tTCardRec::TeamLeaderID>("TeamLeaderID", Integer),
    Col<&tTCardRec::DriverID>("DriverID", Integer),
    Col<&tTCardRec::Vehicle>("Vehicle", Text),
};

// Both rope dates use DateTime, so a null date reads as 0.0, not -1.0.
constexpr std::array kRopeColumns{
    Col<&tRopeRec::DateOfManufacture>("DateOfManufacture", DateTime),
    Col<&tRopeRec::DateWithdrawn>("DateWithdrawn", DateTime),
    Col<&tRopeRec::Colour>("Colour", Text),
    Col<&tRopeRec::Location>("Location", Text),
    Col<&tRopeRec::RopeID>("RopeID", Text),
    Col<&tRopeRec::ORQUnit>("ORQUnit", Text),
};

// Description and DateTime read columns "IncidentDescription" and "IncidentDateTime". SysFn,
// Description, TaskType and RawText are trimmed.
constexpr std::array kGRNPageColumns{
    Col<&tGRNPageRec::ID>("ID", Integer),
    Col<&tGRNPageRec::SysFn>("SysFn", TextTrimmed),
    Col<&tGRNPageRec::Created>("Created", DateTime),
    Col<&tGRNPageRec::Modified>("Modified", DateTime),
    Col<&tGRNPageRec::CapCode>("CapCode", Integer),
    Col<&tGRNPageRec::Description>("Description", "IncidentDescription", TextTrimmed),
    Col<&tGRNPageRec::DateTime>("DateTime", "IncidentDateTime", DateTime),
    Col<&tGRNPageRec::MapRef>("MapRef", Text),
    Col<&tGRNPageRec::MFSIncNo>("MFSIncNo", Integer),
    Col<&tGRNPageRec::Priority>("Priority", Integer),
    Col<&tGRNPageRec::ORQ>("ORQ", Flag),
    Col<&tGRNPageRec::ORQUnit>("ORQUnit", Text),
    Col<&tGRNPageRec::Street>("Street", Text),
    Col<&tGRNPageRec::Suburb>("Suburb", Text),
    Col<&tGRNPageRec::TaskType>("TaskType", TextTrimmed),
    Col<&tGRNPageRec::RawText>("RawText", TextTrimmed),
};

}  // namespace

// Accepts the Integer rule alone. A null column reads as 0, so afterwards a null and a stored 0
// cannot be told apart.
int32_t ColumnAsInteger(const tColumnSource &Row, std::string_view sColumn, tColumnRule Rule) {
  if (Rule != Integer) RuleDoesNotFit(sColumn);
  return Row.IsNull(sColumn) ? 0 : Row.AsInteger(sColumn);
}

// Real-valued reader that also serves integer columns and returns date-times as a double.
double ColumnAsReal(const tColumnSource &Row, std::string_view sColumn, tColumnRule Rule) {
  switch (Rule) {
    // Delegates so the null-as-0 handling for integers stays in one place; Rule is Integer here,
    // so the inner check passes.
    case tColumnRule::Integer: return ColumnAsInteger(Row, sColumn, Rule);
    case tColumnRule::Real: return Row.IsNull(sColumn) ? 0.0 : Row.AsReal(sColumn);
    case tColumnRule::DateTime: return Row.IsNull(sColumn) ? 0.0 : Row.AsDateTime(sColumn);
    // A null reads as -1.0 to mark the time as not set, where plain DateTime gives 0.0; a null
    // ArrivedAtSceneDateTime, for example, reads -1.0.
    case tColumnRule::DateTimeNullNotSet:
      return Row.IsNull(sColumn) ? -1.0 : Row.AsDateTime(sColumn);
    // Text and flag rules land here and throw. RuleDoesNotFit never returns, so control never
    // reaches the end of the function without a value.
    default: RuleDoesNotFit(sColumn);
  }
}

// The rule check comes before the null test, so a wrong rule throws even on a null column. A null
// reads as an empty string. TextTrimmed does not upper-case and TextUpperCased does not trim; any
// other fitting rule returns the text as stored.
std::string ColumnAsText(const tColumnSource &Row, std::string_view sColumn, tColumnRule Rule) {
  if (!ColumnRuleFits<std::string>(Rule)) RuleDoesNotFit(sColumn);
  if (Row.IsNull(sColumn)) return {};
  std::string s = Row.AsText(sColumn);
  if (Rule == tColumnRule::TextTrimmed) return Trim(s);
  if (Rule == tColumnRule::TextUpperCased) return UpperCase(s);
  return s;
}

// The flag is true only when the text is "T". With FlagUpperCasedFirst, "t" becomes "T" and
// counts, but "true" becomes "TRUE" and does not. A null reads as false.
bool ColumnAsFlag(const tColumnSource &Row, std::string_view sColumn, tColumnRule Rule) {
  if (!ColumnRuleFits<bool>(Rule)) RuleDoesNotFit(sColumn);
  if (Row.IsNull(sColumn)) return false;
  const std::string s = Row.AsText(sColumn);
  return (Rule == tColumnRule::FlagUpperCasedFirst ? UpperCase(s) : s) == "T";
}

// Each span views a namespace-scope constexpr array, which lives for the whole program, so the
// spans never dangle. Entries come in the order of the table's lines.
std::span<const tColumnMapEntry<tReportRec>> ReportColumnMap() { return kReportColumns; }
std::span<const tColumnMapEntry<tMemberRec>> MemberColumnMap() { return kMemberColumns; }
std::span<const tColumnMapEntry<tSuburbRec>> SuburbColumnMap() { return kSuburbColumns; }
std::span<const tColumnMapEntry<tORQUnitRec>> UnitColumnMap() { return kUnitColumns; }
std::span<const tColumnMapEntry<tTCardRec>> TCardColumnMap() { return kTCardColumns; }
std::span<const tColumnMapEntry<tRopeRec>> RopeColumnMap() { return kRopeColumns; }
std::span<const tColumnMapEntry<tGRNPageRec>> GRNPageColumnMap() { return kGRNPageColumns; }

}  // namespace vqx
