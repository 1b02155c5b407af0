// Parts of the printer layer that need no print system: pictures, text conversion, the
// recording printer and the printer maker.
#include "platform/printer.h"

#include <cmath>
#include <mutex>

namespace vqx::platform {

// Decodes before assigning anything, so if decoding throws, the image keeps its earlier pixels and
// bytes.
void TJpegImage::LoadFromString(const std::string &sJpeg) {
  ::platform::tPixels pixels = ::platform::DecodeJpeg(sJpeg);
  pixels_ = std::move(pixels);
  jpeg_ = sJpeg;
}

std::string Cp1252ToUtf8(const std::string &s) {
  // 0x80..0x9F of Windows-1252; 0 marks the five unused codes.
  static constexpr char16_t kHigh[32] = {
      0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
  std::string out;
  // Bytes of 0x80 and above become two or three UTF-8 bytes, so a quarter is reserved on top to
  // save some regrowth.
  out.reserve(s.size() + s.size() / 4);
  for (unsigned char c : s) {
    unsigned cp = c;
    // Other bytes keep their value as code point; e.g. 0xE9 stays U+00E9 and is written below as
    // C3 A9. No code point here exceeds U+FFFD, so three bytes always suffice.
    if (c >= 0x80 && c <= 0x9F) cp = kHigh[c - 0x80] ? kHigh[c - 0x80] : 0xFFFD;
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

// ---- Recording printer ----

void TRecordingCanvas::TextOut(int X, int Y, const std::string &sText) {
  // The font is copied as it stands now, so later font changes leave this operation unchanged.
  tCanvasOp op;
  op.Kind = tCanvasOp::opText;
  op.X = X;
  op.Y = Y;
  op.Text = sText;
  op.Font = Font;
  Ops.push_back(std::move(op));
}

// With Size 10 an em is 10 x 600 / 72 = 83.33 units; at 500 permille "abc" gives 41.67 x 3 = 125.
int TRecordingCanvas::TextWidth(const std::string &sText) {
  const double em = Font.Size * static_cast<double>(kPrinterDpi) / 72.0;
  return static_cast<int>(std::lround(em * iCharWidthPermille / 1000.0 * sText.size()));
}

void TRecordingCanvas::MoveTo(int X, int Y) {
  tCanvasOp op;
  op.Kind = tCanvasOp::opMove;
  op.X = X;
  op.Y = Y;
  op.Font = Font;
  Ops.push_back(std::move(op));
}

void TRecordingCanvas::LineTo(int X, int Y) {
  tCanvasOp op;
  op.Kind = tCanvasOp::opLine;
  op.X = X;
  op.Y = Y;
  op.Font = Font;
  Ops.push_back(std::move(op));
}

// Only the picture's size is recorded, not its pixels.
void TRecordingCanvas::StretchDraw(const TRect &Rect, const TJpegImage &Image) {
  tCanvasOp op;
  op.Kind = tCanvasOp::opPicture;
  op.Rect = Rect;
  op.Font = Font;
  op.PictureWidth = Image.Width();
  op.PictureHeight = Image.Height();
  Ops.push_back(std::move(op));
}

TRecordingPrinter::TRecordingPrinter(int iWidth, int iHeight, bool bHasDefault)
    : width_(iWidth), height_(iHeight), hasDefault_(bHasDefault) {}

bool TRecordingPrinter::SelectDefault() {
  selected_ = hasDefault_;
  return selected_;
}

std::string TRecordingPrinter::PrinterName() const { return selected_ ? "Recorder" : ""; }

// A fresh canvas drops earlier operations and also resets Font, Pen and iCharWidthPermille to
// their defaults.
void TRecordingPrinter::BeginDoc() {
  if (printing_) throw EPrinterError("Printing in progress");
  if (!selected_) throw EPrinterError("No default printer");
  canvas_ = TRecordingCanvas();
  printing_ = true;
}

void TRecordingPrinter::EndDoc() {
  if (!printing_) throw EPrinterError("Printer is not printing");
  printing_ = false;
  // Title and Copies are taken as they stand at EndDoc.
  Submitted.push_back({Title, Copies, std::move(canvas_.Ops)});
  // Leaves the vector empty after the move.
  canvas_.Ops.clear();
}

void TRecordingPrinter::Abort() {
  // Only an open document counts as aborted; the recorded operations stay until the next BeginDoc.
  if (!printing_) return;
  printing_ = false;
  ++iAborted;
}

int TRecordingPrinter::PageWidth() const {
  // Landscape swaps the two sides given to the constructor.
  return Orientation == TPrinterOrientation::poPortrait ? width_ : height_;
}

int TRecordingPrinter::PageHeight() const {
  return Orientation == TPrinterOrientation::poPortrait ? height_ : width_;
}

// ---- The printer maker ----

namespace {
std::mutex gMakerLock;
tPrinterMaker gMaker;
}  // namespace

std::unique_ptr<TPrinter> NewPrinter() {
  tPrinterMaker maker;
  {
    std::lock_guard<std::mutex> g(gMakerLock);
    // The maker is copied and called outside the lock, so a maker may itself call SetPrinterMaker
    // without deadlock.
    maker = gMaker;
  }
  return maker ? maker() : NewCupsPrinter();
}

tPrinterMaker SetPrinterMaker(tPrinterMaker Maker) {
  std::lock_guard<std::mutex> g(gMakerLock);
  tPrinterMaker previous = std::move(gMaker);
  gMaker = std::move(Maker);
  return previous;
}

}  // namespace vqx::platform
