/*
 * Builds the extra parts a PDF/A-1 file needs: an ICC profile assembled field by field from
 * big-endian numbers, an XMP packet that copies the information dictionary into RDF, and an
 * MD5-based file identifier. TPdfDocument::NewDocPdfA runs as a document is started and attaches
 * the output intent, an empty metadata stream, MarkInfo and the trailer ID to the catalog and
 * trailer. TPdfDocument::FillMetadata later writes the XMP text into that stream, so it needs
 * NewDocPdfA to have run first.
 */
#include "pdf/pdfa.h"

#include <nettle/md5.h>

#include <cmath>
#include <random>

#include "pdf/pdfdocument.h"
#include "pdf/pdftexts.h"
#include "platform/clock.h"

namespace vqx {

namespace {

// Writes the value most significant byte first, as ICC profiles require: 0x01020304 becomes the
// bytes 01 02 03 04.
void Put32(std::string &s, uint32_t v) {
  for (int i = 3; i >= 0; --i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

void Put16(std::string &s, uint32_t v) {
  s += static_cast<char>((v >> 8) & 0xFF);
  s += static_cast<char>(v & 0xFF);
}

// Signed 15.16 fixed point: 1.0 becomes 65536 (0x00010000). A negative value goes through int32_t,
// so its two's complement bit pattern is kept.
uint32_t S15Fixed16(double d) {
  return static_cast<uint32_t>(static_cast<int32_t>(std::lround(d * 65536.0)));
}

// Pads with zero bytes so the next tag's data begins at a multiple of four.
void PadTo4(std::string &s) {
  while (s.size() % 4) s += '\0';
}

// An XYZ tag is 20 bytes: its signature, four reserved zero bytes, then three 15.16 numbers.
std::string XyzTag(double x, double y, double z) {
  std::string s = "XYZ ";
  Put32(s, 0);
  for (double d : {x, y, z}) Put32(s, S15Fixed16(d));
  return s;
}

std::string BuildSrgbProfile() {
  struct tTag {
    const char *Sig;
    std::string Data;
  };
  // The description, version 2 form: ASCII, then empty Unicode and ScriptCode parts.
  std::string sDesc = "desc";
  Put32(sDesc, 0);
  const std::string sName = "sRGB IEC61966-2.1";
  // The count includes the terminating null, so 17 characters give 18.
  Put32(sDesc, static_cast<uint32_t>(sName.size() + 1));
  sDesc += sName;
  sDesc += '\0';
  Put32(sDesc, 0);  // Unicode language
  Put32(sDesc, 0);  // Unicode count
  Put16(sDesc, 0);  // ScriptCode code
  sDesc += '\0';    // ScriptCode count
  // Fills the fixed-size ScriptCode field with zeros.
  sDesc += std::string(67, '\0');

  std::string sCprt = "text";
  Put32(sCprt, 0);
  sCprt += std::string("Public Domain") + '\0';

  // Samples the sRGB decoding formula at x = i/47 from 0 to 1 and stores 16-bit values: i = 47
  // gives x = 1, y = 1 and the stored value 65535.
  constexpr int kSamples = 48;
  std::string sCurve = "curv";
  Put32(sCurve, 0);
  Put32(sCurve, kSamples);
  for (int i = 0; i < kSamples; ++i) {
    const double x = static_cast<double>(i) / (kSamples - 1);
    const double y = x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
    Put16(sCurve, static_cast<uint32_t>(std::lround(y * 65535.0)));
  }

  const tTag aTags[] = {
      {"desc", sDesc},
      {"cprt", sCprt},
      {"wtpt", XyzTag(0.9504559, 1.0, 1.0890578)},
      {"rXYZ", XyzTag(0.4360747, 0.2225045, 0.0139322)},
      {"gXYZ", XyzTag(0.3850649, 0.7168786, 0.0971045)},
      {"bXYZ", XyzTag(0.1430804, 0.0606169, 0.7141733)},
      {"rTRC", sCurve},
  };
  // These two tags get table entries that point at the rTRC data, so all three channels share one
  // stored curve.
  const char *const aSharedCurve[] = {"gTRC", "bTRC"};
  const uint32_t iTagCount = std::size(aTags) + std::size(aSharedCurve);

  std::string sTable, sData;
  // Tag data begins after the 128-byte header, the 4-byte tag count and 12 bytes per table entry:
  // nine tags give 128 + 4 + 108 = 240.
  uint32_t iOffset = 128 + 4 + 12 * iTagCount;
  uint32_t iCurveOffset = 0;
  for (const auto &t : aTags) {
    sTable += t.Sig;
    Put32(sTable, iOffset + static_cast<uint32_t>(sData.size()));
    Put32(sTable, static_cast<uint32_t>(t.Data.size()));
    // Remembers where the curve landed so the shared gTRC and bTRC entries can reuse its offset
    // and size.
    if (std::string(t.Sig) == "rTRC") iCurveOffset = iOffset + static_cast<uint32_t>(sData.size());
    sData += t.Data;
    PadTo4(sData);
  }
  for (const char *sSig : aSharedCurve) {
    sTable += sSig;
    Put32(sTable, iCurveOffset);
    Put32(sTable, static_cast<uint32_t>(sCurve.size()));
  }

  std::string s;
  // The first header field is the total profile size, which is known only once the table and data
  // are built.
  Put32(s, 128 + 4 + static_cast<uint32_t>(sTable.size() + sData.size()));
  Put32(s, 0);           // preferred colour management module: none
  Put32(s, 0x02100000);  // version 2.1
  s += "mntrRGB XYZ ";
  for (uint32_t v : {2024u, 1u, 1u, 0u, 0u, 0u}) Put16(s, v);
  s += "acsp";
  s += std::string(24, '\0');  // platform, flags, maker, model, attributes
  Put32(s, 0);                 // perceptual intent
  for (double d : {0.9642, 1.0, 0.8249}) Put32(s, S15Fixed16(d));
  // Zero-fills the rest of the 128-byte header before the tag count.
  s += std::string(128 - s.size(), '\0');
  Put32(s, iTagCount);
  return s + sTable + sData;
}

// The value of an information text as UTF-8, empty when absent.
std::string InfoText(const TPdfInfo &Info, const char *sKey) {
  // Only UTF-8 text values are returned; a missing key or a value of another text type gives an
  // empty string.
  if (auto *p = dynamic_cast<TPdfTextUTF8 *>(Info.Data()->ValueByName(sKey))) return p->Value;
  return {};
}

// Formats the date through a writer over a scratch memory stream, so the XMP dates use the same
// format the writer emits.
std::string Iso8601(TDateTime dt) {
  TPdfMemoryStream m;
  TPdfWrite w(nullptr, &m);
  w.AddIso8601(dt);
  return w.ToText();
}

}  // namespace

const std::string &PdfSrgbIccProfile() {
  // Built on the first call and kept for the life of the program; later calls return the same
  // string.
  static const std::string s = BuildSrgbProfile();
  return s;
}

std::string PdfXmlEscape(const std::string &sUtf8) {
  std::string r;
  r.reserve(sUtf8.size());
  for (char c : sUtf8) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '&': r += "&amp;"; break;
      case '<': r += "&lt;"; break;
      case '>': r += "&gt;"; break;
      case '"': r += "&quot;"; break;
      case '\'': r += "&apos;"; break;
      default:
        // Bytes from 0x80 up pass through unchanged, so UTF-8 sequences survive; other bytes below
        // 0x20 are dropped. Example: "a<b\x01" becomes "a&lt;b".
        if (u >= 0x20 || c == '\t' || c == '\n' || c == '\r') r += c;
    }
  }
  return r;
}

std::string PdfXmpPacket(const TPdfInfo &Info) {
  std::string s = pdftext::kXmpBegin;
  s += "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"";
  s += pdftext::kXmpToolkit;
  s += "\">\n<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n";

  auto Element = [&s](const char *sTag, const std::string &sValue) {
    s += std::string("<") + sTag + ">" + PdfXmlEscape(sValue) + "</" + sTag + ">\n";
  };
  auto Alt = [&s](const char *sTag, const std::string &sValue) {
    s += std::string("<") + sTag + "><rdf:Alt><rdf:li xml:lang=\"x-default\">" +
         PdfXmlEscape(sValue) + "</rdf:li></rdf:Alt></" + sTag + ">\n";
  };

  s += "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">\n";
  // A date of 0 means absent, so that element is left out, as is any empty text field below.
  if (TDateTime dt = Info.GetCreationDate(); dt != 0) Element("xmp:CreateDate", Iso8601(dt));
  if (TDateTime dt = Info.GetModDate(); dt != 0) Element("xmp:ModifyDate", Iso8601(dt));
  if (std::string v = InfoText(Info, "Creator"); !v.empty()) Element("xmp:CreatorTool", v);
  s += "</rdf:Description>\n";

  s += "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n";
  if (std::string v = InfoText(Info, "Title"); !v.empty()) Alt("dc:title", v);
  // The author is written as a one-entry ordered list, not as a language alternative like the
  // title.
  if (std::string v = InfoText(Info, "Author"); !v.empty())
    s += "<dc:creator><rdf:Seq><rdf:li>" + PdfXmlEscape(v) + "</rdf:li></rdf:Seq></dc:creator>\n";
  if (std::string v = InfoText(Info, "Subject"); !v.empty()) Alt("dc:description", v);
  s += "</rdf:Description>\n";

  s += "<rdf:Description rdf:about=\"\" xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\">\n";
  if (std::string v = InfoText(Info, "Keywords"); !v.empty()) Element("pdf:Keywords", v);
  // The producer is always written, whatever the information dictionary holds.
  Element("pdf:Producer", pdftext::kProducer);
  s += "</rdf:Description>\n";

  s += "<rdf:Description rdf:about=\"\" xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\">\n";
  Element("pdfaid:part", "1");
  Element("pdfaid:conformance", pdftext::kPdfAConformance);
  s += "</rdf:Description>\n</rdf:RDF>\n</x:xmpmeta>\n";
  s += pdftext::kXmpEnd;
  return s;
}

std::array<uint8_t, 16> PdfMd5(const std::string &sData) {
  md5_ctx ctx;
  md5_init(&ctx);
  // Hashes the whole string, embedded null bytes included, because the length comes from size().
  md5_update(&ctx, sData.size(), reinterpret_cast<const uint8_t *>(sData.data()));
  std::array<uint8_t, 16> a{};
  md5_digest(&ctx, a.size(), a.data());
  return a;
}

// The output intent, the metadata stream, "MarkInfo" and the file identifier.
void TPdfDocument::NewDocPdfA() {
  // A document still at format 0 is raised to 1, which selects the version 1.4 header when saving.
  if (FileFormat == 0) FileFormat = 1;

  auto *pProfile = new TPdfStream(this);
  // N 3 tells readers the profile has three colour components.
  pProfile->Attributes().AddItemNumber("N", 3);
  pProfile->Writer().AddString(PdfSrgbIccProfile());
  auto pIntent = std::make_unique<TPdfDictionary>(fXref.get());
  pIntent->AddItemName("Type", "OutputIntent");
  pIntent->AddItemName("S", pdftext::kOutputIntentSubtype);
  pIntent->AddItemText("OutputConditionIdentifier", pdftext::kOutputCondition);
  pIntent->AddItemText("RegistryName", pdftext::kColorRegistry);
  pIntent->AddItem("DestOutputProfile", pProfile);
  auto pIntents = std::make_unique<TPdfArray>(fXref.get());
  pIntents->AddItem(std::move(pIntent));
  fCatalog->Data()->AddItem("OutputIntents", std::move(pIntents));

  // The stream stays empty until FillMetadata runs at the start of saving.
  fMetadata = new TPdfStream(this);
  fMetadata->SetFilter("");
  fMetadata->Attributes().AddItemName("Subtype", "XML");
  fMetadata->Attributes().AddItemName("Type", "Metadata");
  fCatalog->Data()->AddItem("MarkInfo", std::make_unique<TPdfRawText>("<</Marked true>>"));
  fCatalog->Data()->AddItem("Metadata", fMetadata);

  // Four random 31-bit numbers, the first moved on by the tick count, make the identifier.
  std::random_device rd;
  std::mt19937 gen(rd() ^ static_cast<uint32_t>(platform::TickMs()));
  std::string sSeed;
  for (int i = 0; i < 4; ++i) {
    // Each value keeps 31 bits and is written least significant byte first, giving a 16-byte seed
    // for the digest.
    uint32_t v = gen() & 0x7FFFFFFF;
    if (i == 0) v += static_cast<uint32_t>(platform::TickMs());
    for (int b = 0; b < 4; ++b) sSeed += static_cast<char>((v >> (8 * b)) & 0xFF);
  }
  fFileID = PdfMd5(sSeed);
  static const char kHex[] = "0123456789abcdef";
  // Each digest byte becomes two lowercase hex digits, 0xA3 giving "a3", so the identifier is 32
  // digits inside angle brackets.
  std::string sId = "<";
  for (uint8_t b : fFileID) {
    sId += kHex[b >> 4];
    sId += kHex[b & 15];
  }
  sId += '>';
  auto pId = std::make_unique<TPdfArray>(nullptr);
  // Both identifier entries get the same value.
  pId->AddItem(std::make_unique<TPdfRawText>(sId));
  pId->AddItem(std::make_unique<TPdfRawText>(sId));
  fTrailer->Attributes().AddItem("ID", std::move(pId));
}

// Writes the XMP built from the current information dictionary into the metadata stream that
// NewDocPdfA created.
void TPdfDocument::FillMetadata() { fMetadata->Writer().AddString(PdfXmpPacket(*fInfo)); }

}  // namespace vqx
