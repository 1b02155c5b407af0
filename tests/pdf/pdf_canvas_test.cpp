// Canvas operators and page text state, byte for byte.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>

#include "fakefonts.h"
#include "pdf/pdffont.h"
#include "pdf/pdfimage.h"
#include "pdf/pdftexts.h"
#include "pdftestutil.h"
#include "support.h"

using namespace vqx;

namespace {

class PdfCanvasTest : public ::testing::Test {
protected:
  PdfCanvasTest() : doc_(pdftest::OfficeFonts()) {}
  // AddPage has to come before drawing: with no page, the canvas writes nothing and GetPage
  // throws, as PdfCanvasNoPage shows.
  void SetUp() override {
    doc_.AddPage();
    c_ = doc_.Canvas();
  }
  // Content written since the last call.
  std::string Drawn() {
    std::string all = c_->Contents()->Content();
    // seen_ is an offset into the page's whole content, which only grows. The first call returns
    // everything written so far, and each later call returns only what the steps in between wrote.
    std::string r = all.substr(seen_);
    seen_ = all.size();
    return r;
  }
  TPdfDocument doc_;
  TPdfCanvas *c_ = nullptr;
  size_t seen_ = 0;
};

// Each case is compared with the bytes that its own draw call wrote. The Drawn() call before the
// loop consumes the font selection.
TEST_F(PdfCanvasTest, OperatorsTable) {
  struct tCase {
    std::function<void(TPdfCanvas &)> Draw;
    const char *Bytes;
  };
  // Colours take the low byte as red, the next as green and the high byte as blue: 0x8000 gives
  // green 0.5 and 0xFF0000 gives blue 1. Matrix values keep two decimals, so 12.345 becomes 12.35
  // and -0.001 becomes -0.00. Td coordinates drop trailing zeros, so 0.004 becomes 0. Empty text
  // still writes BT, Td and ET, but no Tj.
  const tCase cases[] = {
      {[](TPdfCanvas &c) { c.TextOut(40, 800, "A(1)"); }, "BT\n40 800 Td\n(A\\(1\\)) Tj\nET\n"},
      {[](TPdfCanvas &c) { c.MoveTo(35, 744); c.LineTo(575, 744); c.Stroke(); }, "35 744 m\n575 744 l\nS\n"},
      {[](TPdfCanvas &c) { c.SetLineWidth(0.1f); }, "0.1 w\n"},
      {[](TPdfCanvas &c) { c.SetRGBFillColor(0); }, "0 0 0 rg\n"},
      {[](TPdfCanvas &c) { c.SetRGBFillColor(0x8000); }, "0 0.5 0 rg\n"},
      {[](TPdfCanvas &c) { c.SetRGBFillColor(0x8000); }, "0 0.5 0 rg\n"},
      {[](TPdfCanvas &c) { c.SetRGBStrokeColor(0xFF0000); }, "0 0 1 RG\n"},
      {[](TPdfCanvas &c) { c.GSave(); c.MoveToNextLine(); c.GRestore(); }, "q\nT*\nQ\n"},
      {[](TPdfCanvas &c) { c.ConcatToCTM(1, 0, 0, 1, 12.345, -0.001); }, "1.00 0.00 0.00 1.00 12.35 -0.00 cm\n"},
      {[](TPdfCanvas &c) { c.TextOut(40.5f, 0.004f, ""); }, "BT\n40.5 0 Td\nET\n"},
      {[](TPdfCanvas &c) { c.WriteText("x", 1); }, "(x) '\n"},
  };
  c_->SetFont("Arial", 10);
  Drawn();
  for (const auto &tc : cases) {
    tc.Draw(*c_);
    EXPECT_EQ(Drawn(), tc.Bytes);
  }
}

// Tf is written only when the font or the size differs from the page's current one. The bold style
// of the same family is a second font resource, F1, and going back to the plain style selects F0
// again.
TEST_F(PdfCanvasTest, FontSelectionWritesTfOnlyOnAChange) {
  TPdfFont *f = c_->SetFont("Arial", 10);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(Drawn(), "/F0 10 Tf\n");
  EXPECT_EQ(c_->SetFont("Arial", 10), f);
  EXPECT_EQ(Drawn(), "");
  c_->SetFont("Arial", 12.5f);
  EXPECT_EQ(Drawn(), "/F0 12.5 Tf\n");
  c_->SetFont("Arial", 12.5f, fsBold);
  EXPECT_EQ(Drawn(), "/F1 12.5 Tf\n");
  c_->SetFont("Arial", 12.5f);
  EXPECT_EQ(Drawn(), "/F0 12.5 Tf\n");
}

// A leading equal to the current one writes nothing, zero included at the start. The value 301
// throws before any output and the page keeps 15, so the range check comes ahead of the write.
TEST_F(PdfCanvasTest, LeadingWrittenOnChangeAndCheckedFirst) {
  c_->SetLeading(0);
  EXPECT_EQ(Drawn(), "");
  c_->SetLeading(15);
  EXPECT_EQ(Drawn(), "15 TL\n");
  c_->SetLeading(15);
  EXPECT_EQ(Drawn(), "");
  try {
    c_->SetLeading(301);
    FAIL();
  } catch (const EPdfInvalidValue &e) {
    EXPECT_STREQ(e.what(), pdftext::kSetLeading);
  }
  EXPECT_EQ(Drawn(), "");
  EXPECT_EQ(c_->GetPage()->Leading(), 15);
}

TEST_F(PdfCanvasTest, FontSizeOutOfRangeRaisesBeforeAnythingIsWritten) {
  TPdfFont *f = c_->SetFont("Arial", 10);
  Drawn();
  // The extra arguments force the family by its TrueType index. The font is found and returned but
  // not made current, so the page still holds Arial at 10.
  TPdfFont *g = c_->SetFont("Times New Roman", 10, 0, -1, 0 + doc_.GetTrueTypeFontIndex("Times New Roman"));
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(Drawn(), "");  // a forced family is found, not selected
  // Sizes above 2000, negative sizes, NaN and infinity all throw before any output and leave the
  // page's font and size alone. A size of 2000 itself is accepted below.
  for (const float size : {2001.0f, -1.0f, std::nanf(""), HUGE_VALF}) {
    SCOPED_TRACE(size);
    try {
      c_->SetPdfFont(g, size);
      FAIL();
    } catch (const EPdfInvalidValue &e) {
      EXPECT_STREQ(e.what(), pdftext::kSetFontSize);
    }
    EXPECT_EQ(Drawn(), "");
    EXPECT_EQ(c_->GetPage()->Font(), f);
    EXPECT_EQ(c_->GetPage()->FontSize(), 10);
  }
  // The page and the drawn text agree: the current font needs no new selection, the other one does.
  c_->SetPdfFont(f, 10);
  EXPECT_EQ(Drawn(), "");
  c_->SetPdfFont(g, 2000);
  EXPECT_EQ(Drawn(), "/F1 2000 Tf\n");
}

// Widths are thousandths of the size: A and B are 667 each, which gives 6.67 at 10 points and
// 13.34 for the pair. Each character adds CharSpace, a space also adds WordSpace, and the last
// character's spacing is not counted.
TEST_F(PdfCanvasTest, TextWidthFromTheFontWidths) {
  c_->SetFont("Arial", 10);
  EXPECT_FLOAT_EQ(c_->TextWidth("AB"), 13.34f);
  TPdfPage *p = c_->GetPage();
  p->CharSpace = 1;
  p->WordSpace = 2;
  // A(6.67+1) space(2.78+1+2) B(6.67+1), less one character spacing.
  EXPECT_NEAR(c_->TextWidth("A B"), 6.67 + 1 + 2.78 + 1 + 2 + 6.67 + 1 - 1, 1e-4);
  // A HorizScale of 50 halves only the glyph widths, so A goes from 6.67 to 3.335. Character
  // spacing stays 1 each.
  p->HorizScale = 50;
  EXPECT_NEAR(c_->TextWidth("AB"), 3.335 + 1 + 3.335 + 1 - 1, 1e-4);
}

TEST_F(PdfCanvasTest, TextCannotInjectOperatorsAndUtf8BecomesWinAnsi) {
  c_->SetFont("Arial", 10);
  Drawn();
  // Parentheses and backslashes are escaped inside the string literal, so the text cannot close
  // the string and add operators of its own. Reading the saved file gives the text back word for
  // word.
  c_->TextOut(40, 700, ") Tj /F9 99 Tf (\\");
  EXPECT_EQ(Drawn(), "BT\n40 700 Td\n(\\) Tj /F9 99 Tf \\(\\\\) Tj\nET\n");
  // UTF-8 input becomes single WinAnsi bytes. A character outside that code page is written as
  // '?'.
  c_->TextOut(40, 680, "Caf\xC3\xA9 \xE2\x82\xAC \xE4\xB8\xAD");
  EXPECT_EQ(Drawn(), "BT\n40 680 Td\n(Caf\xE9 \x80 ?) Tj\nET\n");
  // An embedded NUL ends the text, and the bytes after it are dropped.
  c_->TextOut(40, 660, std::string("cut\0here", 8));
  EXPECT_EQ(Drawn(), "BT\n40 660 Td\n(cut) Tj\nET\n");
  const std::string path = pdftest::SaveToTestFile(doc_, "inject.pdf");
  auto text = pdftest::Run({"pdftotext", path, "-"});
  EXPECT_NE(text.Output.find(") Tj /F9 99 Tf (\\"), std::string::npos) << text.Output;
  EXPECT_NE(text.Output.find("Caf\xC3\xA9 \xE2\x82\xAC ?"), std::string::npos) << text.Output;
}

TEST_F(PdfCanvasTest, NoBreakSpaceGoesOutAsASpaceWithItsWidth) {
  TPdfFont *f = c_->SetFont("Arial", 10);
  Drawn();
  // Byte 0xA0 is written as an ordinary space, and the font marks code 32 as used, not 160. So the
  // saved Widths run from 32 to 66: 278 for the space, zeros for 33 to 64, and 667 for A and B.
  c_->TextOut(40, 700, "A\xA0" "B");
  EXPECT_EQ(Drawn(), "BT\n40 700 Td\n(A B) Tj\nET\n");
  EXPECT_TRUE(f->UsedChars.test(32));
  EXPECT_FALSE(f->UsedChars.test(160));
  TPdfMemoryStream m;
  doc_.SaveToStream(m);
  pdftest::CheckedBytes("nbsp.pdf", m.Data);
  EXPECT_NE(m.Data.find("/FirstChar 32/LastChar 66/Widths [278 " + [] {
              std::string s;
              for (int c = 33; c < 65; ++c) s += "0 ";
              return s;
            }() + "667 667 ]>>"),
            std::string::npos);
}

// Before any page exists, each drawing call is ignored and Contents() is null. After AddPage, the
// same canvas pointer writes to the new page.
TEST(PdfCanvasNoPage, DrawingBeforeTheFirstPageWritesNothing) {
  TPdfDocument doc(pdftest::OfficeFonts());
  TPdfCanvas *c = doc.Canvas();
  c->MoveTo(1, 1);
  c->TextOut(1, 1, "x");
  c->SetLeading(5);
  c->DrawXObject(1, 1, 1, 1, "none");
  EXPECT_EQ(c->Contents(), nullptr);
  try {
    c->GetPage();
    FAIL();
  } catch (const EPdfInvalidOperation &e) {
    EXPECT_STREQ(e.what(), pdftext::kGetPage);
  }
  doc.AddPage();
  c->MoveTo(2, 3);
  EXPECT_EQ(c->Contents()->Content(), "2 3 m\n");
}

}  // namespace
