// Font files for embedding: one face taken out of a font collection, subsets that keep every
// glyph id and the Unicode character map, and the tag that names a subset.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace vqx {

// The face at iIndex of a collection file as a font file of its own; any other font file comes
// back as it is. Empty when the collection is malformed or has no such face.
std::string PdfExtractFace(const std::string &sFile, int iIndex);

// A subset of the face at iIndex of the file holding the glyphs of the characters and the
// glyphs given (and glyph 0); glyph ids stay as they are and the character map keeps the
// characters. Empty when the face cannot be subset.
std::string PdfSubsetFont(const std::string &sFile, int iIndex, const std::vector<uint32_t> &Unicodes,
                          const std::vector<uint32_t> &Glyphs);

// Six capital letters naming a subset, the same for the same font name and glyphs.
std::string PdfSubsetTag(const std::string &sFontName, const std::vector<uint32_t> &Unicodes,
                         const std::vector<uint32_t> &Glyphs);

}  // namespace vqx
