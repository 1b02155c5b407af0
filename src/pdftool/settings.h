// The PDF tool's settings file "ORQ-Settings.xml" in the program folder: written from a fixed
// template when it is missing (never rewritten), then read line by line into a tORQSettings.
// Every setting is one element on one line; lines in comment blocks are skipped.
#pragma once
#include <string>

#include "tasklib/orqsettings.h"

namespace vqx {

// The template's 30 lines, each ended by CR LF, for a program folder sFolder (ends with "/").
std::string ORQSettingsTemplate(const std::string &sFolder);

// Makes sure sFolder + "ORQ-Settings.xml" exists and reads it. An empty sFolder means the program
// folder, which then also becomes the current folder. A field the file does not set stays zero,
// empty or False; a number field whose value is not a number takes its default; a bad
// IncidentSampleSince is reported, reads as 0.0 and the read goes on. A file that cannot be
// written or read is reported and gives what was read so far.
tORQSettings InitORQSettings(const std::string &sFolder = "");

// Reads a date-time as the settings file holds it: "hh:nn[:ss]", "dd/mm/yy[yy]" or both
// separated by a blank. False when it is none of these.
bool TryStrToDateTime(const std::string &sText, TDateTime &dtOut);

}  // namespace vqx
