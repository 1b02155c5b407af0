#include "platform/fonts.h"

#include "platform/env.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H
#include FT_ADVANCES_H

#include <cmath>
#include <mutex>
#include <tuple>

namespace vqx::platform {

const std::map<std::string, std::string> kFontAliases = {
    {"Arial", "Liberation Sans"},
    {"Courier New", "Liberation Mono"},
    {"Times New Roman", "Liberation Serif"},
    {"Arial Unicode MS", "DejaVu Sans"},
};

namespace {

std::string Lower(std::string s) {
  for (char &c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

int Scale(long iValue, int iUnitsPerEm) {
  return static_cast<int>(std::lround(static_cast<double>(iValue) * 1000.0 / iUnitsPerEm));
}

// The FreeType library, shared by the service and every face it opened.
struct tFreeType {
  FT_Library Lib = nullptr;
  std::mutex Lock;  // FreeType wants face creation and release serialised per library
  tFreeType() {
    if (FT_Init_FreeType(&Lib) != 0) Lib = nullptr;
  }
  ~tFreeType() {
    if (Lib) FT_Done_FreeType(Lib);
  }
};

class FreeTypeFace : public IFontFace {
public:
  FreeTypeFace(std::shared_ptr<tFreeType> pLib, FT_Face pFace) : lib_(std::move(pLib)), face_(pFace) {
    int upem = face_->units_per_EM ? face_->units_per_EM : 1000;
    upem_ = upem;
    auto *os2 = static_cast<TT_OS2 *>(FT_Get_Sfnt_Table(face_, FT_SFNT_OS2));
    auto *post = static_cast<TT_Postscript *>(FT_Get_Sfnt_Table(face_, FT_SFNT_POST));
    if (os2 && os2->version != 0xFFFF) {
      metrics_.Ascent = Scale(os2->sTypoAscender, upem);
      metrics_.Descent = Scale(os2->sTypoDescender, upem);
    } else {
      metrics_.Ascent = Scale(face_->ascender, upem);
      metrics_.Descent = Scale(face_->descender, upem);
    }
    metrics_.BBoxLeft = Scale(face_->bbox.xMin, upem);
    metrics_.BBoxBottom = Scale(face_->bbox.yMin, upem);
    metrics_.BBoxRight = Scale(face_->bbox.xMax, upem);
    metrics_.BBoxTop = Scale(face_->bbox.yMax, upem);
    if (post) metrics_.ItalicAngle = static_cast<double>(post->italicAngle) / 65536.0;
    metrics_.FixedPitch = FT_IS_FIXED_WIDTH(face_);
  }
  ~FreeTypeFace() override {
    std::lock_guard<std::mutex> g(lib_->Lock);
    FT_Done_Face(face_);
  }
  const tFontMetrics &Metrics() const override { return metrics_; }
  int CharWidth(uint32_t iUnicode) override {
    FT_UInt gid = FT_Get_Char_Index(face_, iUnicode);
    FT_Fixed adv = 0;
    if (FT_Get_Advance(face_, gid, FT_LOAD_NO_SCALE, &adv) != 0) return 0;
    return Scale(static_cast<long>(adv), upem_);
  }
  int FaceIndex() const override { return static_cast<int>(face_->face_index & 0xFFFF); }
  std::string PostScriptName() override {
    const char *p = FT_Get_Postscript_Name(face_);
    return p ? p : "";
  }
  bool RawTable(const std::string &sTag, std::string &sData) override {
    FT_ULong tag = 0;
    if (!sTag.empty()) {
      if (sTag.size() != 4) return false;
      tag = FT_MAKE_TAG(sTag[0], sTag[1], sTag[2], sTag[3]);
    }
    FT_ULong len = 0;
    if (FT_Load_Sfnt_Table(face_, tag, 0, nullptr, &len) != 0 || len == 0) return false;
    sData.assign(len, '\0');
    if (FT_Load_Sfnt_Table(face_, tag, 0, reinterpret_cast<FT_Byte *>(sData.data()), &len) != 0) {
      sData.clear();
      return false;
    }
    return true;
  }

private:
  std::shared_ptr<tFreeType> lib_;
  FT_Face face_;
  int upem_ = 1000;
  tFontMetrics metrics_;
};

// Families come from fontconfig's list of TrueType faces (the first family name of each face);
// a face is chosen by fontconfig's own matching for the family, weight and slant, so every style
// of a family comes from its newest installed version (font version is the last criterion of the
// match) whatever order the font folders list their files in.
class SystemFontService : public IFontService {
public:
  ~SystemFontService() override {
    if (config_) FcConfigDestroy(config_);
  }

  std::vector<std::string> TrueTypeFamilies() override {
    std::lock_guard<std::mutex> g(lock_);
    Load();
    std::vector<std::string> r;
    for (const auto &kv : families_) r.push_back(kv.second.Name);
    return r;
  }

  std::unique_ptr<IFontFace> OpenFace(const std::string &sFamily, bool bBold, bool bItalic) override {
    std::lock_guard<std::mutex> g(lock_);
    Load();
    auto it = families_.find(Lower(sFamily));
    if (it == families_.end() || !ft_->Lib) return nullptr;
    const std::string &sInstalled = it->second.Installed;
    auto [file, bNew] = faces_.try_emplace({Lower(sInstalled), bBold, bItalic});
    if (bNew) file->second = Match(sInstalled, bBold, bItalic);
    if (file->second.Path.empty()) return nullptr;
    FT_Face face = nullptr;
    {
      std::lock_guard<std::mutex> gl(ft_->Lock);
      if (FT_New_Face(ft_->Lib, file->second.Path.c_str(), file->second.Index, &face) != 0)
        return nullptr;
    }
    return std::make_unique<FreeTypeFace>(ft_, face);
  }

private:
  struct tFile {
    std::string Path;  // empty: no TrueType face of the family
    int Index = 0;
  };
  struct tFamily {
    std::string Name;       // as listed (an alias keeps its own name)
    std::string Installed;  // the installed family it opens
  };

  static bool IsTrueType(FcPattern *p) {
    FcChar8 *format = nullptr;
    return FcPatternGetString(p, FC_FONTFORMAT, 0, &format) == FcResultMatch &&
           std::string(reinterpret_cast<char *>(format)) == "TrueType";
  }
  static std::string FirstFamily(FcPattern *p) {
    FcChar8 *family = nullptr;
    return FcPatternGetString(p, FC_FAMILY, 0, &family) == FcResultMatch
               ? reinterpret_cast<char *>(family)
               : "";
  }

  // Lists the TrueType families once.
  void Load() {
    if (bLoaded_) return;
    bLoaded_ = true;
    config_ = FcInitLoadConfigAndFonts();
    if (!config_) return;
    FcPattern *pat = FcPatternCreate();
    FcObjectSet *os = FcObjectSetBuild(FC_FAMILY, FC_FONTFORMAT, nullptr);
    FcFontSet *set = FcFontList(config_, pat, os);
    for (int i = 0; set && i < set->nfont; ++i) {
      FcPattern *p = set->fonts[i];
      const std::string name = FirstFamily(p);
      if (!IsTrueType(p) || name.empty()) continue;
      tFamily &fam = families_[Lower(name)];
      if (fam.Name.empty()) fam.Name = fam.Installed = name;
    }
    if (set) FcFontSetDestroy(set);
    FcObjectSetDestroy(os);
    FcPatternDestroy(pat);
    for (const auto &[alias, target] : kFontAliases) {
      auto t = families_.find(Lower(target));
      if (t != families_.end() && !families_.count(Lower(alias)))
        families_[Lower(alias)] = {alias, t->second.Installed};
    }
  }

  // The TrueType face of the installed family that fontconfig ranks first for the style (slant,
  // weight, width, then the newest font version). Faces of other families (the substitutes
  // fontconfig would add) are passed over.
  tFile Match(const std::string &sFamily, bool bBold, bool bItalic) {
    tFile r;
    if (!config_) return r;
    FcPattern *pat = FcPatternCreate();
    FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8 *>(sFamily.c_str()));
    FcPatternAddInteger(pat, FC_WEIGHT, bBold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pat, FC_SLANT, bItalic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcConfigSubstitute(config_, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    // The user's language ranks above the style in fontconfig's order: without it the choice is
    // the same for every user of the machine.
    FcPatternDel(pat, FC_LANG);
    FcResult res = FcResultNoMatch;
    FcFontSet *set = FcFontSort(config_, pat, FcFalse, nullptr, &res);
    const std::string sWanted = Lower(sFamily);
    for (int i = 0; set && i < set->nfont; ++i) {
      FcPattern *p = set->fonts[i];
      FcChar8 *file = nullptr;
      if (!IsTrueType(p) || Lower(FirstFamily(p)) != sWanted ||
          FcPatternGetString(p, FC_FILE, 0, &file) != FcResultMatch)
        continue;
      r.Path = reinterpret_cast<char *>(file);
      FcPatternGetInteger(p, FC_INDEX, 0, &r.Index);
      break;
    }
    if (set) FcFontSetDestroy(set);
    FcPatternDestroy(pat);
    return r;
  }

  std::mutex lock_;
  bool bLoaded_ = false;
  FcConfig *config_ = nullptr;
  std::map<std::string, tFamily> families_;  // by lower-case name
  // Faces chosen so far, by installed family (lower case), bold and italic.
  std::map<std::tuple<std::string, bool, bool>, tFile> faces_;
  std::shared_ptr<tFreeType> ft_ = std::make_shared<tFreeType>();
};

class FakeFace : public IFontFace {
public:
  explicit FakeFace(const FakeFontService::tFace &f) : f_(f) {}
  const tFontMetrics &Metrics() const override { return f_.Metrics; }
  int CharWidth(uint32_t iUnicode) override {
    auto it = f_.Widths.find(iUnicode);
    return it == f_.Widths.end() ? f_.MissingWidth : it->second;
  }
  std::string PostScriptName() override { return f_.PostScriptName; }
  bool RawTable(const std::string &, std::string &) override { return false; }

private:
  FakeFontService::tFace f_;
};

std::mutex gSystemLock;

}  // namespace

std::shared_ptr<IFontService> FontService() {
  if (auto p = CurrentEnv()->Fonts) return p;
  std::lock_guard<std::mutex> g(gSystemLock);
  static std::shared_ptr<IFontService> system = std::make_shared<SystemFontService>();
  return system;
}

std::shared_ptr<IFontService> SetFontService(std::shared_ptr<IFontService> pService) {
  return ReplaceFace(&Env::Fonts, std::move(pService));
}

void FakeFontService::AddFamily(const std::string &sFamily, const tFace &Face) {
  families_[sFamily] = Face;
}

std::vector<std::string> FakeFontService::TrueTypeFamilies() {
  std::vector<std::string> r;
  for (const auto &kv : families_) r.push_back(kv.first);
  return r;
}

std::unique_ptr<IFontFace> FakeFontService::OpenFace(const std::string &sFamily, bool, bool) {
  for (const auto &kv : families_) {
    if (Lower(kv.first) == Lower(sFamily)) {
      ++iOpenCount_;
      return std::make_unique<FakeFace>(kv.second);
    }
  }
  return nullptr;
}

}  // namespace vqx::platform
