// Pieces of the Posix Env shared between the platform's own files (not for use outside
// src/platform).
#pragma once
#include <string>
#include <vector>

#include "platform/childprocess.h"

namespace vqx::platform {

// A letter of ASCII in lower case; any other byte as it is.
inline char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// RunChild on the real machine.
tChildResult PosixRunChild(const std::vector<std::string> &Args, const tChildOptions &Options);
// The IPv4 addresses of the interfaces that are up; bIncludeLoopback keeps 127.x.
std::vector<std::string> PosixIPv4Addresses(bool bIncludeLoopback);

}  // namespace vqx::platform
