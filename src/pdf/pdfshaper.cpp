/*
 * Splits UTF-16 text into runs of one script and one bidirectional level, and shapes each run into
 * glyph ids. PdfItemizeText decodes code points and gets embedding levels and visual reordering
 * from FriBidi. It then resolves scripts through HarfBuzz's Unicode functions, groups the
 * characters into items and lists those items in visual order. TPdfShapingFace::Open builds a
 * FreeType face over the caller's font bytes and wraps it in an immutable HarfBuzz font, which it
 * keeps in a process-wide cache. Shape then runs HarfBuzz on one item at a time.
 */
#include "pdf/pdfshaper.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <fribidi.h>
#include <hb-ft.h>
#include <hb.h>

#include <map>
#include <mutex>

namespace vqx {

bool PdfIsComplexScript(uint32_t iScript) {
  // The value is a HarfBuzz script tag, as PdfItemizeText stores it; every script not listed
  // below, Latin and common included, gives false.
  switch (static_cast<hb_script_t>(iScript)) {
    case HB_SCRIPT_ARABIC: case HB_SCRIPT_HEBREW: case HB_SCRIPT_SYRIAC: case HB_SCRIPT_THAANA:
    case HB_SCRIPT_DEVANAGARI: case HB_SCRIPT_BENGALI: case HB_SCRIPT_GURMUKHI: case HB_SCRIPT_GUJARATI:
    case HB_SCRIPT_ORIYA: case HB_SCRIPT_TAMIL: case HB_SCRIPT_TELUGU: case HB_SCRIPT_KANNADA:
    case HB_SCRIPT_MALAYALAM: case HB_SCRIPT_SINHALA: case HB_SCRIPT_THAI: case HB_SCRIPT_LAO:
    case HB_SCRIPT_KHMER: case HB_SCRIPT_MYANMAR: case HB_SCRIPT_TIBETAN:
      return true;
    default:
      return false;
  }
}

bool PdfItemizeText(std::u16string_view sText, std::vector<tPdfScriptItem> &Items, std::vector<size_t> &Visual) {
  Items.clear();
  Visual.clear();
  // Code points with the UTF-16 index each starts at.
  std::vector<FriBidiChar> cps;
  std::vector<size_t> at;
  cps.reserve(sText.size());
  at.reserve(sText.size() + 1);
  for (size_t i = 0; i < sText.size();) {
    char32_t u = sText[i];
    // at[k] is the UTF-16 index where code point k starts; the final push makes at one longer than
    // cps, so at[k + 1] is where code point k ends.
    at.push_back(i);
    // A high surrogate followed by a low one becomes one code point: D83D DE00 gives 0x10000 +
    // (0x3D << 10) + 0x200 = 0x1F600. An unpaired surrogate is kept as a code point of its own.
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < sText.size() && sText[i + 1] >= 0xDC00 && sText[i + 1] < 0xE000) {
      u = 0x10000 + ((u - 0xD800) << 10) + (sText[i + 1] - 0xDC00);
      i += 2;
    } else {
      ++i;
    }
    cps.push_back(u);
  }
  at.push_back(sText.size());
  const auto n = static_cast<FriBidiStrIndex>(cps.size());
  // Empty text yields no items and returns false.
  if (n == 0) return false;

  std::vector<FriBidiCharType> types(cps.size());
  std::vector<FriBidiBracketType> brackets(cps.size());
  std::vector<FriBidiLevel> levels(cps.size());
  std::vector<FriBidiStrIndex> map(cps.size());
  fribidi_get_bidi_types(cps.data(), n, types.data());
  fribidi_get_bracket_types(cps.data(), n, types.data(), brackets.data());
  // The paragraph direction is fixed to left to right rather than detected, so right-to-left runs
  // get odd levels inside an even base.
  FriBidiParType base = FRIBIDI_PAR_LTR;
  if (fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), n, &base, levels.data()) == 0) return false;
  // Starting from the identity, the reordering leaves map[v] as the logical index shown at visual
  // position v.
  for (FriBidiStrIndex i = 0; i < n; ++i) map[static_cast<size_t>(i)] = i;
  if (fribidi_reorder_line(0, types.data(), n, 0, base, levels.data(), nullptr, map.data()) == 0) return false;

  // Scripts; common and inherited characters join the script around them.
  hb_unicode_funcs_t *uf = hb_unicode_funcs_get_default();
  std::vector<hb_script_t> scripts(cps.size());
  hb_script_t last = HB_SCRIPT_INVALID;
  for (size_t i = 0; i < cps.size(); ++i) {
    hb_script_t s = hb_unicode_script(uf, cps[i]);
    // A neutral character takes the script of the nearest resolved character before it; characters
    // before the first resolved one stay invalid until the backward pass.
    if (s == HB_SCRIPT_COMMON || s == HB_SCRIPT_INHERITED || s == HB_SCRIPT_UNKNOWN) s = last;
    scripts[i] = s;
    if (s != HB_SCRIPT_INVALID) last = s;
  }
  // The backward pass gives those leading characters the first resolved script after them, so
  // "(ab" puts the parenthesis in the Latin run; text with no resolved script at all becomes
  // common.
  hb_script_t next = last == HB_SCRIPT_INVALID ? HB_SCRIPT_COMMON : last;
  for (size_t i = cps.size(); i-- > 0;) {
    if (scripts[i] == HB_SCRIPT_INVALID)
      scripts[i] = next;
    else
      next = scripts[i];
  }

  std::vector<size_t> itemOf(cps.size());
  for (size_t i = 0; i < cps.size(); ++i) {
    // A new item starts whenever the script or the level changes; otherwise the current item is
    // extended.
    if (i == 0 || scripts[i] != scripts[i - 1] || levels[i] != levels[i - 1]) {
      tPdfScriptItem it;
      it.Start = at[i];
      it.Level = levels[i];
      it.Script = static_cast<uint32_t>(scripts[i]);
      it.Complex = PdfIsComplexScript(it.Script);
      Items.push_back(it);
    }
    // The length is recomputed at each character in UTF-16 units, so a surrogate pair adds 2.
    Items.back().Length = at[i + 1] - Items.back().Start;
    itemOf[i] = Items.size() - 1;
  }
  for (size_t v = 0; v < cps.size(); ++v) {
    const size_t iItem = itemOf[static_cast<size_t>(map[v])];
    // While walking the visual positions, consecutive characters of one item collapse into a
    // single entry.
    if (Visual.empty() || Visual.back() != iItem) Visual.push_back(iItem);
  }
  // The counts match only if each item forms one visual run; if an item's characters fall into
  // separate visual runs, Visual names it more than once and the result is false.
  return Visual.size() == Items.size();
}

namespace {

// One FreeType library for every shaping face of the process; faces are made and released
// under its lock, as FreeType asks.
struct tShapingLibrary {
  FT_Library Lib = nullptr;
  std::mutex Lock;
  tShapingLibrary() {
    // On failure Lib stays null, and Open then returns null for every face.
    if (FT_Init_FreeType(&Lib) != 0) Lib = nullptr;
  }
  ~tShapingLibrary() {
    if (Lib) FT_Done_FreeType(Lib);
  }
};

tShapingLibrary &ShapingLibrary() {
  // A function-local static is built once, on first use, even under concurrent calls.
  static tShapingLibrary lib;
  return lib;
}

}  // namespace

std::shared_ptr<TPdfShapingFace> TPdfShapingFace::Open(std::shared_ptr<const std::string> pData, int iIndex) {
  tShapingLibrary &lib = ShapingLibrary();
  if (!lib.Lib || !pData) return nullptr;
  // Faces opened so far, by font file and index (a face keeps its file).
  static std::mutex cacheLock;
  // The key is the address of the shared font data, not its contents; the cached face holds that
  // data through fData, so the address cannot be reused while the entry exists.
  static std::map<std::pair<const std::string *, int>, std::shared_ptr<TPdfShapingFace>> cache;
  const auto key = std::make_pair(pData.get(), iIndex);
  {
    std::lock_guard<std::mutex> g(cacheLock);
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
  }
  // Two threads that miss the same key can both build a face; emplace below keeps the first one
  // stored and returns it, and the other is destroyed when p goes out of scope.
  std::shared_ptr<TPdfShapingFace> p(new TPdfShapingFace());
  p->fData = pData;
  FT_Face face = nullptr;
  {
    std::lock_guard<std::mutex> g(lib.Lock);
    if (FT_New_Memory_Face(lib.Lib, reinterpret_cast<const FT_Byte *>(pData->data()),
                           static_cast<FT_Long>(pData->size()), iIndex, &face) != 0)
      return nullptr;
  }
  p->fFace = face;
  // 1000 * 64 in 26.6 fixed point at 72 dpi is 1000 pixels per em, so metrics come in thousandths
  // of an em.
  FT_Set_Char_Size(face, 0, 1000 * 64, 72, 72);
  p->fFont = hb_ft_font_create(face, nullptr);
  // On an early return p is released, and the destructor frees whatever face it already holds,
  // under the library lock.
  if (!p->fFont) return nullptr;
  // An immutable font can be used by several threads shaping at once.
  hb_font_make_immutable(p->fFont);
  std::lock_guard<std::mutex> g(cacheLock);
  // Once the cache holds 32 faces it is emptied whole; faces still held by callers stay alive
  // through their shared pointers.
  if (cache.size() >= 32) cache.clear();
  return cache.emplace(key, p).first->second;
}

TPdfShapingFace::~TPdfShapingFace() {
  if (fFont) hb_font_destroy(fFont);
  if (fFace) {
    std::lock_guard<std::mutex> g(ShapingLibrary().Lock);
    FT_Done_Face(fFace);
  }
}

TPdfShapingFace::tResult TPdfShapingFace::Shape(std::u16string_view sText, const tPdfScriptItem &Item,
                                                std::vector<tPdfShapedGlyph> &Glyphs) {
  Glyphs.clear();
  hb_buffer_t *b = hb_buffer_create();
  // The whole text goes into the buffer, with only the item marked for shaping, so neighbouring
  // characters serve as context and clusters are indexes into the full text.
  hb_buffer_add_utf16(b, reinterpret_cast<const uint16_t *>(sText.data()), static_cast<int>(sText.size()),
                      static_cast<unsigned>(Item.Start), static_cast<int>(Item.Length));
  // Odd levels shape right to left; guess_segment_properties then fills only what is still unset,
  // such as the language.
  hb_buffer_set_direction(b, (Item.Level & 1) ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
  hb_buffer_set_script(b, static_cast<hb_script_t>(Item.Script));
  hb_buffer_guess_segment_properties(b);
  // HarfBuzz reports allocation failures through the buffer's state rather than the call, so the
  // state is checked both before and after shaping.
  if (!hb_buffer_allocation_successful(b)) {
    hb_buffer_destroy(b);
    return srNoMemory;
  }
  hb_shape(fFont, b, nullptr, 0);
  if (!hb_buffer_allocation_successful(b)) {
    hb_buffer_destroy(b);
    return srNoMemory;
  }
  unsigned iCount = 0;
  const hb_glyph_info_t *info = hb_buffer_get_glyph_infos(b, &iCount);
  tResult r = srShaped;
  Glyphs.reserve(iCount);
  for (unsigned i = 0; i < iCount; ++i) {
    // After shaping, codepoint holds the glyph id. Glyph 0 is the missing glyph and ids above 16
    // bits do not fit; either one marks the result srMissingGlyph, and the glyph is still added,
    // truncated.
    if (info[i].codepoint == 0 || info[i].codepoint > 0xFFFF) r = srMissingGlyph;
    Glyphs.push_back({static_cast<uint16_t>(info[i].codepoint), info[i].cluster});
  }
  hb_buffer_destroy(b);
  return r;
}

}  // namespace vqx
