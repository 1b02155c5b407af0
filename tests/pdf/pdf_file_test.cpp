// Streams, the cross-reference table, the trailer and the file layout.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "pdf/pdfdocument.h"
#include "pdf/pdftexts.h"
#include "pdftestutil.h"
#include "platform/fonts.h"
#include "support.h"

using namespace vqx;

using pdftest::Written;

namespace {

// A document on made-up fonts, so these tests do not depend on the installed ones.
std::shared_ptr<platform::FakeFontService> NoFonts() { return std::make_shared<platform::FakeFontService>(); }

// Returns the bytes of the whole indirect object, header to endobj, as the stream writes itself.
std::string StreamObject(TPdfStream &s) {
  return Written([&](TPdfWrite &w) { s.WriteValueTo(w); });
}

// A 99-byte stream is written plain with only Length. At 100 bytes it is deflated, and Length
// becomes the compressed size, followed by FlateDecode.
TEST(PdfStream, NinetyNineBytesStayPlainAndAHundredAreCompressed) {
  TPdfDocument doc(NoFonts());
  auto *s99 = new TPdfStream(&doc);
  s99->Writer().AddString(std::string(99, 'x'));
  EXPECT_EQ(StreamObject(*s99), std::to_string(s99->ObjectNumber()) + " 0 obj\n<</Length 99>>\nstream\n" +
                                    std::string(99, 'x') + "endstream\nendobj\n");

  auto *s100 = new TPdfStream(&doc);
  std::string content;
  for (int i = 0; i < 25; ++i) content += "q Q ";
  ASSERT_EQ(content.size(), 100u);
  s100->Writer().AddString(content);
  const std::string z = pdftest::Deflate7(content);
  EXPECT_EQ(StreamObject(*s100), std::to_string(s100->ObjectNumber()) + " 0 obj\n<</Length " +
                                     std::to_string(z.size()) + "/Filter/FlateDecode>>\nstream\n" + z +
                                     "endstream\nendobj\n");
  EXPECT_EQ(pdftest::Inflate(z), content);
  // Written once: the content is gone afterwards.
  EXPECT_EQ(s100->Content(), "");
}

// Compressed data are zlib's at level 7 byte for byte, header and checksum included, whatever
// the length (blocks of the checksum's sums and their tails) and the bytes (all 0xFF gives the
// largest sums).
TEST(PdfStream, CompressionIsZlibLevelSevenByteForByte) {
  // The fixed seed makes the random kind repeatable. The kinds are all 0xFF, slowly rising bytes
  // from i * 7 / 5, and random bytes.
  std::mt19937 draw(7);
  for (size_t n : {0, 1, 15, 16, 17, 100, 5535, 5536, 5537, 5552, 11073, 70001, 300000}) {
    for (int kind = 0; kind < 3; ++kind) {
      std::string s(n, '\0');
      for (size_t i = 0; i < n; ++i)
        s[i] = kind == 0   ? '\xFF'
               : kind == 1 ? static_cast<char>(i * 7 / 5)
                           : static_cast<char>(draw());
      EXPECT_EQ(PdfCompress(s), pdftest::Deflate7(s)) << n << " bytes of kind " << kind;
    }
  }
}

// Each entry is exactly 20 bytes: a ten-digit offset, a five-digit generation, a type letter, a
// space and a newline. The default entry is in use with generation 0.
TEST(PdfXref, EntriesAreTwentyBytes) {
  TPdfXrefEntry free;
  free.EntryType = 'f';
  free.ByteOffset = 0;
  free.GenerationNumber = 65535;
  TPdfXrefEntry used;
  used.ByteOffset = 9;
  EXPECT_EQ(Written([&](TPdfWrite &w) { free.SaveToPdfWrite(w); }), "0000000000 65535 f \n");
  EXPECT_EQ(Written([&](TPdfWrite &w) { used.SaveToPdfWrite(w); }), "0000000009 00000 n \n");
}

// One page with drawing gives five objects: catalog, information, pages root, page 4 and its
// content 5. The checks below step through the table in 20-byte strides after the 9-byte "xref\n0
// 6\n" header. The content "1 2 m\n" is 6 bytes, so it stays uncompressed.
TEST(PdfFile, LayoutOfAPlainDocument) {
  TPdfDocument doc(NoFonts());
  doc.AddPage();
  doc.Canvas()->MoveTo(1, 2);
  TPdfMemoryStream m;
  doc.SaveToStream(m, 45000.5);
  const std::string &f = m.Data;
  pdftest::CheckedBytes("plain.pdf", f);
  // Objects in number order, each starting where the table says.
  ASSERT_EQ(f.substr(0, 9), "%PDF-1.3\n");
  size_t xref = f.rfind("xref\n0 6\n");
  ASSERT_NE(xref, std::string::npos);
  EXPECT_EQ(f.substr(xref + 9, 20), "0000000000 65535 f \n");
  for (int i = 1; i <= 5; ++i) {
    const std::string entry = f.substr(xref + 9 + 20 * i, 20);
    const size_t off = std::stoul(entry.substr(0, 10));
    EXPECT_EQ(entry.substr(10), " 00000 n \n");
    EXPECT_EQ(f.substr(off, std::to_string(i).size() + 6), std::to_string(i) + " 0 obj") << i;
  }
  const std::string tail = "trailer\n<</Size 6/Root 1 0 R/Info 2 0 R>>\nstartxref\n" +
                           std::to_string(xref) + "\n%%EOF\n";
  EXPECT_EQ(f.substr(xref + 9 + 6 * 20), tail);
  // The table starts right after the last object's endobj line.
  EXPECT_EQ(f.substr(xref - 7, 7), "endobj\n");
  EXPECT_NE(f.find("5 0 obj\n<</Length 6>>\nstream\n1 2 m\nendstream\nendobj\n"), std::string::npos);
  EXPECT_NE(f.find("/ModDate(D:20230315120000)>>"), std::string::npos);
}

// Saving with no page throws the GetPage message. End or PageFlush without Begin throw, and so
// does a second Begin. Once a save is done, a further save throws and writes nothing.
TEST(PdfFile, SaveStateErrors) {
  TPdfDocument doc(NoFonts());
  TPdfMemoryStream m;
  try {
    doc.SaveToStream(m);
    FAIL();
  } catch (const EPdfInvalidOperation &e) {
    EXPECT_STREQ(e.what(), pdftext::kGetPage);
  }
  doc.AddPage();
  try {
    doc.SaveToStreamDirectEnd();
    FAIL();
  } catch (const EPdfInvalidOperation &e) {
    EXPECT_STREQ(e.what(), pdftext::kDirectEnd);
  }
  try {
    doc.SaveToStreamDirectPageFlush();
    FAIL();
  } catch (const EPdfInvalidOperation &e) {
    EXPECT_STREQ(e.what(), pdftext::kPageFlush);
  }
  doc.SaveToStreamDirectBegin(m);
  try {
    doc.SaveToStreamDirectBegin(m);
    FAIL();
  } catch (const EPdfInvalidOperation &e) {
    EXPECT_STREQ(e.what(), pdftext::kBeginTwice);
  }
  doc.SaveToStreamDirectEnd();
  pdftest::CheckedBytes("direct.pdf", m.Data);
  // A second save would write emptied streams: refused.
  TPdfMemoryStream again;
  try {
    doc.SaveToStream(again);
    FAIL();
  } catch (const EPdfInvalidOperation &e) {
    EXPECT_STREQ(e.what(), pdftext::kAlreadySaved);
  }
  EXPECT_EQ(again.Data, "");
}

// After Begin has written the 9-byte header, the flush writes the page's content stream there. End
// then writes the remaining objects in number order.
TEST(PdfFile, PageFlushWritesFinishedObjectsFirst) {
  TPdfDocument doc(NoFonts());
  doc.AddPage();
  doc.Canvas()->MoveTo(3, 4);
  TPdfMemoryStream m;
  doc.SaveToStreamDirectBegin(m, 45000);
  doc.SaveToStreamDirectPageFlush();
  // Only the content stream (object 5) is written by the flush; the rest waits for the end.
  doc.SaveToStreamDirectEnd();
  const std::string &f = m.Data;
  EXPECT_EQ(f.find("5 0 obj"), 9u);
  EXPECT_LT(f.find("5 0 obj"), f.find("1 0 obj"));
  EXPECT_LT(f.find("1 0 obj"), f.find("4 0 obj"));
  pdftest::CheckedBytes("flush.pdf", f);
}

// A missing folder gives false. With no page the call fails and the old file stays as it was. A
// document already saved gives false and creates no file. A 251-character name plus ".pdf" is 255
// characters. The final count of two files, old.pdf and the long one, shows that no temporary file
// is left.
TEST(PdfFile, SaveToFileIsAllOrNothing) {
  const std::string folder = testsupport::MakeFolder("save");
  {
    TPdfDocument doc(NoFonts());
    doc.AddPage();
    EXPECT_FALSE(doc.SaveToFile(folder + "missing/sub/x.pdf"));
  }
  {
    // No page: false, the older file stays as it was and no temporary file is left.
    testsupport::WriteFile(folder + "old.pdf", "old");
    TPdfDocument doc(NoFonts());
    EXPECT_FALSE(doc.SaveToFile(folder + "old.pdf"));
    EXPECT_EQ(testsupport::ReadFile(folder + "old.pdf"), "old");
  }
  {
    TPdfDocument doc(NoFonts());
    doc.AddPage();
    EXPECT_TRUE(doc.SaveToFile(folder + "old.pdf"));
    EXPECT_EQ(testsupport::ReadFile(folder + "old.pdf").substr(0, 9), "%PDF-1.3\n");
    pdftest::ExpectQpdfCheck(folder + "old.pdf");
    EXPECT_FALSE(doc.SaveToFile(folder + "second.pdf"));
    EXPECT_FALSE(std::filesystem::exists(folder + "second.pdf"));
  }
  {
    // The longest name a file may have: the temporary name beside it still fits.
    TPdfDocument doc(NoFonts());
    doc.AddPage();
    EXPECT_TRUE(doc.SaveToFile(folder + std::string(251, 'L') + ".pdf"));
  }
  int entries = 0;
  for (const auto &e : std::filesystem::directory_iterator(folder)) entries += !e.is_directory();
  EXPECT_EQ(entries, 2);
}

// SaveToFile during an unfinished direct save returns false and creates nothing, and the direct
// save still completes into a file that passes the check.
TEST(PdfFile, SaveToFileDuringARunningSaveLeavesThatSaveWhole) {
  const std::string folder = testsupport::MakeFolder("running");
  TPdfDocument doc(NoFonts());
  doc.AddPage();
  TPdfMemoryStream m;
  doc.SaveToStreamDirectBegin(m, 45000);
  EXPECT_FALSE(doc.SaveToFile(folder + "x.pdf"));
  EXPECT_FALSE(std::filesystem::exists(folder + "x.pdf"));
  doc.SaveToStreamDirectEnd();
  pdftest::CheckedBytes("running.pdf", m.Data);
}

// FileFormat 1 writes a 1.4 header followed by a comment line of four bytes above 127.
TEST(PdfFile, FormatOneHeader) {
  TPdfDocument doc(NoFonts());
  doc.FileFormat = 1;
  doc.AddPage();
  TPdfMemoryStream m;
  doc.SaveToStream(m);
  EXPECT_EQ(m.Data.substr(0, 15), "%PDF-1.4\n%\xE4\xE5\xE6\xF0\n");
  pdftest::CheckedBytes("format1.pdf", m.Data);
}

}  // namespace
