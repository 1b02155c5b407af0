// Every text the PDF writer puts into a file or an exception message, in one place.
#pragma once

namespace vqx {

namespace pdftext {

// Written into every document.
inline constexpr const char *kProducer = "Pelvane PDF engine 1.0";

// File headers by file format (0 = PDF 1.3, 1 = PDF 1.4, 2 = PDF 1.5).
inline constexpr const char kHeader13[] = "%PDF-1.3\n";
inline constexpr const char kHeader14[] = "%PDF-1.4\n%\xE4\xE5\xE6\xF0\n";
inline constexpr const char kHeader15[] = "%PDF-1.5\n%\xF1\xF2\xF3\xF4\n";

// PDF/A-1: the output intent and the XMP packet's fixed parts. The file is not tagged, so it
// claims conformance level B.
inline constexpr const char *kOutputIntentSubtype = "GTS_PDFA1";
inline constexpr const char *kOutputCondition = "sRGB";
inline constexpr const char *kColorRegistry = "http://www.color.org";
inline constexpr const char *kXmpBegin =
    "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n";
inline constexpr const char *kXmpEnd = "<?xpacket end=\"w\"?>";
inline constexpr const char *kXmpToolkit = "Pelvane PDF engine";
inline constexpr const char *kPdfAConformance = "B";

// Exception messages.
inline constexpr const char *kWriteValueTo = "WriteValueTo";
inline constexpr const char *kDictionaryElement = "TPdfDictionaryElement";
inline constexpr const char *kArray = "TPdfArray";
inline constexpr const char *kOwnedElsewhere = "AddItem: the object belongs to another container";
inline constexpr const char *kAddObject = "AddObject";
inline constexpr const char *kBeginTwice = "SaveToStreamDirectBegin called twice";
inline constexpr const char *kPageFlush = "SaveToStreamDirectPageFlush";
inline constexpr const char *kDirectEnd = "SaveToStreamDirectEnd";
inline constexpr const char *kAlreadySaved = "SaveToStream: document already saved";
inline constexpr const char *kAddPage = "AddPage";
inline constexpr const char *kGetPage = "GetPage";
inline constexpr const char *kSetFontSize = "SetFontSize";
inline constexpr const char *kNotFinite = "Real value is not a finite number";
inline constexpr const char *kSetLeading = "SetLeading";
inline constexpr const char *kDateEncode = "Invalid argument to date encode";
inline constexpr const char *kImage = "TPdfImage";
inline constexpr const char *kAddXObjectDup = "AddXObject: dup name %s";
inline constexpr const char *kAddXObjectInvalid = "AddXObject: invalid TPdfImage %s";
inline constexpr const char *kRegisterNoObject = "RegisterXObject: no AObject";
inline constexpr const char *kRegisterNoXObject = "RegisterXObject: no XObject";
inline constexpr const char *kRegisterDup = "RegisterXObject: dup name %s";
inline constexpr const char *kDrawUnknown = "DrawXObject: unknown %s";
inline constexpr const char *kDrawNoXObject = "DrawXObject: no XObject";

inline constexpr const char *kPdfA1NoFallback =
    "PDFA/1 expects font fallback to be enabled, and the required font is not available on this system";

// The Unicode twin's descendant font and its character map to Unicode.
inline constexpr const char *kIdentityCIDSystemInfo = "<</Supplement 0/Ordering(Identity)/Registry(Adobe)>>";
inline constexpr const char *kToUnicodeHead1 =
    "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n/CIDSystemInfo\n<<\n/Registry (";
inline constexpr const char *kToUnicodeHead2 = "+0)\n/Ordering (UCS)\n/Supplement 0\n>> def\n/CMapName /";
inline constexpr const char *kToUnicodeHead3 =
    "+0 def\n/CMapType 2 def\n1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
inline constexpr const char *kToUnicodeTail =
    "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend";

// Names of the catalog's page layouts, by index.
inline constexpr const char *kPageLayouts[] = {"SinglePage", "OneColumn", "TwoColumnLeft",
                                               "TwoColumnRight"};

}  // namespace pdftext

}  // namespace vqx
