/*
 * Holds the document model of a PDF writer: a cross-reference table owning numbered objects, a
 * catalog, information and page-tree dictionaries reached through wrappers, pages with their
 * resources, a canvas that appends content operators to the current page's stream, and font and
 * XObject registries. AddPage builds each page and points the canvas at it. Drawing calls only
 * append text to the page stream. Saving runs Begin, optional PageFlush calls, then End, which
 * writes what is left, the cross-reference table and the trailer. Font families come from a
 * platform service, sorted case-insensitively, and are looked up by binary search.
 */
#include "pdf/pdfdocument.h"


#include <algorithm>
#include <atomic>
#include <cstdio>
#include <system_error>

#include "pdf/pdffont.h"
#include "pdf/pdfa.h"
#include "pdf/pdfimage.h"
#include "pdf/pdfoutline.h"
#include "pdf/pdftexts.h"
#include "pdf/pdfxrefstream.h"
#include "platform/clock.h"
#include "platform/fonts.h"

namespace vqx {

namespace {

// Only A to Z are changed; other bytes, UTF-8 included, compare as they are.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Compares ignoring ASCII letter case: <0, 0, >0.
int CompareText(const std::string &a, const std::string &b) {
  // Compares the shared prefix first, then length: "Arial" against "arial narrow" gives -1 because
  // the prefixes match and it is shorter.
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(LowerAscii(a[i]));
    unsigned char y = static_cast<unsigned char>(LowerAscii(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool StartsWithText(const std::string &s, const std::string &sPrefix) {
  // Case-insensitive: "Helvetica-Bold" starts with "HELVETICA".
  return s.size() >= sPrefix.size() && CompareText(s.substr(0, sPrefix.size()), sPrefix) == 0;
}

// The paper table: width and height in points.
constexpr int32_t kPaperSizes[][2] = {{595, 842}, {419, 595}, {842, 1190}, {612, 792}, {612, 1008}};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Wrappers

void TPdfDictionaryWrapper::SetData(TPdfDictionary *pData) {
  fData = pData;
  // Dictionaries behind wrappers are held back until the final write, so changes made during a
  // save still reach the file.
  if (fData) fData->SetSaveAtTheEnd(true);
}

TDateTime TPdfInfo::ReadDate(const std::string &sKey) const {
  TPdfText *p = fData->PdfTextByName(sKey);
  // A missing or unparsable date gives 0, which other code treats as no date.
  if (!p) return 0;
  try {
    return PdfDateToDateTime(p->Value);
  } catch (const EPdfConvertError &) {
    return 0;
  }
}

void TPdfCatalog::SetPageLayout(int iLayout) {
  // Out-of-range indexes are ignored. An existing PageLayout name is changed in place so the key
  // is never added twice.
  if (iLayout < 0 || iLayout >= static_cast<int>(std::size(pdftext::kPageLayouts))) return;
  if (TPdfName *p = fData->PdfNameByName("PageLayout"))
    p->Value = pdftext::kPageLayouts[iLayout];
  else
    fData->AddItemName("PageLayout", pdftext::kPageLayouts[iLayout]);
}

void TPdfCatalog::SetPages(TPdfDictionary *pPages) {
  // Anything that is not a Pages dictionary is ignored.
  if (pPages && pPages->TypeOf() == "Pages") fData->AddItem("Pages", pPages);
}

// ---------------------------------------------------------------------------------------------
// Page

TPdfPage::TPdfPage(TPdfDocument *pDocument)
    : TPdfDictionary(pDocument ? pDocument->Xref() : nullptr), fDocument(pDocument) {
  // Pages are written only at the end of a save, since their content can still grow after a page
  // flush.
  fSaveAtTheEnd = true;
  if (pDocument) {
    // The media box is [0 0 width height] taken from the document defaults at creation time; a
    // page without a document has none, and its width and height read as 0.
    fMediaBox = TPdfArray::CreateIntegers(nullptr, {0, 0, pDocument->DefaultPageWidth,
                                                    pDocument->DefaultPageHeight}).release();
    AddItem("MediaBox", fMediaBox);
  }
}

int32_t TPdfPage::GetPageWidth() const {
  return fMediaBox ? static_cast<TPdfNumber *>(fMediaBox->GetItem(2))->Value : 0;
}

int32_t TPdfPage::GetPageHeight() const {
  return fMediaBox ? static_cast<TPdfNumber *>(fMediaBox->GetItem(3))->Value : 0;
}

void TPdfPage::SetPageWidth(int32_t iValue) {
  if (fMediaBox) static_cast<TPdfNumber *>(fMediaBox->GetItem(2))->Value = iValue;
}

void TPdfPage::SetPageHeight(int32_t iValue) {
  if (fMediaBox) static_cast<TPdfNumber *>(fMediaBox->GetItem(3))->Value = iValue;
}

TPdfDictionary *TPdfPage::GetResources(const std::string &sKey) const {
  TPdfDictionary *pRes = PdfDictionaryByName("Resources");
  return pRes ? pRes->PdfDictionaryByName(sKey) : nullptr;
}

void TPdfPage::SetFontSize(float fSize) {
  if (!FontSizeInRange(fSize)) throw EPdfInvalidValue(pdftext::kSetFontSize);
  fFontSize = fSize;
}

void TPdfPage::SetLeading(float fLeading) {
  if (!(fLeading >= 0 && fLeading <= 300)) throw EPdfInvalidValue(pdftext::kSetLeading);
  this->fLeading = fLeading;
}

double TPdfPage::TextWidth(const std::string &sText) const {
  if (!fFont) return 0;
  double dSum = 0;
  for (size_t i = 0; i < sText.size(); ++i) {
    // Font widths are in thousandths of the font size: a glyph 500 wide at 12 points is 6 points.
    double w = fFont->GetAnsiCharWidth(sText, i) * static_cast<double>(fFontSize) / 1000.0;
    // 0 and 100 both mean no horizontal scaling.
    if (HorizScale != 0 && HorizScale != 100) w = w * HorizScale / 100.0;
    // Character spacing is added only to glyphs with width; zero and negative widths count as
    // nothing.
    if (w > 0)
      w += CharSpace;
    else
      w = 0;
    // Word spacing applies to a space only when another character follows it.
    if (sText[i] == ' ' && i + 1 < sText.size() && WordSpace > 0) w += WordSpace;
    dSum += w;
  }
  // Removes the character spacing added after the last glyph.
  return dSum - CharSpace;
}

// ---------------------------------------------------------------------------------------------
// Canvas

void TPdfCanvas::SetPage(TPdfPage *pPage) {
  fPage = pPage;
  fTextFont = nullptr;
  // Caches the page's content stream and font dictionary. Without a content stream every drawing
  // call below does nothing.
  fContents = dynamic_cast<TPdfStream *>(pPage->ValueByName("Contents"));
  fPageFontResources = pPage->GetResources("Font");
  fPageHeight = static_cast<float>(pPage->GetPageHeight());
}

TPdfPage *TPdfCanvas::GetPage() const {
  if (!fPage) throw EPdfInvalidOperation(pdftext::kGetPage);
  return fPage;
}

TPdfFont *TPdfCanvas::SetFont(const std::string &sName, float fSize, TPdfFontStyles Style,
                              int iCharSet, int iForceFamily, bool bFixedWidth) {
  if (!fDocument) return nullptr;
  // Standard fonts win over any TrueType family of the same name.
  if (TPdfFont *pStandard = fDocument->StandardFontFor(sName, Style)) {
    SetPdfFont(pStandard, fSize);
    return pStandard;
  }
  int iIndex;
  if (iForceFamily >= 0) {
    iIndex = iForceFamily;
  } else if (!fLastFallbackName.empty() && sName == fLastFallbackName) {
    iIndex = fLastFallbackIndex;
  } else {
    iIndex = fDocument->GetTrueTypeFontIndex(sName);
    if (iIndex < 0) {
      // A fixed-width request tries Courier New before the name prefixes.
      if (bFixedWidth) iIndex = fDocument->GetTrueTypeFontIndex("Courier New");
      static const std::pair<const char *, const char *> kPrefixes[] = {
          {"HELVETICA", "Arial"}, {"COURIER", "Courier New"}, {"TIMES", "Times New Roman"}};
      for (const auto &[sPrefix, sFamily] : kPrefixes)
        if (iIndex < 0 && StartsWithText(sName, sPrefix))
          iIndex = fDocument->GetTrueTypeFontIndex(sFamily);
      // Last resorts, in order: the Unicode fall-back family, then Arial. If neither exists no
      // font is set.
      if (iIndex < 0) iIndex = fDocument->FallbackFamilyIndex();
      if (iIndex < 0) iIndex = fDocument->GetTrueTypeFontIndex("Arial");
      if (iIndex < 0) return nullptr;
      fLastFallbackName = sName;
      fLastFallbackIndex = iIndex;
    }
  }
  // Guards an index passed in as iForceFamily.
  if (iIndex >= static_cast<int>(fDocument->TrueTypeFamilies().size())) return nullptr;
  // A negative charset means the document's own.
  const int iSet = iCharSet < 0 ? fDocument->CharSet() : iCharSet;
  // Family numbers are stored plus one, so 0 can mean a font that is not TrueType.
  TPdfFont *pFont = fDocument->FindTrueTypeFont(iIndex + 1, Style, iSet);
  if (!pFont) pFont = TPdfFontTrueType::Create(fDocument, iIndex, Style, iSet);
  if (!pFont) return nullptr;
  // With a forced family the font is only found or created, not selected on the page.
  if (iForceFamily < 0) SetPdfFont(pFont, fSize);
  return pFont;
}

void TPdfCanvas::SetPdfFont(TPdfFont *pFont, float fSize) {
  SetRunFont(pFont, fSize);
  // Remembers the caller's chosen font so WriteText can return to it after Unicode output has
  // switched fonts.
  if (fContents && pFont) fTextFont = pFont;
}

void TPdfCanvas::SetRunFont(TPdfFont *pFont, float fSize) {
  if (!fContents || !pFont) return;
  if (!TPdfPage::FontSizeInRange(fSize)) throw EPdfInvalidValue(pdftext::kSetFontSize);  // before any byte
  // Emits nothing when that font and size are already current, so repeated calls add no bytes.
  if (fPage->Font() == pFont && fPage->FontSize() == fSize) return;
  // Each font is added to the page's font resources only once, under its resource name.
  if (fPageFontResources && !fPageFontResources->ValueByName(pFont->ResourceName))
    fPageFontResources->AddItem(pFont->ResourceName, pFont->Data());
  // Emits, for example, "/F0 12 Tf".
  W()->AddChar('/').AddEscapeName(pFont->ResourceName).AddChar(' ').AddWithSpaceReal(fSize).AddString("Tf\n");
  fPage->SetFont(pFont);
  fPage->SetFontSize(fSize);
}

void TPdfCanvas::TextOut(float x, float y, const std::string &sText) {
  if (!fContents) return;
  W()->AddString("BT\n").AddWithSpaceReal(x).AddWithSpaceReal(y).AddString("Td\n");
  WriteText(sText, 0);
  W()->AddString("ET\n");
}

void TPdfCanvas::WriteText(const std::string &sText, int iOperator) {
  if (!fContents || sText.empty()) return;
  // Only a document with a non-zero charset and text holding a byte from 128 up takes the Unicode
  // path; pure ASCII always goes out as a WinAnsi string.
  if (fDocument->CharSet() != 0 &&
      std::any_of(sText.begin(), sText.end(), [](char c) { return static_cast<unsigned char>(c) >= 128; })) {
    int iNextLine = iOperator;
    // TrueType fonts, or no chosen font, get UTF-16 output; other fonts get the text as WinAnsi in
    // hex.
    if (!fTextFont || dynamic_cast<TPdfFontTrueType *>(fTextFont))
      W()->AddUnicodeText(Utf8ToUtf16(sText), iNextLine, this);
    else
      W()->AddChar('<').AddHex(ToWinAnsi(sText)).AddChar('>').AddString(iOperator == 1 ? " '\n" : " Tj\n");
    return;
  }
  // Unicode text may have left a twin or the fall-back font selected.
  if (fTextFont && fPage->Font() != fTextFont) SetRunFont(fTextFont, fPage->FontSize());
  // The string is escaped with respect to the page's current font.
  W()->AddChar('(').AddEscapeWinAnsi(ToWinAnsi(sText), fPage->Font()).AddChar(')');
  // Operator 1 emits the quote operator, which moves to the next line before showing; anything
  // else emits Tj.
  W()->AddString(iOperator == 1 ? " '\n" : " Tj\n");
}

float TPdfCanvas::TextWidth(const std::string &sText) const {
  // Throws when no page is set, because GetPage does.
  return static_cast<float>(GetPage()->TextWidth(ToWinAnsi(sText)));
}

void TPdfCanvas::SetLineWidth(float fWidth) {
  if (fContents) W()->AddWithSpaceReal(fWidth).AddString("w\n");
}

void TPdfCanvas::MoveTo(float x, float y) {
  if (fContents) W()->AddWithSpaceReal(x).AddWithSpaceReal(y).AddString("m\n");
}

void TPdfCanvas::LineTo(float x, float y) {
  if (fContents) W()->AddWithSpaceReal(x).AddWithSpaceReal(y).AddString("l\n");
}

void TPdfCanvas::Stroke() {
  if (fContents) W()->AddString("S\n");
}

void TPdfCanvas::SetRGBFillColor(int32_t iColor) {
  if (fContents) W()->AddColor(iColor).AddString("rg\n");
}

void TPdfCanvas::SetRGBStrokeColor(int32_t iColor) {
  if (fContents) W()->AddColor(iColor).AddString("RG\n");
}

void TPdfCanvas::SetLeading(float fLeading) {
  // Skips output when the leading is unchanged; an out-of-range value throws in the page setter
  // before any byte is written.
  if (!fContents || fPage->Leading() == fLeading) return;
  fPage->SetLeading(fLeading);
  W()->AddWithSpaceReal(fLeading).AddString("TL\n");
}

void TPdfCanvas::MoveToNextLine() {
  if (fContents) W()->AddString("T*\n");
}

void TPdfCanvas::GSave() {
  if (fContents) W()->AddString("q\n");
}

void TPdfCanvas::GRestore() {
  if (fContents) W()->AddString("Q\n");
}

void TPdfCanvas::ConcatToCTM(double a, double b, double c, double d, double e, double f, int iDecimals) {
  if (!fContents) return;
  // Writes the six matrix numbers with the given number of decimals.
  for (double v : {a, b, c, d, e, f}) W()->AddWithSpaceRealDecimals(iDecimals, v);
  W()->AddString("cm\n");
}

void TPdfCanvas::DrawXObject(float x, float y, float fWidth, float fHeight, const std::string &sName) {
  if (!fContents) return;
  // Registers the XObject in the page resources before the Do operator refers to it; an unknown
  // name throws before anything is written.
  ExecuteXObject(sName);
  GSave();
  // Scales the unit square to the requested size and moves it to x, y; the save and restore keep
  // this transform from reaching later drawing.
  ConcatToCTM(fWidth, 0, 0, fHeight, x, y, 6);
  DoXObject(sName);
  GRestore();
}

void TPdfCanvas::ExecuteXObject(const std::string &sName) {
  TPdfXObject *pXObject = fDocument->GetXObject(sName);
  if (!pXObject) throw EPdfInvalidValue(PdfFormat(pdftext::kDrawUnknown, sName));
  TPdfDictionary *pRes = GetPage()->GetResources("XObject");
  if (!pRes) throw EPdfInvalidValue(pdftext::kDrawNoXObject);
  // Adds the XObject to the page only once, however often it is drawn.
  if (!pRes->ValueByName(sName)) pRes->AddItem(sName, pXObject);
}

void TPdfCanvas::DoXObject(const std::string &sName) {
  if (fContents) W()->AddChar('/').AddEscapeName(sName).AddString(" Do\n");
}

// ---------------------------------------------------------------------------------------------
// Document

TPdfDocument::TPdfDocument(std::shared_ptr<platform::IFontService> pFonts)
    : TPdfDocument(false, false, std::move(pFonts)) {}

TPdfDocument::TPdfDocument(bool bUseOutlines, bool bPdfA1,
                           std::shared_ptr<platform::IFontService> pFonts)
    : fFonts(pFonts ? std::move(pFonts) : platform::FontService()),
      fUseOutlines(bUseOutlines),
      fPdfA1(bPdfA1) {
  // The canvas is created before NewDoc, which may reset it to a new page later.
  fCanvas = std::make_unique<TPdfCanvas>(this);
  for (auto &s : fFonts->TrueTypeFamilies())
    if (!s.empty() && s[0] != '@') fTrueTypeFamilies.push_back(s);
  // The sort uses the same case-insensitive order as the binary search in GetTrueTypeFontIndex,
  // which depends on it.
  std::stable_sort(fTrueTypeFamilies.begin(), fTrueTypeFamilies.end(),
                   [](const std::string &a, const std::string &b) { return CompareText(a, b) < 0; });
  fTrueTypeFamilies.erase(std::unique(fTrueTypeFamilies.begin(), fTrueTypeFamilies.end()),
                          fTrueTypeFamilies.end());
  // Prefers Arial Unicode MS, otherwise the first family whose name contains "Unicode"
  // (case-sensitive); -1 when none.
  fFallbackFamilyIndex = GetTrueTypeFontIndex("Arial Unicode MS");
  if (fFallbackFamilyIndex < 0) {
    for (size_t i = 0; i < fTrueTypeFamilies.size(); ++i) {
      if (fTrueTypeFamilies[i].find("Unicode") != std::string::npos) {
        fFallbackFamilyIndex = static_cast<int>(i);
        break;
      }
    }
  }
  NewDoc();
}

TPdfDocument::~TPdfDocument() {
  // Fonts keep faces open; wrappers only point into the table.
  fFontList.clear();
  fWrappers.clear();
}

void TPdfDocument::NewDoc() {
  // Replaces the cross-reference table first, since every object created below registers in it.
  fXref = std::make_unique<TPdfXref>();
  fTrailer = std::make_unique<TPdfTrailer>(fXref.get());
  fFontList.clear();
  fXObjectList = std::make_unique<TPdfArray>(fXref.get());
  fWrappers.clear();
  fPageList.clear();

  // The catalog goes into the trailer as Root, and the information dictionary as Info.
  auto *pCatalogDict = new TPdfDictionary(fXref.get());
  fXref->AddObject(pCatalogDict);
  pCatalogDict->AddItemName("Type", "Catalog");
  fTrailer->Attributes().AddItem("Root", pCatalogDict);
  auto pCatalog = std::make_unique<TPdfCatalog>();
  pCatalog->SetData(pCatalogDict);
  pCatalog->SetPageLayout(0);
  fCatalog = pCatalog.get();
  fWrappers.push_back(std::move(pCatalog));
  fOutlineRoot = nullptr;
  fMetadata = nullptr;
  if (fUseOutlines) NewDocOutlines();

  auto *pInfoDict = new TPdfDictionary(fXref.get());
  fXref->AddObject(pInfoDict);
  pInfoDict->AddItemText("Producer", pdftext::kProducer);
  fTrailer->Attributes().AddItem("Info", pInfoDict);
  auto pInfo = std::make_unique<TPdfInfo>();
  pInfo->SetData(pInfoDict);
  // New documents carry a creation date; the modification date is set when saving begins.
  pInfo->SetCreationDate(platform::Now());
  fInfo = pInfo.get();
  fWrappers.push_back(std::move(pInfo));

  fPagesRoot = new TPdfDictionary(fXref.get());
  fXref->AddObject(fPagesRoot);
  fPagesRoot->SetSaveAtTheEnd(true);
  fPagesRoot->AddItemName("Type", "Pages");
  // Count is kept equal to the Kids length by AddPage.
  fPagesRoot->AddItem("Kids", new TPdfArray(fXref.get()));
  fPagesRoot->AddItemNumber("Count", 0);
  fCatalog->SetPages(fPagesRoot);
  // Runs last because it needs the catalog and trailer created above.
  if (fPdfA1) NewDocPdfA();
}

void TPdfDocument::SetCodePage(int32_t iCodePage) {
  static constexpr std::pair<int32_t, int32_t> kCharSets[] = {
      {874, 222},  {932, 128},  {936, 134},  {949, 129},  {950, 136},  {1250, 238}, {1251, 204}, {1253, 161},
      {1254, 162}, {1255, 177}, {1256, 178}, {1257, 186}, {1258, 163}, {65001, 1}};
  fCodePage = iCodePage;
  // An unknown code page leaves charset 0, which turns off the Unicode text path in WriteText.
  fCharSet = 0;
  for (const auto &[cp, cs] : kCharSets)
    if (cp == iCodePage) fCharSet = cs;
}

void TPdfDocument::SetDefaultPaperSize(int iPaper) {
  // Indexes 0 to 4 pick table sizes; 5 is accepted but leaves the page size as it is.
  if (iPaper < 0 || iPaper > 5) return;
  fDefaultPaperSize = iPaper;
  if (iPaper < 5) {
    DefaultPageWidth = kPaperSizes[iPaper][0];
    DefaultPageHeight = kPaperSizes[iPaper][1];
  }
}

void TPdfDocument::SetDefaultPageLandscape(bool bLandscape) {
  // Swaps only when the orientation changes, so calling it twice with true does nothing the second
  // time.
  if (bLandscape != GetDefaultPageLandscape()) std::swap(DefaultPageWidth, DefaultPageHeight);
}

TPdfPage *TPdfDocument::AddPage() {
  if (!fPagesRoot) throw EPdfInvalidOperation(pdftext::kAddPage);
  auto *pPage = new TPdfPage(this);
  fXref->AddObject(pPage);
  fPageList.push_back(pPage);
  TPdfArray *pKids = fPagesRoot->PdfArrayByName("Kids");
  pKids->AddItem(pPage);
  // Count is set from the number of kids, so it stays right after each added page.
  fPagesRoot->PdfNumberByName("Count")->Value = pKids->GetItemCount();

  pPage->AddItemName("Type", "Page");
  pPage->AddItem("Parent", fPagesRoot);
  auto *pResources = new TPdfDictionary(fXref.get());
  pPage->AddItem("Resources", pResources);
  pResources->AddItem("Font", new TPdfDictionary(fXref.get()));
  pResources->AddItem("XObject", new TPdfDictionary(fXref.get()));
  pResources->AddItem("ProcSet", TPdfArray::CreateNames(fXref.get(), {"PDF", "Text", "ImageC"}).release());
  pPage->AddItem("Contents", new TPdfStream(this));
  // Must come after Contents and Resources are added, because the canvas reads both from the page.
  fCanvas->SetPage(pPage);
  return pPage;
}

void TPdfDocument::SaveToStream(TPdfOutStream &Dest, TDateTime dtForceModDate) {
  // Throws when no page has been added, before any byte is written.
  fCanvas->GetPage();
  SaveToStreamDirectBegin(Dest, dtForceModDate);
  SaveToStreamDirectEnd();
}

bool TPdfDocument::SaveToFile(const std::string &sFileName) {
  int iErrno = 0;
  return SaveToFile(sFileName, iErrno);
}

bool TPdfDocument::SaveToFile(const std::string &sFileName, int &iErrno) {
  // Remembers whether a save was already running, so a failed call does not destroy the caller's
  // writer.
  const bool bSaveRunning = fSaveWriter != nullptr;  // a direct save of the caller's own
  iErrno = 0;
  try {
    TPdfFileStream f(sFileName, true);
    SaveToStream(f);
    f.Close();
    return true;
  } catch (const std::system_error &e) {
    // Only errors of the generic category give an errno; other failures leave 0 and just return
    // false.
    if (e.code().category() == std::generic_category()) iErrno = e.code().value();
  } catch (...) {
  }
  // Clears the half-finished writer of this call; fSaved stays set, so the document cannot be
  // saved again.
  if (!bSaveRunning) fSaveWriter.reset();
  return false;
}

void TPdfDocument::SaveToStreamDirectBegin(TPdfOutStream &Dest, TDateTime dtForceModDate) {
  // A second Begin while a save is running, or any save after a finished one, throws.
  if (fSaveWriter) throw EPdfInvalidOperation(pdftext::kBeginTwice);
  if (fSaved) throw EPdfInvalidOperation(pdftext::kAlreadySaved);
  // The modification date is set before the metadata is filled, so the XMP ModifyDate matches it.
  fInfo->SetModDate(dtForceModDate != 0 ? dtForceModDate : platform::Now());
  fCatalog->SaveOpenAction();
  if (fMetadata) FillMetadata();
  fSaveWriter = std::make_unique<TPdfWrite>(this, &Dest);
  fSaved = true;
  // The header length is taken from the array size less its terminating null, not from a search
  // for the first null.
  if (FileFormat == 2)
    fSaveWriter->AddString(std::string_view(pdftext::kHeader15, sizeof pdftext::kHeader15 - 1));
  else if (FileFormat == 1)
    fSaveWriter->AddString(std::string_view(pdftext::kHeader14, sizeof pdftext::kHeader14 - 1));
  else
    fSaveWriter->AddString(pdftext::kHeader13);
}

void TPdfDocument::SaveToStreamDirectPageFlush() {
  if (!fSaveWriter || fPageList.empty()) throw EPdfInvalidOperation(pdftext::kPageFlush);
  // Writes every object not yet written (offset below 1) that is not held back for the end. Entry
  // 0 is skipped.
  for (int i = 1; i < fXref->GetItemCount(); ++i) {
    TPdfXrefEntry &e = fXref->GetItem(i);
    if (e.ByteOffset < 1 && !e.Object->SaveAtTheEnd()) {
      e.ByteOffset = fSaveWriter->Position();
      e.Object->WriteValueTo(*fSaveWriter);
    }
  }
}

// Writes every object not yet written, held-back ones included, except the entry numbered iExcept;
// 0 excludes nothing because the loop starts at 1.
void TPdfDocument::WritePendingObjects(int32_t iExcept) {
  for (int i = 1; i < fXref->GetItemCount(); ++i) {
    TPdfXrefEntry &e = fXref->GetItem(i);
    if (e.ByteOffset < 1 && i != iExcept) {
      e.ByteOffset = fSaveWriter->Position();
      e.Object->WriteValueTo(*fSaveWriter);
    }
  }
}

void TPdfDocument::SaveToStreamDirectEnd() {
  if (!fSaveWriter) throw EPdfInvalidOperation(pdftext::kDirectEnd);
  // Outlines and TrueType fonts are finished first so their objects exist before the pending
  // write.
  if (fOutlineRoot) fOutlineRoot->Save();
  for (auto &pFont : fFontList)
    if (pFont->TrueTypeFamily != 0) pFont->PrepareForSaving();
  std::unique_ptr<TPdfXrefStreamSave> pXrefStream;
  if (FileFormat == 2)
    pXrefStream = std::make_unique<TPdfXrefStreamSave>(*this, fTrailer->Attributes(), false);
  // The cross-reference stream's own object is left out here and written by its Write call.
  WritePendingObjects(pXrefStream ? pXrefStream->XrefStreamNumber() : 0);
  // The address is taken before writing the table, so it points at its first byte.
  fTrailer->SetXrefAddress(fSaveWriter->Position());
  if (!pXrefStream) fXref->WriteTo(*fSaveWriter);
  // Size is the number of entries in the cross-reference table.
  fTrailer->Attributes().PdfNumberByName("Size")->Value = fXref->GetItemCount();
  if (pXrefStream)
    pXrefStream->Write(*fSaveWriter, fTrailer->XrefAddress());
  else
    fTrailer->WriteTo(*fSaveWriter);
  fSaveWriter->Save();
  fSaveWriter.reset();
}

int TPdfDocument::GetTrueTypeFontIndex(const std::string &sName) {
  // The cache is compared case-insensitively, so "arial" hits after a search for "Arial".
  if (!fLastFamilyName.empty() && CompareText(sName, fLastFamilyName) == 0) return fLastFamilyIndex;
  auto it = std::lower_bound(fTrueTypeFamilies.begin(), fTrueTypeFamilies.end(), sName,
                             [](const std::string &a, const std::string &b) { return CompareText(a, b) < 0; });
  // Gives -1 when no family matches, ignoring case.
  if (it == fTrueTypeFamilies.end() || CompareText(*it, sName) != 0) return -1;
  fLastFamilyName = sName;
  fLastFamilyIndex = static_cast<int>(it - fTrueTypeFamilies.begin());
  return fLastFamilyIndex;
}

TPdfFontTrueType *TPdfDocument::FindTrueTypeFont(int iFamilyPlus1, TPdfFontStyles Style, int iCharSet) const {
  for (const auto &p : fFontList) {
    auto *t = dynamic_cast<TPdfFontTrueType *>(p.get());
    // Unicode twins are skipped, so only primary fonts are reused.
    if (t && !t->IsUnicodeTwin && t->TrueTypeFamily == iFamilyPlus1 && t->Style() == Style &&
        t->CharSet() == iCharSet)
      return t;
  }
  return nullptr;
}

void TPdfDocument::RegisterFont(TPdfFont *pFont) {
  // Ownership is taken before naming, so the font is freed even if naming throws.
  std::unique_ptr<TPdfFont> owned(pFont);
  // Resource names follow list position: F0, F1 and so on.
  pFont->ResourceName = "F" + std::to_string(fFontList.size());
  pFont->Data()->AddItemName("Name", pFont->ResourceName);
  fFontList.push_back(std::move(owned));
}

TPdfXObject *TPdfDocument::GetXObject(const std::string &sName) const {
  // Linear search by each XObject's Name attribute; entries that are not XObjects are skipped.
  for (int i = 0; i < fXObjectList->GetItemCount(); ++i) {
    auto *p = dynamic_cast<TPdfXObject *>(fXObjectList->GetItem(i));
    if (!p) continue;
    TPdfName *pName = p->Attributes().PdfNameByName("Name");
    if (pName && pName->Value == sName) return p;
  }
  return nullptr;
}

int TPdfDocument::AddXObject(const std::string &sName, TPdfXObject *pXObject) {
  // A duplicate name or an object without Type XObject and a Subtype throws before anything is
  // registered.
  if (GetXObject(sName)) throw EPdfInvalidValue(PdfFormat(pdftext::kAddXObjectDup, sName));
  if (!pXObject || pXObject->Attributes().TypeOf() != "XObject" ||
      !pXObject->Attributes().ValueByName("Subtype"))
    throw EPdfInvalidValue(PdfFormat(pdftext::kAddXObjectInvalid, sName));
  fXref->AddObject(pXObject);
  return RegisterXObject(pXObject, sName);
}

int TPdfDocument::RegisterXObject(TPdfXObject *pXObject, const std::string &sName) {
  if (!pXObject) throw EPdfInvalidValue(pdftext::kRegisterNoObject);
  if (pXObject->Attributes().TypeOf() != "XObject") throw EPdfInvalidValue(pdftext::kRegisterNoXObject);
  // A direct object is first moved into the cross-reference table.
  if (pXObject->ObjectType() == TPdfObjectType::otDirectObject) fXref->AddObject(pXObject);
  // An XObject that already has a Name is not listed again and gives -1.
  if (pXObject->Attributes().ValueByName("Name")) return -1;
  if (GetXObject(sName)) throw EPdfInvalidValue(PdfFormat(pdftext::kRegisterDup, sName));
  // Returns the object's position in the XObject list.
  int i = fXObjectList->AddItem(pXObject);
  pXObject->Attributes().AddItemName("Name", sName);
  return i;
}

}  // namespace vqx
