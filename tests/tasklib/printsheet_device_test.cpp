// The printer layer without a print server: text conversion, the recording printer, the job guard.
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/printer.h"

using namespace vqx::platform;

// Each case feeds one byte string to Cp1252ToUtf8. Bytes below 0x80 and an embedded NUL pass
// through unchanged, and 0x80 to 0x9F follow the 1252 table, with its unused codes becoming U+FFFD
// (EF BF BD). Input that is already UTF-8 gets no special treatment: C3 A9 is read as two 1252
// characters and grows to four bytes.
TEST(PrinterText, Cp1252BecomesValidUtf8) {
  struct {
    std::string In, Out;
  } cases[] = {
      {"Plain ST, 12", "Plain ST, 12"},
      {"\x80", "\xE2\x82\xAC"},                 // euro sign
      {"caf\xE9", "caf\xC3\xA9"},               // Latin-1 range
      {"\x93q\x94", "\xE2\x80\x9Cq\xE2\x80\x9D"},  // curly quotes
      {"\x81-\x9D", "\xEF\xBF\xBD-\xEF\xBF\xBD"},  // unused codes
      {"\xC3\xA9", "\xC3\x83\xC2\xA9"},         // UTF-8 input is taken as 1252 bytes
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(Cp1252ToUtf8(c.In), c.Out) << c.In;
  }
}

// The recording printer keeps a copy of the font in force with each operation, so the text op
// keeps bold while the line drawn after Style = 0 carries 0. TextWidth adds no op, which is why
// only three are recorded. Switching to landscape swaps PageWidth and PageHeight of the 1000 x
// 2000 page.
TEST(RecordingPrinter, RecordsOperationsWithTheFontInForce) {
  TRecordingPrinter printer(1000, 2000);
  ASSERT_TRUE(printer.SelectDefault());
  printer.Title = "TASK-1";
  printer.BeginDoc();
  TCanvas &c = printer.Canvas();
  c.Font.Size = 12;
  c.Font.Style = fsBold;
  c.TextOut(5, 6, "Hi");
  c.Font.Style = 0;
  c.MoveTo(1, 2);
  c.LineTo(3, 4);
  EXPECT_EQ(c.TextWidth("abcd"), 200);  // 4 x half of a 100-unit em
  printer.EndDoc();
  ASSERT_EQ(printer.Submitted.size(), 1u);
  const auto &ops = printer.Submitted[0].Ops;
  ASSERT_EQ(ops.size(), 3u);
  EXPECT_EQ(ops[0].Kind, tCanvasOp::opText);
  EXPECT_EQ(ops[0].Text, "Hi");
  EXPECT_EQ(ops[0].Font, (TFont{kDeviceDefaultFont, 12, fsBold}));
  EXPECT_EQ(ops[1].Kind, tCanvasOp::opMove);
  EXPECT_EQ(ops[2].Kind, tCanvasOp::opLine);
  EXPECT_EQ(ops[2].X, 3);
  EXPECT_EQ(ops[2].Font.Style, 0u);
  EXPECT_EQ(printer.Submitted[0].Title, "TASK-1");
  printer.Orientation = TPrinterOrientation::poLandscape;
  EXPECT_EQ(printer.PageWidth(), 2000);
  EXPECT_EQ(printer.PageHeight(), 1000);
}

// With false as its third argument, the recording printer has no default printer to select: the
// name stays empty and BeginDoc raises instead of opening a document.
TEST(RecordingPrinter, NoDefaultMeansNoDocument) {
  TRecordingPrinter printer(kA4Width, kA4Height, false);
  EXPECT_FALSE(printer.SelectDefault());
  EXPECT_EQ(printer.PrinterName(), "");
  EXPECT_THROW(printer.BeginDoc(), EPrinterError);
}

// A tPrintJob that goes out of scope without End aborts its job, so the throw gives one abort and
// submits nothing. The second job is ended normally: it submits one document and adds no abort.
TEST(PrintJob, DrawingThatThrowsAbortsTheJob) {
  TRecordingPrinter printer;
  printer.SelectDefault();
  try {
    tPrintJob job(printer);
    printer.Canvas().TextOut(0, 0, "x");
    throw std::runtime_error("drawing failed");
  } catch (const std::runtime_error &) {
  }
  EXPECT_FALSE(printer.Printing());
  EXPECT_EQ(printer.iAborted, 1);
  EXPECT_TRUE(printer.Submitted.empty());
  {
    tPrintJob job(printer);
    job.End();
  }
  EXPECT_EQ(printer.iAborted, 1);
  EXPECT_EQ(printer.Submitted.size(), 1u);
}

// SetPrinterMaker returns the maker it replaces; putting it back keeps this recording printer away
// from later tests that call NewPrinter.
TEST(PrinterMaker, TestsCanInstallTheirOwnPrinter) {
  auto previous = SetPrinterMaker([] { return std::make_unique<TRecordingPrinter>(100, 200); });
  auto p = NewPrinter();
  EXPECT_EQ(p->PageWidth(), 100);
  SetPrinterMaker(previous);
}

// found reports the family that was resolved and is shown in the failure message.
TEST(PrinterFonts, DeviceDefaultFontIsInstalled) {
  std::string found;
  EXPECT_TRUE(DeviceDefaultFontAvailable(found)) << found;
  EXPECT_EQ(found, "Liberation Sans");
}
