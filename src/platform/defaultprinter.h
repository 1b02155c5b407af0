// The default printer of the print system (the CUPS default destination). The answer comes
// quickly also when no print server runs: the connection attempt has a short time limit.
#pragma once
#include <string>

namespace vqx::platform {

// The default destination's name; empty when there is no print server, no printer or no
// default. When the server answered with an error other than "none", sError carries its text.
std::string DefaultPrinterName(std::string &sError);

}  // namespace vqx::platform
