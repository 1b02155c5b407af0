// The PDF tool's program body: start-up, the four cases of its one argument (nothing, a task
// number, a file name or pattern, a page text), the console lines and the exit code; and the
// processing of one input into its PDF sheet and scripts.
#pragma once
#include <string>
#include <vector>

#include "common/pelvaneexit.h"

namespace vqx {

inline constexpr const char *kPelvaneVersion = "2024.1.15.728";
inline constexpr const char *kPelvaneSelfName = "Pelvane";
inline constexpr const char *kHomeUnit = "QHB";

// The sample page of the usage text, for the given date and time text ("dd/mm/yy hh:nn").
std::string SamplePage(const std::string &sDateTime);

// Runs the program with its command line (Args[0] the program as started). Returns one of the
// exit statuses of common/pelvaneexit.h (kPelvaneExitTryAgain, before the others, when a record
// failed for a cause that passes).
int Main(const std::vector<std::string> &Args);

// Turns one page text (or, with bFromDB, a task number) into the PDF sheet and the scripts and
// reports each product on the console. True when every product was made. Never throws.
bool ProcessData(const std::string &sData, bool bFromDB);

}  // namespace vqx
