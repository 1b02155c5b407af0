// The update check: fetches the maker's small version document over HTTP and tells whether it
// announces a newer version than the program's own. It never changes a file.
#pragma once
#include <string>

#include "common/files.h"

namespace vqx {

struct tFileUpdate {
  tFileVersion FileVersion;  // the latest version announced; zeros when none
  bool UpdateRequired = false;
};

// Time-outs of the version request.
struct tUpdateCheckTimeouts {
  long ConnectMs = 10000;
  long ReadMs = 30000;   // longest wait for the next byte
  long TotalMs = 60000;  // longest whole request
};
tUpdateCheckTimeouts UpdateCheckTimeouts();
void SetUpdateCheckTimeouts(const tUpdateCheckTimeouts &Timeouts);

// The version document's address and the download address on a web host.
std::string UpdateDocumentURL(const std::string &sHost);
std::string UpdateDownloadURL(const std::string &sHost);

// True when Current is older than Latest, comparing the four numbers in turn.
bool FileUpdateRequired(const tFileVersion &Current, const tFileVersion &Latest);
// The four numbers of "<major>", "<minor>", "<release>" and "<build>" in a version document;
// a missing element or a value that is not a number reads as 0.
tFileVersion ParseVersionDocument(const std::string &sDocument);
// Fetches the document at sURL and compares its version with Current. A failed request (no
// network, refused, an error status) is reported and announces nothing; a request that timed out
// announces nothing without a report.
tFileUpdate GetUpdateVersion(const std::string &sURL, const tFileVersion &Current);

}  // namespace vqx
