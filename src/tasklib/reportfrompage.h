// The service's report of a task rebuilt from the parsed page alone: the page's report items,
// the postcode and council of its suburb, its unit as the attached unit and a zone text, and
// the page's address as a place.
#pragma once
#include <string>

#include "common/helpers.h"
#include "tasklib/records.h"

namespace vqx {

// Geometry: State "SA", Street and Suburb from the page, RC 0, or -51 when either is empty. The
// position and the other fields are left as they are.
void GRNPageAddrToGeometryAddr(const tGRNPageRec &Page, const std::string &sCallingFunction,
                               tGeometry &Geometry);

// Builds Report from Page: the page's report items, ID of the page, zone text "<unit>:Bad
// address data." (the page address has no position), PCode and Council of the suburb list (0 and
// empty for a suburb not in it), AttachedORQUnits "<unit>.", MFSAcknowledged and MFSCleared
// False, RC 0 "OK". On an exception RC is -99 "Exception" and the fields set so far stay.
void LoadReportFromGRNPage(const tGRNPageRec &Page, const std::string &sCallingFunction,
                           tReportRec &Report);

}  // namespace vqx
