// PDF/A-1: the output intent with its sRGB profile, the XMP packet, the mark info, the file
// identifier and the line end before "endstream", each read back by an independent reader.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <regex>

#include "pdf/pdfa.h"
#include "pdftestutil.h"
#include "platform/fonts.h"
#include "support.h"

using namespace vqx;

namespace {

std::shared_ptr<platform::FakeFontService> NoFonts() {
  return std::make_shared<platform::FakeFontService>();
}

// A PDF/A-1 document with one drawn line, information set as the tool sets it.
std::string PdfAFile(const std::string &sName, const std::string &sTitle) {
  pdftest::FixClock(2024, 3, 7, 9, 5, 1);
  TPdfDocument doc(false, true, NoFonts());
  doc.GetInfo()->SetAuthor("Zellico (1.0.0.1)");
  doc.GetInfo()->SetTitle(sTitle);
  doc.GetInfo()->SetSubject("QHB 07/03/24 09:05 INC:S0042");
  doc.GetInfo()->SetCreationDate(EncodeDateTime(2024, 3, 7, 9, 5, 0));
  doc.GetInfo()->SetCreator("Zellico");
  doc.AddPage();
  doc.Canvas()->MoveTo(35, 744);
  doc.Canvas()->LineTo(575, 744);
  doc.Canvas()->Stroke();
  return pdftest::SaveToTestFile(doc, sName);
}

// The filtered data of a stream object, as qpdf reads it.
std::string StreamData(const std::string &sPath, int iObject) {
  auto r = pdftest::Run(
      {"qpdf", "--show-object=" + std::to_string(iObject), "--filtered-stream-data", sPath});
  EXPECT_EQ(r.ExitCode, 0) << r.Output;
  return r.Output;
}

// An XPath string value of an XML file, as xmllint reads it ("local" names, no prefixes).
std::string XPath(const std::string &sXml, const std::string &sPath) {
  auto r = pdftest::Run({"xmllint", "--xpath", "string(" + sPath + ")", sXml});
  if (!r.Output.empty() && r.Output.back() == '\n')
    r.Output.pop_back();  // xmllint ends the value with one
  return r.Output;
}

TEST(PdfA, ReadersFindIntentProfileMetadataAndIdentifier) {
  const std::string title = "R&D <Crew> \xC3\x84rger";
  const std::string path = PdfAFile("pdfa.pdf", title);
  const std::string f = testsupport::ReadFile(path);
  EXPECT_EQ(f.substr(0, 15), "%PDF-1.4\n%\xE4\xE5\xE6\xF0\n");

  auto json = pdftest::Run({"qpdf", "--json", "--json-key=qpdf", path});
  ASSERT_EQ(json.ExitCode, 0) << json.Output;
  const std::string &j = json.Output;
  EXPECT_TRUE(std::regex_search(j, std::regex("\"/MarkInfo\": \\{\\s*\"/Marked\": true\\s*\\}")))
      << j;
  EXPECT_TRUE(std::regex_search(j, std::regex("\"/Metadata\": \"5 0 R\""))) << j;
  EXPECT_TRUE(std::regex_search(
      j, std::regex("\"/OutputIntents\": \\[\\s*\\{\\s*\"/DestOutputProfile\": \"4 0 R\",\\s*"
                    "\"/OutputConditionIdentifier\": \"u:sRGB\",\\s*\"/RegistryName\": "
                    "\"u:http://www.color.org\",\\s*"
                    "\"/S\": \"/GTS_PDFA1\",\\s*\"/Type\": \"/OutputIntent\"\\s*\\}\\s*\\]")))
      << j;
  EXPECT_TRUE(std::regex_search(
      j, std::regex("\"obj:4 0 R\": \\{\\s*\"stream\": \\{\\s*\"dict\": \\{[^}]*\"/N\": 3")))
      << j;
  EXPECT_TRUE(std::regex_search(
      j, std::regex("\"obj:5 0 R\": \\{\\s*\"stream\": \\{\\s*\"dict\": \\{\\s*\"/Length\": [0-9]+,"
                    "\\s*\"/Subtype\": \"/XML\",\\s*\"/Type\": \"/Metadata\"\\s*\\}")))
      << j;
  // The identifier: two equal strings of 16 bytes, written in hex; the reader finds the same
  // two (it shows 16 bytes that happen to read as text as text, not as hex).
  EXPECT_TRUE(std::regex_search(f, std::regex("/ID\\s*\\[\\s*<([0-9a-f]{32})>\\s*<\\1>\\s*\\]")));
  EXPECT_TRUE(std::regex_search(
      j,
      std::regex("\"/ID\": \\[\\s*\"(b:[0-9a-f]{32}|u:(?:[^\"\\\\]|\\\\.)+)\",\\s*\"\\1\"\\s*\\]")))
      << j;

  // The profile reads back whole.
  EXPECT_EQ(StreamData(path, 4), PdfSrgbIccProfile());

  // The XMP packet is well-formed XML carrying the information values, escaped where needed.
  const std::string xmp = testsupport::ProgramFolder() + "xmp.xml";
  testsupport::WriteFile(xmp, StreamData(path, 5));
  auto lint = pdftest::Run({"xmllint", "--noout", xmp});
  EXPECT_EQ(lint.ExitCode, 0) << lint.Output;
  EXPECT_EQ(XPath(xmp, "//*[local-name()='title']//*[local-name()='li']"), title);
  EXPECT_EQ(XPath(xmp, "//*[local-name()='creator']//*[local-name()='li']"), "Zellico (1.0.0.1)");
  EXPECT_EQ(XPath(xmp, "//*[local-name()='description']//*[local-name()='li']"),
            "QHB 07/03/24 09:05 INC:S0042");
  EXPECT_EQ(XPath(xmp, "//*[local-name()='CreatorTool']"), "Zellico");
  EXPECT_EQ(XPath(xmp, "//*[local-name()='CreateDate']"), "2024-03-07T09:05:00");
  EXPECT_EQ(XPath(xmp, "//*[local-name()='ModifyDate']"), "2024-03-07T09:05:01");
  EXPECT_EQ(XPath(xmp, "//*[local-name()='Producer']"), "Pelvane PDF engine 1.0");
  EXPECT_EQ(XPath(xmp, "//*[local-name()='part']"), "1");
  EXPECT_EQ(XPath(xmp, "//*[local-name()='conformance']"), "B");
  EXPECT_EQ(XPath(xmp, "//processing-instruction('xpacket')[1]"),
            "begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"");

  // In PDF/A every stream's data ends with a line end before "endstream".
  size_t n = 0;
  for (size_t p = f.find("endstream"); p != std::string::npos; p = f.find("endstream", p + 1), ++n)
    EXPECT_EQ(f[p - 1], '\n') << p;
  EXPECT_EQ(n, 3u);
  auto info = pdftest::Run({"pdfinfo", path});
  EXPECT_TRUE(std::regex_search(info.Output, std::regex("\nMetadata Stream: +yes\n")))
      << info.Output;
}

TEST(PdfA, EveryDocumentHasItsOwnIdentifier) {
  TPdfDocument a(false, true, NoFonts()), b(false, true, NoFonts());
  EXPECT_NE(a.FileID(), b.FileID());
  TPdfDocument plain(NoFonts());
  EXPECT_EQ(plain.Trailer()->Attributes().ValueByName("ID"), nullptr);
  EXPECT_EQ(plain.Metadata(), nullptr);
  // A PDF 1.3 document becomes 1.4; 1.5 stays.
  EXPECT_EQ(a.FileFormat, 1);
}

TEST(PdfA, ProfileIsAnSrgbDisplayProfileToColourManagement) {
  const std::string &icc = PdfSrgbIccProfile();
  EXPECT_EQ(icc.size(), 560u);
  cmsHPROFILE ours = cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
  ASSERT_NE(ours, nullptr);
  EXPECT_EQ(cmsGetDeviceClass(ours), cmsSigDisplayClass);
  EXPECT_EQ(cmsGetColorSpace(ours), cmsSigRgbData);
  EXPECT_EQ(cmsGetPCS(ours), cmsSigXYZData);
  EXPECT_NEAR(cmsGetProfileVersion(ours), 2.1, 1e-9);
  char desc[64] = {};
  cmsGetProfileInfoASCII(ours, cmsInfoDescription, "en", "US", desc, sizeof desc);
  EXPECT_STREQ(desc, "sRGB IEC61966-2.1");
  // Colours go to the same Lab values as through the colour library's own sRGB, within what
  // the eye cannot tell apart.
  cmsHPROFILE ref = cmsCreate_sRGBProfile();
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  cmsHTRANSFORM tOurs =
      cmsCreateTransform(ours, TYPE_RGB_8, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
  cmsHTRANSFORM tRef =
      cmsCreateTransform(ref, TYPE_RGB_8, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
  ASSERT_NE(tOurs, nullptr);
  ASSERT_NE(tRef, nullptr);
  const uint8_t colours[][3] = {{0, 0, 0},    {255, 255, 255}, {255, 0, 0},
                                {0, 255, 0},  {0, 0, 255},     {128, 128, 128},
                                {10, 10, 10}, {200, 150, 30},  {30, 90, 200}};
  for (const auto &c : colours) {
    cmsCIELab a, b;
    cmsDoTransform(tOurs, c, &a, 1);
    cmsDoTransform(tRef, c, &b, 1);
    EXPECT_LT(cmsDeltaE(&a, &b), 1.0) << int(c[0]) << " " << int(c[1]) << " " << int(c[2]);
  }
  cmsDeleteTransform(tOurs);
  cmsDeleteTransform(tRef);
  cmsCloseProfile(lab);
  cmsCloseProfile(ref);
  cmsCloseProfile(ours);
}

TEST(PdfA, XmlEscaping) {
  EXPECT_EQ(PdfXmlEscape("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e&apos;f");
  EXPECT_EQ(PdfXmlEscape("\xC3\x84 tab\tline\nbell\x07"), "\xC3\x84 tab\tline\nbell");
}

}  // namespace
