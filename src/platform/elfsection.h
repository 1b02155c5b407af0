// Reading one named section of an ELF program file. The build stores each program's version in
// the section ".vqxver" (see vqx_embed_version in elfsection.cmake); this is how it is read back,
// of the running program or of any other program file.
#pragma once
#include <cstddef>
#include <string>

namespace vqx::platform {

// The section the build puts the version text into.
inline constexpr const char *kVersionSection = ".vqxver";

// Reads the content of the section sSection of the ELF file sPath (32 or 64 bit, either byte
// order). False when the file cannot be read, is not ELF, is malformed, has no such section, or
// the section is larger than iMaxSize.
bool ReadELFSection(const std::string &sPath, const std::string &sSection, std::string &sData,
                    size_t iMaxSize = 4096);

}  // namespace vqx::platform
