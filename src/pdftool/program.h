// The PDF tool's program body: start-up, the four cases of its one argument (nothing, a task
// number, a file name or pattern, a page text), the console lines and the exit code; and the
// processing of one input into its PDF sheet and scripts.
#pragma once
#include <string>
#include <vector>

namespace vqx {

inline constexpr const char *kPelvaneVersion = "2024.1.15.728";
inline constexpr const char *kPelvaneSelfName = "Pelvane";
inline constexpr const char *kHomeUnit = "QHB";

// The sample page of the usage text, for the given date and time text ("dd/mm/yy hh:nn").
std::string SamplePage(const std::string &sDateTime);

// Runs the program with its command line (Args[0] the program as started). Returns 0, or -99
// when an error escaped its own steps.
int Main(const std::vector<std::string> &Args);

// Turns one page text (or, with bFromDB, a task number) into the PDF sheet and the scripts and
// reports each product on the console. Never throws.
void ProcessData(const std::string &sData, bool bFromDB);

}  // namespace vqx
