// TPdfDocument, the object a caller creates to make one PDF file: it owns the cross-reference
// table and trailer, the catalog, the information dictionary, the page tree, the fonts, the
// XObjects and the one canvas that draws on the current page. Also the page and the canvas.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pdf/pdfobjects.h"
#include "pdf/pdfstream.h"

namespace vqx {

namespace platform {
class IFontService;
}

class TPdfDocument;
class TPdfFont;
class TPdfFontTrueType;
class TPdfOutlineRoot;
class TPdfXObject;

// Holds one dictionary of the document (owned by the table); the dictionary is written by the
// final save step only.
class TPdfDictionaryWrapper {
public:
  virtual ~TPdfDictionaryWrapper() = default;
  TPdfDictionary *Data() const { return fData; }
  void SetData(TPdfDictionary *pData);

protected:
  TPdfDictionary *fData = nullptr;
};

// The information dictionary. Texts may be code page 1252 or UTF-8.
class TPdfInfo : public TPdfDictionaryWrapper {
public:
  void SetAuthor(const std::string &s) { fData->AddItemTextString("Author", s); }
  void SetTitle(const std::string &s) { fData->AddItemTextString("Title", s); }
  void SetSubject(const std::string &s) { fData->AddItemTextString("Subject", s); }
  void SetCreator(const std::string &s) { fData->AddItemTextString("Creator", s); }
  void SetCreationDate(TDateTime dt) { fData->AddItemText("CreationDate", DateTimeToPdfDate(dt)); }
  void SetModDate(TDateTime dt) { fData->AddItemText("ModDate", DateTimeToPdfDate(dt)); }
  std::string GetAuthor() const { return fData->PdfTextStringValueByName("Author"); }
  std::string GetTitle() const { return fData->PdfTextStringValueByName("Title"); }
  std::string GetSubject() const { return fData->PdfTextStringValueByName("Subject"); }
  std::string GetCreator() const { return fData->PdfTextStringValueByName("Creator"); }
  std::string GetKeywords() const { return fData->PdfTextStringValueByName("Keywords"); }
  // 0 when absent or unreadable.
  TDateTime GetCreationDate() const { return ReadDate("CreationDate"); }
  TDateTime GetModDate() const { return ReadDate("ModDate"); }

private:
  TDateTime ReadDate(const std::string &sKey) const;
};

class TPdfCatalog : public TPdfDictionaryWrapper {
public:
  // "PageLayout" from the layout names; an existing element is changed in place.
  void SetPageLayout(int iLayout);
  // "Pages" -> the dictionary, only when its type is "Pages".
  void SetPages(TPdfDictionary *pPages);
  // "OpenAction" is written only when a destination is set; none is in this system.
  void SaveOpenAction() { fData->RemoveItem("OpenAction"); }
};

// Font style bits.
using TPdfFontStyles = uint8_t;
enum : TPdfFontStyles { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };

// A page: its dictionary and the text state the canvas needs.
class TPdfPage : public TPdfDictionary {
public:
  explicit TPdfPage(TPdfDocument *pDocument);
  int32_t GetPageWidth() const;
  int32_t GetPageHeight() const;
  virtual void SetPageWidth(int32_t iValue);
  virtual void SetPageHeight(int32_t iValue);
  // The dictionary under "Resources" -> sKey, null when absent.
  TPdfDictionary *GetResources(const std::string &sKey) const;
  // 0 to 2000, else EPdfInvalidValue "SetFontSize".
  void SetFontSize(float fSize);
  // The sizes a font may be set to: 0 to 2000 points.
  static bool FontSizeInRange(float fSize) { return fSize >= 0 && fSize <= 2000; }
  // 0 to 300, else EPdfInvalidValue "SetLeading".
  void SetLeading(float fLeading);
  // Width in points of a code page 1252 text in the current font and size.
  double TextWidth(const std::string &sText) const;

  TPdfDocument *Document() const { return fDocument; }
  float FontSize() const { return fFontSize; }
  float Leading() const { return fLeading; }
  TPdfFont *Font() const { return fFont; }
  void SetFont(TPdfFont *p) { fFont = p; }
  float WordSpace = 0;
  float CharSpace = 0;
  float HorizScale = 0;

private:
  TPdfDocument *fDocument;
  TPdfArray *fMediaBox = nullptr;
  float fFontSize = 0;
  TPdfFont *fFont = nullptr;
  float fLeading = 0;
};

// Draws on the current page: every call appends content operators at once. Texts may be code
// page 1252 or UTF-8; they are written in WinAnsi ("?" for what 1252 cannot hold).
class TPdfCanvas {
public:
  explicit TPdfCanvas(TPdfDocument *pDocument) : fDocument(pDocument) {}
  virtual ~TPdfCanvas() = default;
  virtual void SetPage(TPdfPage *pPage);
  // The current page; none raises EPdfInvalidOperation "GetPage".
  TPdfPage *GetPage() const;

  // Finds or creates the font and, unless a family is forced, selects it at fSize.
  // Null when no family can be found.
  TPdfFont *SetFont(const std::string &sName, float fSize, TPdfFontStyles Style = 0,
                    int iCharSet = -1, int iForceFamily = -1, bool bFixedWidth = false);
  void SetPdfFont(TPdfFont *pFont, float fSize);
  // Selects a font for a piece of text (a Unicode twin, the fall-back font); the font the caller
  // selected stays the one text is written in.
  void SetRunFont(TPdfFont *pFont, float fSize);
  // The font the caller selected last.
  TPdfFont *TextFont() const { return fTextFont; }
  void TextOut(float x, float y, const std::string &sText);
  // iOperator 0: " Tj\n", 1: " '\n".
  void WriteText(const std::string &sText, int iOperator = 0);
  float TextWidth(const std::string &sText) const;
  void SetLineWidth(float fWidth);
  void MoveTo(float x, float y);
  void LineTo(float x, float y);
  void Stroke();
  void SetRGBFillColor(int32_t iColor);
  void SetRGBStrokeColor(int32_t iColor);
  void SetLeading(float fLeading);
  void MoveToNextLine();
  void GSave();
  void GRestore();
  void ConcatToCTM(double a, double b, double c, double d, double e, double f, int iDecimals = 2);
  // Draws a registered XObject scaled to width x height points at (x, y).
  void DrawXObject(float x, float y, float fWidth, float fHeight, const std::string &sName);
  void ExecuteXObject(const std::string &sName);
  void DoXObject(const std::string &sName);

  TPdfStream *Contents() const { return fContents; }
  TPdfDocument *Document() const { return fDocument; }
  // Shaped text lays its items out right to left.
  bool RightToLeftText = false;

private:
  TPdfWrite *W() const { return fContents ? &fContents->Writer() : nullptr; }
  TPdfStream *fContents = nullptr;
  TPdfPage *fPage = nullptr;
  TPdfDictionary *fPageFontResources = nullptr;
  TPdfFont *fTextFont = nullptr;
  TPdfDocument *fDocument;
  float fPageHeight = 0;
  std::string fLastFallbackName;
  int fLastFallbackIndex = -1;
};

class TPdfDocument : public TPdfStreamHost {
public:
  // A new document with its catalog, information and pages objects. Fonts come from pFonts
  // (the platform's font service when null). Code page 1252, PDF 1.3.
  explicit TPdfDocument(std::shared_ptr<platform::IFontService> pFonts = nullptr);
  // The same with an outline root (object 2, the information dictionary then 3) and the PDF/A-1
  // objects (output intent, metadata, mark info, file identifier; PDF 1.3 becomes 1.4).
  TPdfDocument(bool bUseOutlines, bool bPdfA1,
               std::shared_ptr<platform::IFontService> pFonts = nullptr);
  TPdfDocument(const TPdfDocument &) = delete;
  TPdfDocument &operator=(const TPdfDocument &) = delete;
  virtual ~TPdfDocument();

  TPdfInfo *GetInfo() { return fInfo; }
  TPdfCatalog *Catalog() { return fCatalog; }
  TPdfCanvas *Canvas() { return fCanvas.get(); }
  TPdfXref *Xref() override { return fXref.get(); }
  TPdfTrailer *Trailer() { return fTrailer.get(); }
  TPdfDictionary *PagesRoot() { return fPagesRoot; }
  const std::vector<TPdfPage *> &Pages() const { return fPageList; }
  // PDF/A-1 (chosen when the document is made): fonts are always embedded, the fall-back
  // family is always used, and a character no font can show raises an exception.
  bool PdfA1() const { return fPdfA1; }
  bool EolBeforeEndstream() const override { return fPdfA1; }
  // The outline root; null unless outlines are on.
  TPdfOutlineRoot *OutlineRoot() const { return fOutlineRoot; }
  // PDF/A-1: the XMP metadata stream and the file identifier.
  TPdfStream *Metadata() const { return fMetadata; }
  const std::array<uint8_t, 16> &FileID() const { return fFileID; }

  // 0 A4, 1 A5, 2 A3, 3 Letter, 4 Legal, 5 user-defined (size kept).
  void SetDefaultPaperSize(int iPaper);
  void SetDefaultPageLandscape(bool bLandscape);
  bool GetDefaultPageLandscape() const { return DefaultPageWidth > DefaultPageHeight; }
  int32_t DefaultPageWidth = 595;
  int32_t DefaultPageHeight = 842;

  // A new page, made current on the canvas.
  virtual TPdfPage *AddPage();

  // Writes the whole document; needs a page. A document is saved once.
  virtual void SaveToStream(TPdfOutStream &Dest, TDateTime dtForceModDate = 0);
  // Writes the file under a temporary name and renames it; false (and no file) on any failure.
  bool SaveToFile(const std::string &sFileName);
  // As SaveToFile; iErrno tells why a save failed (0 when it was no error of the file's).
  bool SaveToFile(const std::string &sFileName, int &iErrno);
  void SaveToStreamDirectBegin(TPdfOutStream &Dest, TDateTime dtForceModDate = 0);
  virtual void SaveToStreamDirectPageFlush();
  void SaveToStreamDirectEnd();

  bool CompressionMethod() const override { return fCompress; }
  TPdfDocument *OwningDocument() override { return this; }
  int32_t CodePage() const { return fCodePage; }
  // The character set of the code page; only 0 counts as ANSI.
  int32_t CharSet() const { return fCharSet; }
  // 0 = PDF 1.3, 1 = PDF 1.4.
  uint8_t FileFormat = 0;  // 2 = PDF 1.5: one object stream and a cross-reference stream
  // 0 keeps pass-through JPEG data as it is; else re-encodes at this quality.
  int32_t JPEGCompressionQuality = 0;

  // Code page of the texts: 1252 (the default: all text goes out in WinAnsi, "?" for what it
  // cannot hold) or 65001, UTF-8 (text 1252 cannot hold goes out through the Unicode twins of
  // the TrueType fonts). Other code pages give their character set; texts stay UTF-8.
  void SetCodePage(int32_t iCodePage);
  // Embed the TrueType fonts used (not the families listed in NeverEmbedTrueTypeFonts), as
  // subsets unless EmbedWholeTrueTypeFonts is set.
  bool EmbedTrueTypeFonts = false;
  bool EmbedWholeTrueTypeFonts = false;
  std::vector<std::string> NeverEmbedTrueTypeFonts;
  // Characters the current font lacks are taken from the fall-back family (always in PDF/A-1).
  bool UseFontFallBack = true;
  // Unicode text is shaped (and laid out in visual order) when it holds a complex script.
  bool UseScriptShaping = false;

  // Fonts.
  platform::IFontService &FontService() { return *fFonts; }
  const std::vector<std::string> &TrueTypeFamilies() const { return fTrueTypeFamilies; }
  // Index in the sorted family list ignoring ASCII case, or -1.
  int GetTrueTypeFontIndex(const std::string &sName);
  TPdfFontTrueType *FindTrueTypeFont(int iFamilyPlus1, TPdfFontStyles Style, int iCharSet) const;
  // Gives the font its resource name and takes ownership of it.
  void RegisterFont(TPdfFont *pFont);
  const std::vector<std::unique_ptr<TPdfFont>> &FontList() const { return fFontList; }
  int FallbackFamilyIndex() const { return fFallbackFamilyIndex; }
  // Standard Type1 fonts in place of Helvetica/Arial, Courier/Courier New, Times/Times New Roman.
  bool UseStandardFonts = false;
  // The standard font made with exactly this name, or null.
  TPdfFont *FindFontByName(const std::string &sName) const;
  // With standard fonts on: a new standard font for a standard name (any letter case), else null.
  TPdfFont *CreateStandardFont(const std::string &sName);
  // With standard fonts on: the standard font for a family of the three pairs in the style.
  TPdfFont *StandardFontFor(const std::string &sFamily, TPdfFontStyles Style);

  // XObjects.
  // Registers a new (unregistered) XObject under sName; returns its index in the list.
  int AddXObject(const std::string &sName, TPdfXObject *pXObject);
  int RegisterXObject(TPdfXObject *pXObject, const std::string &sName);
  TPdfXObject *GetXObject(const std::string &sName) const;

private:
  void NewDoc();
  void NewDocOutlines();
  void NewDocPdfA();
  void FillMetadata();
  void WritePendingObjects(int32_t iExcept = 0);

  std::shared_ptr<platform::IFontService> fFonts;
  std::unique_ptr<TPdfXref> fXref;
  std::unique_ptr<TPdfTrailer> fTrailer;
  std::unique_ptr<TPdfCanvas> fCanvas;
  std::vector<std::unique_ptr<TPdfDictionaryWrapper>> fWrappers;
  std::vector<std::unique_ptr<TPdfFont>> fFontList;
  std::unique_ptr<TPdfArray> fXObjectList;
  TPdfCatalog *fCatalog = nullptr;
  TPdfInfo *fInfo = nullptr;
  TPdfDictionary *fPagesRoot = nullptr;
  std::vector<TPdfPage *> fPageList;
  std::vector<std::string> fTrueTypeFamilies;
  std::string fLastFamilyName;
  int fLastFamilyIndex = -1;
  int fFallbackFamilyIndex = -1;
  int32_t fCodePage = 1252;
  int32_t fCharSet = 0;
  int fDefaultPaperSize = 0;
  bool fCompress = true;
  bool fSaved = false;
  bool fUseOutlines = false;
  bool fPdfA1 = false;
  TPdfOutlineRoot *fOutlineRoot = nullptr;
  TPdfStream *fMetadata = nullptr;
  std::array<uint8_t, 16> fFileID{};
  std::unique_ptr<TPdfWrite> fSaveWriter;
};

}  // namespace vqx
