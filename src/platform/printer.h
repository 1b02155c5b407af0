// The printer and its canvas: a page in device units (A4 at 600 dpi, y down) that goes to the
// print system's default destination as one PDF job. Drawing follows the old desktop canvas:
// text anchored at the top-left of an opaque white cell, a 1-pixel black pen that leaves out
// the end point, pictures stretched without smoothing. A recording printer keeps every
// operation instead, for geometry tests.
#pragma once
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/jpeg.h"

namespace vqx::platform {

// A fault of the printer layer (no print server, job refused, drawing failed).
class EPrinterError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The device's default font; checked at start that the font system really resolves it.
inline constexpr const char *kDeviceDefaultFont = "Liberation Sans";
// Device resolution and the A4 page in device units.
inline constexpr int kPrinterDpi = 600;
inline constexpr int kA4Width = 4960;
inline constexpr int kA4Height = 7016;

// Font styles, a set of bits; 0 is regular.
using TFontStyles = unsigned;
inline constexpr TFontStyles fsBold = 1;
inline constexpr TFontStyles fsItalic = 2;

struct TFont {
  std::string Name = kDeviceDefaultFont;
  int Size = 10;          // points; an em is Size x 600 / 72 device units
  TFontStyles Style = 0;
  bool operator==(const TFont &) const = default;
};

// The pen: always black; Width in device pixels.
struct TPen {
  int Width = 1;
};

struct TRect {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
  bool operator==(const TRect &) const = default;
};

// A decoded JPEG picture that keeps its original bytes, so a PDF can embed them unchanged.
class TJpegImage {
public:
  // Decodes the bytes; raises ::platform::EJpegError for anything that is no sound JPEG.
  void LoadFromString(const std::string &sJpeg);
  int Width() const { return pixels_.Width; }
  int Height() const { return pixels_.Height; }
  bool Empty() const { return pixels_.Data.empty(); }
  const ::platform::tPixels &Pixels() const { return pixels_; }
  const std::string &Jpeg() const { return jpeg_; }

private:
  ::platform::tPixels pixels_;
  std::string jpeg_;
};

// The drawing surface of a page. Texts are bytes in the Windows-1252 code page.
class TCanvas {
public:
  virtual ~TCanvas() = default;
  TFont Font;  // used by every text call as it stands at that moment
  TPen Pen;

  // Selects the device's default font (name only; size and style stay).
  void SelectDeviceDefaultFont() { Font.Name = kDeviceDefaultFont; }
  // Writes the text with its cell's top-left corner at (X, Y), over a white cell.
  virtual void TextOut(int X, int Y, const std::string &sText) = 0;
  // Width of the text in the current font, in device units.
  virtual int TextWidth(const std::string &sText) = 0;
  // Moves the pen without drawing.
  virtual void MoveTo(int X, int Y) = 0;
  // Draws from the pen position to (X, Y), the end pixel left out; the pen moves there.
  virtual void LineTo(int X, int Y) = 0;
  // Stretches the picture into the rectangle (right and bottom exclusive), nearest-neighbour,
  // clipped to the page.
  virtual void StretchDraw(const TRect &Rect, const TJpegImage &Image) = 0;
};

enum class TPrinterOrientation { poPortrait, poLandscape };

// One printer object per job. Select the default destination first; BeginDoc opens the page,
// EndDoc submits it, Abort drops it without submitting anything.
class TPrinter {
public:
  virtual ~TPrinter() = default;
  std::string Title;  // the job name
  int Copies = 1;
  TPrinterOrientation Orientation = TPrinterOrientation::poPortrait;

  // Picks the print system's default destination; false when there is none (or no server).
  virtual bool SelectDefault() = 0;
  // Name of the selected destination; empty before a successful SelectDefault.
  virtual std::string PrinterName() const = 0;
  // Opens a new document with one page; raises when a document is open or no destination.
  virtual void BeginDoc() = 0;
  // Finishes the page and submits the job; raises when drawing failed or the job was refused.
  virtual void EndDoc() = 0;
  // Drops the open document; nothing is submitted. Harmless when none is open.
  virtual void Abort() = 0;
  virtual bool Printing() const = 0;
  // Page size in device units for the current orientation.
  virtual int PageWidth() const = 0;
  virtual int PageHeight() const = 0;
  // The page's canvas; valid between BeginDoc and EndDoc / Abort.
  virtual TCanvas &Canvas() = 0;
};

// Opens a document on construction and aborts it on destruction unless End() submitted it:
// a job whose drawing threw is never left open or half submitted.
class tPrintJob {
public:
  explicit tPrintJob(TPrinter &Printer) : printer_(Printer) { printer_.BeginDoc(); }
  ~tPrintJob() {
    if (printer_.Printing()) printer_.Abort();
  }
  tPrintJob(const tPrintJob &) = delete;
  tPrintJob &operator=(const tPrintJob &) = delete;
  void End() { printer_.EndDoc(); }

private:
  TPrinter &printer_;
};

// The printer the system prints on: by default the CUPS printer below; tests may install
// another maker (nullptr restores the default). Returns the previous maker.
using tPrinterMaker = std::function<std::unique_ptr<TPrinter>()>;
std::unique_ptr<TPrinter> NewPrinter();
tPrinterMaker SetPrinterMaker(tPrinterMaker Maker);

// A printer on the print system's default destination: the page is drawn as PDF and
// submitted as one job. iConnectMs bounds the wait for the print server.
std::unique_ptr<TPrinter> NewCupsPrinter(int iConnectMs = 2000);

// True when the font system resolves kDeviceDefaultFont to itself (not to a fall-back);
// sFound names what it resolved to.
bool DeviceDefaultFontAvailable(std::string &sFound);

// Converts Windows-1252 bytes to UTF-8 (the five unused codes become U+FFFD).
std::string Cp1252ToUtf8(const std::string &s);

// ---- Recording printer (tests) ----

struct tCanvasOp {
  enum tKind { opText, opMove, opLine, opPicture } Kind = opText;
  int X = 0, Y = 0;     // text position, move or line target
  std::string Text;     // text bytes as given
  TFont Font;           // the font at the time of the call
  TRect Rect;           // picture rectangle
  int PictureWidth = 0, PictureHeight = 0;
  bool operator==(const tCanvasOp &) const = default;
};

// A canvas that only records. Text width: iCharWidthPermille of an em per byte, so tests can
// compute it (the default, 500, is half an em).
class TRecordingCanvas : public TCanvas {
public:
  std::vector<tCanvasOp> Ops;
  int iCharWidthPermille = 500;

  void TextOut(int X, int Y, const std::string &sText) override;
  int TextWidth(const std::string &sText) override;
  void MoveTo(int X, int Y) override;
  void LineTo(int X, int Y) override;
  void StretchDraw(const TRect &Rect, const TJpegImage &Image) override;
};

// A printer with a recording canvas and a page of the given size; it "submits" by keeping the
// finished document's operations.
class TRecordingPrinter : public TPrinter {
public:
  explicit TRecordingPrinter(int iWidth = kA4Width, int iHeight = kA4Height,
                             bool bHasDefault = true);
  bool SelectDefault() override;
  std::string PrinterName() const override;
  void BeginDoc() override;
  void EndDoc() override;
  void Abort() override;
  bool Printing() const override { return printing_; }
  int PageWidth() const override;
  int PageHeight() const override;
  TCanvas &Canvas() override { return canvas_; }
  TRecordingCanvas &Recorder() { return canvas_; }

  // Documents submitted by EndDoc, each with its title and operations.
  struct tDocument {
    std::string Title;
    int Copies = 0;
    std::vector<tCanvasOp> Ops;
  };
  std::vector<tDocument> Submitted;
  int iAborted = 0;

private:
  int width_, height_;
  bool hasDefault_, selected_ = false, printing_ = false;
  TRecordingCanvas canvas_;
};

}  // namespace vqx::platform
