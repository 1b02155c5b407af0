// The records that carry a task through both programs: the parsed page, the report and the task
// around them, with their reset routines, and the record of one member of a unit. They are plain
// values: copying a record copies every text in it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "common/helpers.h"
#include "common/xov32.h"
#include "tasklib/shortstring.h"

namespace vqx {

// The re-attend count and text of a report.
struct tReAttendRec {
  int32_t ReAttends = 0;
  std::string LastReAtten;
};

// A task's report: one TASKS row of the task database, or the report items of a page. A
// date-time of -1.0 means not set. The vehicle suffixes 31, 32, 41 and 42 name a unit's four
// vehicles, always in that order.
struct tReportRec {
  int32_t ID = 0;  // task id
  tRC RC;          // result of the routine that filled the report
  std::string AdditionalCrew;
  bool Air = false;
  int32_t AirPressure = 0;  // millibars
  bool Anres = false;
  std::string AttachedORQUnits;  // comma list of unit codes ending in "."
  tReAttendRec ReAttend;
  TDateTime ArrivedAtSceneDateTime = 0;
  bool Archived = false;
  bool AssistingAgencyLocalCouncil = false;
  bool AssistingAgencyCharity = false;
  bool AssistingAgencyCFS = false;
  bool AssistingAgencyEPA = false;
  bool AssistingAgencyGas = false;
  bool AssistingAgencyMFS = false;
  bool AssistingAgencyOther = false;
  bool AssistingAgencyOtherORQUnit = false;
  bool AssistingAgencyRSPCA = false;
  bool AssistingAgencySAAS = false;
  bool AssistingAgencySAPOL = false;
  bool AssistingAgencySAPowerNetworks = false;
  bool AssistingAgencySAWater = false;
  bool AssistingAgencyVMR = false;
  bool AssistingAgencyWelfare = false;
  bool Chainsaw = false;
  TDateTime CloseDate = 0;
  bool Comm = false;
  TDateTime CompletedDateTime = 0;
  std::string Council;
  std::string CrewIDs;       // comma list of member ids
  std::string CrewInitials;  // worked out from CrewIDs
  bool CrewInjuries = false;
  bool Cserv = false;
  std::string Damage;
  bool DefaultedFromUnit = false;
  bool DefaultedToUnit = false;
  TDateTime DepartedFromSceneDateTime = 0;
  bool Drill = false;
  std::string DriverIDs;
  int32_t DutyOfficerID = 0;
  int32_t EnteredByID = 0;
  TDateTime EnteredDate = 0;
  bool EOC = false;
  std::string Equipment;
  bool Evac = false;
  bool Extrication = false;
  bool Fire = false;
  bool FirstAid = false;
  bool Flood = false;
  double GeometryLat = 0;
  double GeometryLng = 0;
  bool FollowupRequired = false;
  std::string FollowupNote;
  bool Gen = false;
  bool Gres = false;
  bool HandTools = false;
  bool Haz = false;
  bool Hydrolics = false;
  bool InfringementRedLight = false;
  bool InfringementSpeed = false;
  std::string InjuryDetails;
  std::string InsuranceCompany;
  bool Ladder = false;
  bool LoanEquipment = false;
  std::string LocalIncidentNo;
  bool Lighting = false;
  bool Lights = false;
  bool Marine = false;
  bool Misc = false;
  int32_t ModifiedBy = 0;
  bool MFSAcknowledged = false;
  bool MFSCleared = false;
  std::string Notes;
  std::string Other;
  int32_t PCode = 0;
  bool Photos = false;
  bool PowLi = false;
  bool PR = false;
  bool PropJack = false;
  bool Pump = false;
  std::string Queue;
  int32_t QueueOrder = 0;
  bool Rail = false;
  bool RAR = false;
  int32_t Risks = 0;  // bit flags
  bool PumpingTrailer = false;
  bool Rope = false;
  bool SandBags = false;
  bool SAR = false;
  int32_t ORQIIMSNo = 0;
  std::string ORQIIMSStatus;
  int32_t ORQIIMSSeqNo = 0;
  std::string ORQIIMSSeqNoText;
  bool ShoringTrailer = false;
  bool Siren = false;
  bool StarDrop = false;
  int32_t StopCall = 0;  // 0, 1 or 2
  int32_t SubmittedBy = 0;
  bool Tarp = false;
  bool TaskSentToORQHQ = false;
  int32_t TeamLeaderID = 0;
  double Temp = 0;  // no column; the page item "[Temp="
  bool TrafficControl = false;
  bool TPT = false;
  TDateTime UnitMobileDateTime = 0;
  int32_t UnitVehicleKM = 0;
  int32_t UnitVehicleKMStart = 0;
  int32_t UnitVehicleKM31 = 0;
  int32_t UnitVehicleKM32 = 0;
  int32_t UnitVehicleKM41 = 0;
  int32_t UnitVehicleKM42 = 0;
  int32_t UnitVehicleKMStart31 = 0;
  int32_t UnitVehicleKMStart32 = 0;
  int32_t UnitVehicleKMStart41 = 0;
  int32_t UnitVehicleKMStart42 = 0;
  int32_t UnitVehicleKMArrive31 = 0;
  int32_t UnitVehicleKMArrive32 = 0;
  int32_t UnitVehicleKMArrive41 = 0;
  int32_t UnitVehicleKMArrive42 = 0;
  int32_t DriverID31 = 0;
  int32_t DriverID32 = 0;
  int32_t DriverID41 = 0;
  int32_t DriverID42 = 0;
  int32_t CommsID31 = 0;
  int32_t CommsID32 = 0;
  int32_t CommsID41 = 0;
  int32_t CommsID42 = 0;
  int32_t NavID31 = 0;
  int32_t NavID32 = 0;
  int32_t NavID41 = 0;
  int32_t NavID42 = 0;
  TDateTime ArrivedAtScene31 = 0;
  TDateTime ArrivedAtScene32 = 0;
  TDateTime ArrivedAtScene41 = 0;
  TDateTime ArrivedAtScene42 = 0;
  TDateTime Mobile31 = 0;
  TDateTime Mobile32 = 0;
  TDateTime Mobile41 = 0;
  TDateTime Mobile42 = 0;
  std::string SACADNo;
  int32_t UnitManagerID = 0;
  bool Vehicle21 = false;
  bool Vehicle31 = false;
  bool Vehicle32 = false;
  bool Vehicle33 = false;
  bool Vehicle41 = false;
  bool Vehicle42 = false;
  bool Vehicle43 = false;
  bool Vehicle61 = false;
  bool Vehicle62 = false;
  bool Vehicle91 = false;
  bool VehicleRAAT = false;
  bool VehicleTLR = false;
  bool VehicleMC = false;
  bool VehicleATV = false;
  bool VehicleOther = false;
  bool Vert = false;
  int32_t Weather = 0;
  std::string WeatherDesc;
  std::string WeatherLocation;
  bool Wel = false;
  bool Winch = false;
  bool Wind = false;
  double WindSpeed = 0;  // metres per second, whole numbers from the database
  std::string WindDirection;
  std::string ZoneName;        // unit code, ":", direction, a blank, distance and "Km"
  int32_t ZoneDistanceKm = 0;  // -1 when the zone text holds no distance
  double TaskDuration = 0;     // this and the other spans below in days
  std::string TaskDurationText;
  int32_t TotalUnitVehicleKM = 0;
  double TravelTime = 0;
  double OnSceneTime = 0;
  double WaitTime = 0;
  int32_t VehiclesUsed = 0;
  int32_t ActionTaken = 0;  // 1 to 6
  std::string DutyOfficerInitials;
  TDateTime Modified = 0;
  TDateTime Created = 0;
};

// One member of a unit, as a Members row gives it. Short strings cut longer values.
struct tMemberRec {
  int32_t AccessCardNo = 0;
  bool ActiveMember = false;
  bool ActiveUDO = false;
  bool Administrator = false;
  ShortString<50> AddressLine1;
  ShortString<50> AddressLine2;
  bool AdvancedTools = false;
  bool AirObserver = false;
  bool Archived = false;
  bool BA = false;
  bool BasicRescue = false;
  bool Chainsaw = false;
  bool Committee = false;
  bool ConfinedSpace = false;
  bool CPR = false;
  std::string CrewLeader;
  TDateTime DateOfBirth = 0;
  bool Deployable = false;
  int32_t DistanceFromUnit = 0;
  bool DogOps = false;
  std::string DriversLicenseNo;
  TDateTime DriversLicenseExpire = 0;
  std::string DriversLicenseClass;
  bool Drone = false;
  bool DVO = false;
  ShortString<2> DVO_31;
  ShortString<2> DVO_32;
  ShortString<2> DVO_33;
  ShortString<2> DVO_41;
  ShortString<2> DVO_42;
  ShortString<2> DVO_Trans;
  std::string EncryptedPassword;  // opaque; never decoded, compared or loaded
  std::string Email;
  bool FirstAid = false;
  tGeometry Geometry;
  std::string Initials;
  bool LandSearch = false;
  std::string Lastname;
  bool MapReading = false;
  int32_t ID = 0;
  std::string Name;
  std::string Notes;
  std::string NextOfKin;
  bool OnTask = false;
  int32_t PagerNo = 0;
  int32_t PCode = 0;
  std::string PhoneNo;
  bool RadioComms = false;
  std::string Rank;
  std::string RankSupport;
  bool RescueOps = false;
  int32_t ResponseTime = 0;
  bool RoofSafety = false;
  ShortString<3> ORQUnit;
  bool Shoring = false;
  int32_t Status = 0;
  TDateTime StatusSet = 0;
  bool StormAndFlood = false;
  bool SwiftwaterLB = false;
  bool SwiftwaterTech = false;
  ShortString<30> Suburb;
  ShortString<1> T_Card;
  int32_t TotalTurnoutCount = 0;
  bool TruckLicense = false;
  bool UDO = false;
  bool UnitEndorsed = false;
  bool USARCat1 = false;
  bool USARCat2 = false;
  bool VerticalAccess = false;
  bool VerticalOperator = false;
  ShortString<5> ResponseETA;
};

using ArrayOfMembers = std::vector<tMemberRec>;

// One parsed page.
struct tGRNPageRec {
  int32_t ID = 0;       // task id of the page; 0 = no id
  int32_t CapCode = 0;  // pager address; 0 = none
  std::string Spare1;   // never written; printed (empty) on the task strip
  std::string Spare2;
  TDateTime DateTime = 0;  // incident date and time from the page
  std::string Description;
  std::string MapRef;
  int32_t MFSIncNo = 0;  // incident number
  int32_t Priority = 0;  // 0, 1, 2, 3, 5 or 7 (0 = none found)
  std::string RawText;   // the cleaned page text
  bool ORQ = false;      // a task of the organisation
  std::string ORQUnit;   // unit code, "CFS", "OOA" or empty
  std::string Street;
  std::string Suburb;
  std::string TaskType;
  tRC RC;                  // result of the parse
  TDateTime Created = 0;   // task database only
  TDateTime Modified = 0;  // task database only
  std::string SysFn;       // task database only: caller trace of the saving routine
};

// One task.
struct tTaskRec {
  int32_t ID = 0;  // 0 = no id
  tGRNPageRec GRNPage;
  tReportRec Report;
  tRC RC;  // result of the routine that last filled the task
};

// Gives a record the values of a freshly made one; its texts keep their storage (nothing is freed
// or allocated), so a record filled page after page costs no allocation once its texts are long
// enough.
void ClearRecord(tReportRec &Report);
void ClearRecord(tGRNPageRec &Page);

// Resets a report in place: RC -4 "Not found" (count and code 0), the twelve arrival, departure,
// completion and turn-out date-times -1.0 (not set), Queue "U", every other field zero, False or
// empty. ID keeps its value.
void NullReport(tReportRec &Report);

// Resets the parsed fields of a page (ids, cap code, incident number, priority, date, flag and
// the texts of the parse). Spare1, Spare2, RawText, RC, Created, Modified and SysFn keep theirs.
void NullGRNPageRec(tGRNPageRec &Page);

// Makes a task new: ID 0, an empty page, a fresh report (NullReport, report ID 0), RC 0 "OK" with
// its Count and Code kept. The service's build posts the debug syslog line 71206.
void NullTask(tTaskRec &Task);

}  // namespace vqx
