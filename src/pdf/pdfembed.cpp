/*
 * Produces the font program that goes into a PDF: a face pulled out of a TrueType collection with
 * its offsets and head checksum rewritten, a HarfBuzz subset that keeps glyph ids, and a tag made
 * by hashing the name and the glyph lists. Font files are read through the platform face and kept
 * in a small process-wide cache keyed by PostScript name, face index and head table, so fonts in
 * several documents can share one copy. TPdfFontTrueType::FontFile reads a file once for a WinAnsi
 * font and its twin. EmbedFontFile gathers the used characters and glyphs, subsets them (or falls
 * back to the whole face) and attaches the result to the descriptor as FontFile2.
 */
#include "pdf/pdfembed.h"

#include <hb-subset.h>
#include <hb.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "pdf/pdffont.h"
#include "platform/fonts.h"

namespace vqx {

namespace {

// Big-endian read of the 4 bytes at i; 0 when they run past the end, so a malformed offset reads
// as zero instead of reading outside the string.
uint32_t Get32(const std::string &s, size_t i) {
  if (i + 4 > s.size()) return 0;
  return (static_cast<uint32_t>(static_cast<uint8_t>(s[i])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[i + 1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[i + 2])) << 8) | static_cast<uint8_t>(s[i + 3]);
}
// Reads the 4 bytes ending at i + 2 and keeps their low half, which is the big-endian 16-bit value
// at i; the same end-of-data rule applies.
uint16_t Get16(const std::string &s, size_t i) { return static_cast<uint16_t>(Get32(s, i - 2) & 0xFFFF); }
// Writes v big-endian at i; the caller must ensure that i + 4 fits in s.
void Put32(std::string &s, size_t i, uint32_t v) {
  for (int k = 0; k < 4; ++k) s[i + static_cast<size_t>(k)] = static_cast<char>((v >> (24 - 8 * k)) & 0xFF);
}

// Sum of the big-endian 32-bit words of a table, its length padded with zeros to a multiple of 4.
uint32_t TableChecksum(const std::string &s, size_t iOffset, size_t iLength) {
  uint32_t iSum = 0;
  for (size_t i = 0; i < iLength; i += 4) {
    uint32_t w = 0;
    for (size_t k = 0; k < 4; ++k)
      w = (w << 8) | (i + k < iLength ? static_cast<uint8_t>(s[iOffset + i + k]) : 0u);
    // The sum wraps modulo 2^32, as the TrueType checksum expects.
    iSum += w;
  }
  return iSum;
}

// Deleters that release the HarfBuzz objects on every return path of PdfSubsetFont.
struct tBlobDeleter {
  void operator()(hb_blob_t *p) const { hb_blob_destroy(p); }
};
struct tFaceDeleter {
  void operator()(hb_face_t *p) const { hb_face_destroy(p); }
};
struct tInputDeleter {
  void operator()(hb_subset_input_t *p) const { hb_subset_input_destroy(p); }
};

}  // namespace

std::string PdfExtractFace(const std::string &sFile, int iIndex) {
  // Only a collection (tag "ttcf" at the start) needs taking apart; a single-face file, or one
  // shorter than 4 bytes, comes back unchanged.
  if (sFile.compare(0, 4, "ttcf") != 0) return sFile;
  // Collection header: the face count at byte 8, then one 32-bit offset per face from byte 12,
  // pointing at that face's table directory.
  const uint32_t iFaces = Get32(sFile, 8);
  if (iIndex < 0 || static_cast<uint32_t>(iIndex) >= iFaces) return {};
  const size_t iDir = Get32(sFile, 12 + 4 * static_cast<size_t>(iIndex));
  const size_t iTables = Get16(sFile, iDir + 4);
  // The directory is 12 bytes plus a 16-byte record per table (tag, checksum, offset, length), and
  // it must lie wholly inside the file.
  if (iTables == 0 || iDir + 12 + 16 * iTables > sFile.size()) return {};
  // The new file starts with a copy of the directory, and only the offset fields of its records
  // change; for example, 10 tables give a 172-byte header, so the first table lands at offset 172.
  size_t iHeader = 12 + 16 * iTables;
  std::string out = sFile.substr(iDir, iHeader);
  size_t iHeadAt = 0;
  for (size_t t = 0; t < iTables; ++t) {
    const size_t r = iDir + 12 + 16 * t;
    const size_t iOffset = Get32(sFile, r + 8), iLength = Get32(sFile, r + 12);
    // Rejects tables that lie outside the file; comparing against size minus offset avoids an
    // overflowing sum.
    if (iOffset > sFile.size() || iLength > sFile.size() - iOffset) return {};
    // The record now points at the place where the table is about to be appended in the new file.
    Put32(out, 12 + 16 * t + 8, static_cast<uint32_t>(out.size()));
    if (sFile.compare(r, 4, "head") == 0) iHeadAt = out.size();
    out.append(sFile, iOffset, iLength);
    // Pads each table to a 4-byte boundary: a 54-byte head at 172 ends at 226 and gets 2 zero
    // bytes, so the next table starts at 228; an already aligned size adds (4 - 0) % 4 = 0 bytes.
    out.append((4 - out.size() % 4) % 4, '\0');
  }
  // The whole-file checksum the "head" table carries.
  if (iHeadAt && iHeadAt + 12 <= out.size()) {
    // The adjustment field, 8 bytes into head, must be zero while the file is summed; it is then
    // set so that the whole file sums to the fixed TrueType constant.
    Put32(out, iHeadAt + 8, 0);
    Put32(out, iHeadAt + 8, 0xB1B0AFBAu - TableChecksum(out, 0, out.size()));
  }
  return out;
}

std::string PdfSubsetFont(const std::string &sFile, int iIndex, const std::vector<uint32_t> &Unicodes,
                          const std::vector<uint32_t> &Glyphs) {
  // READONLY mode with no destroy callback: the blob points into sFile without copying it, so
  // sFile must outlive the blob and the face, which the function's scope ensures.
  std::unique_ptr<hb_blob_t, tBlobDeleter> blob(hb_blob_create(sFile.data(), static_cast<unsigned>(sFile.size()),
                                                               HB_MEMORY_MODE_READONLY, nullptr, nullptr));
  std::unique_ptr<hb_face_t, tFaceDeleter> face(hb_face_create(blob.get(), static_cast<unsigned>(iIndex)));
  // An index beyond the collection, or unreadable data, yields an empty face with no glyphs.
  if (hb_face_get_glyph_count(face.get()) == 0) return {};
  std::unique_ptr<hb_subset_input_t, tInputDeleter> input(hb_subset_input_create_or_fail());
  if (!input) return {};
  hb_set_t *pUnicodes = hb_subset_input_unicode_set(input.get());
  // Characters whose glyphs, found through the character map, are kept; the map keeps these
  // characters too.
  for (uint32_t u : Unicodes) hb_set_add(pUnicodes, u);
  hb_set_t *pGlyphs = hb_subset_input_glyph_set(input.get());
  // Glyphs reached only by id, such as shaped glyphs, are added directly.
  for (uint32_t g : Glyphs) hb_set_add(pGlyphs, g);
  // Text in a PDF is already laid out: the layout tables are of no use there.
  hb_set_t *pDrop = hb_subset_input_set(input.get(), HB_SUBSET_SETS_DROP_TABLE_TAG);
  for (const char *t : {"GSUB", "GPOS", "GDEF", "BASE", "JSTF", "MATH", "kern", "morx", "DSIG"})
    hb_set_add(pDrop, hb_tag_from_string(t, 4));
  // Retaining glyph ids keeps valid the ids already written as Identity-H codes in the content
  // streams. Setting the flags replaces HarfBuzz's default flags.
  hb_subset_input_set_flags(input.get(), HB_SUBSET_FLAGS_RETAIN_GIDS);
  // Null on failure; the caller then embeds the whole face.
  std::unique_ptr<hb_face_t, tFaceDeleter> subset(hb_subset_or_fail(face.get(), input.get()));
  if (!subset) return {};
  std::unique_ptr<hb_blob_t, tBlobDeleter> out(hb_face_reference_blob(subset.get()));
  unsigned iLength = 0;
  const char *p = hb_blob_get_data(out.get(), &iLength);
  // Copied into the string before out releases the blob's memory.
  return p && iLength ? std::string(p, iLength) : std::string();
}

std::string PdfSubsetTag(const std::string &sFontName, const std::vector<uint32_t> &Unicodes,
                         const std::vector<uint32_t> &Glyphs) {
  // Each value is fed to the hash as four bytes, low byte first.
  uint64_t h = 1469598103934665603ull;  // FNV-1a
  auto mix = [&](uint32_t v) {
    for (int k = 0; k < 4; ++k) h = (h ^ ((v >> (8 * k)) & 0xFF)) * 1099511628211ull;
  };
  for (unsigned char c : sFontName) mix(c);
  for (uint32_t u : Unicodes) mix(u);
  // A separator, so that a value moved from the character list to the glyph list changes the hash.
  mix(0xFFFFFFFFu);
  for (uint32_t g : Glyphs) mix(g);
  std::string tag;
  // Six base-26 digits of the hash, lowest digit first, written as letters: h = 27 gives 'B', then
  // h = 1 gives 'B', then 'A' four times, making "BBAAAA".
  for (int i = 0; i < 6; ++i) {
    tag += static_cast<char>('A' + h % 26);
    h /= 26;
  }
  return tag;
}

// ---------------------------------------------------------------------------------------------
// The font's file and its embedding

namespace {

// Font files read so far, shared by the documents of the process: a face is known by its
// PostScript name, its index and its "head" table (version, checksum, dates).
std::mutex gFontFilesLock;
// Keyed by PostScript name, NUL, face index, NUL and the raw head bytes; the values are shared, so
// an entry cleared from the map stays alive for fonts that still hold it.
std::map<std::string, std::shared_ptr<const std::string>> gFontFiles;
// At the cap the whole map is dropped rather than evicting single entries.
constexpr size_t kFontFilesKept = 32;

std::shared_ptr<const std::string> ReadFontFile(platform::IFontFace &Face) {
  std::string sHead;
  // Without a head table the face has no reliable key, so it is read but never cached.
  const bool bKnown = Face.RawTable("head", sHead);
  const std::string sKey = Face.PostScriptName() + '\0' + std::to_string(Face.FaceIndex()) + '\0' + sHead;
  if (bKnown) {
    std::lock_guard<std::mutex> g(gFontFilesLock);
    auto it = gFontFiles.find(sKey);
    if (it != gFontFiles.end()) return it->second;
  }
  auto p = std::make_shared<std::string>();
  // The empty tag reads the whole font file; an empty result counts as unreadable. The lock is not
  // held while reading, so two threads may read the same file; emplace keeps the first entry, and
  // the later thread returns its own copy.
  if (!Face.RawTable("", *p) || p->empty()) return nullptr;
  if (bKnown) {
    std::lock_guard<std::mutex> g(gFontFilesLock);
    if (gFontFiles.size() >= kFontFilesKept) gFontFiles.clear();
    gFontFiles.emplace(sKey, p);
  }
  return p;
}

}  // namespace

// The file is read once and stored on the WinAnsi font, so a twin and its parent share one copy
// and one face index.
bool TPdfFontTrueType::FontFile(const std::string *&pData, int &iFaceIndex) {
  TPdfFontTrueType *pAnsi = WinAnsiFont();
  if (!pAnsi->fFontFileRead) {
    // Marked before reading, so a failed read is not tried again on later calls.
    pAnsi->fFontFileRead = true;
    if (pAnsi->fFace) {
      pAnsi->fFontFile = ReadFontFile(*pAnsi->fFace);
      pAnsi->fFaceIndex = pAnsi->fFace->FaceIndex();
    }
  }
  pData = pAnsi->fFontFile.get();
  iFaceIndex = pAnsi->fFaceIndex;
  return pData != nullptr;
}

bool TPdfFontTrueType::EmbedFontFile() {
  const std::string *pFile = nullptr;
  int iIndex = 0;
  // Without a descriptor there is nowhere to attach the file.
  if (!FontFile(pFile, iIndex) || !fFontDescriptor) return false;
  const TPdfFontTrueType *pAnsi = WinAnsiFont();
  std::vector<uint32_t> unicodes, glyphs;
  // The WinAnsi font's own codes 32..255 that are in use, as Unicode values; a twin's file holds
  // only what went through the twin.
  if (!IsUnicodeTwin)
    for (int c = 32; c < 256; ++c)
      if (UsedChars.test(static_cast<size_t>(c)))
        unicodes.push_back(WinAnsiToUnicode(static_cast<uint8_t>(c)));
  // Characters and glyphs written through the twin are recorded on the WinAnsi font; glyph 0 marks
  // a character the font lacks and is not added.
  for (const auto &[c, e] : pAnsi->fUsedWideChars) {
    unicodes.push_back(c);
    if (e.Glyph) glyphs.push_back(e.Glyph);
  }
  for (const auto &kv : pAnsi->fShapedGlyphs) glyphs.push_back(kv.first);
  // Sorting makes the tag independent of map order; only the glyphs are deduplicated, since a
  // glyph can come from both a wide character and shaping.
  std::sort(unicodes.begin(), unicodes.end());
  std::sort(glyphs.begin(), glyphs.end());
  glyphs.erase(std::unique(glyphs.begin(), glyphs.end()), glyphs.end());

  std::string sData;
  // A twin's file is always subset; a WinAnsi font is subset unless whole fonts are requested.
  if (IsUnicodeTwin || !fDocument->EmbedWholeTrueTypeFonts) {
    sData = PdfSubsetFont(*pFile, iIndex, unicodes, glyphs);
    if (!sData.empty()) {
      // The tag is computed from the untagged name and joined to it with "+"; BaseFont and the
      // descriptor's FontName must both carry the same tagged name.
      Name = PdfSubsetTag(Name, unicodes, glyphs) + "+" + Name;
      if (TPdfName *p = Data()->PdfNameByName("BaseFont")) p->Value = Name;
      if (TPdfName *p = fFontDescriptor->PdfNameByName("FontName")) p->Value = Name;
    }
  }
  // A failed subset, or whole-font mode, embeds the face itself, pulled out of a collection when
  // needed.
  if (sData.empty()) sData = PdfExtractFace(*pFile, iIndex);
  if (sData.empty()) return false;
  auto *pStream = new TPdfStream(fDocument);
  pStream->Writer().AddString(sData);
  // Length1 gives the byte size of the font program.
  pStream->Attributes().AddItemNumber("Length1", static_cast<int32_t>(sData.size()));
  fFontDescriptor->AddItem("FontFile2", pStream);
  fEmbedded = true;
  return true;
}

}  // namespace vqx
