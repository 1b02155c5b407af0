// The printer on the print system's default destination: cairo draws the page as PDF in device
// units, libcups submits it as one job at EndDoc.
#include <cairo-ft.h>
#include <cairo-pdf.h>
#include <cairo.h>
#include <cups/cups.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>

#include "platform/printer.h"
#include "platform/stopsignal.h"

namespace vqx::platform {

namespace {

constexpr double kUnit = 72.0 / kPrinterDpi;  // points per device unit
constexpr double kAnswerSeconds = 10;         // waiting for an answer of the print server
constexpr double kWaitSliceSeconds = 0.1;     // ... looked at this often

// The calling thread's waits on the print server are cut short.
bool CutRaised() {
  const tStopSignal *cut = ThreadCutSignal();
  return cut && cut->Raised();
}

// Asked by the print client after each slice of a wait without a byte from the server (on the
// waiting thread): go on waiting until kAnswerSeconds have passed since the connection last
// carried a byte, or give up at once when the thread's cut signal is raised (a frozen server
// accepts and never answers).
int GoOnWaiting(http_t *http, void *) {
  if (CutRaised()) return 0;
  return static_cast<double>(time(nullptr) - httpGetActivity(http)) < kAnswerSeconds ? 1 : 0;
}

http_t *ConnectPrintServer(int iConnectMs) {
  if (CutRaised()) return nullptr;
  http_t *http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                              iConnectMs, nullptr);
  if (http) httpSetTimeout(http, kWaitSliceSeconds, GoOnWaiting, nullptr);
  return http;
}

// The print server's connection and the default destination's details, kept from one sheet to
// the next: a sheet then costs the question for the default printer, on the kept connection,
// and its job. The details are asked anew for another default printer; a connection that fails
// is closed and the details are forgotten, so the next request asks on a new connection.
class tPrintServerLink {
public:
  static tPrintServerLink &Get() {
    static tPrintServerLink *p = new tPrintServerLink();  // printing threads may outlive main
    return *p;
  }

  // The kept connection to the print server in use, taken out for the caller alone (bKept), or
  // a new one (null when none can be made).
  http_t *Take(int iConnectMs, bool &bKept) {
    const std::string server = ServerName();
    {
      std::lock_guard<std::mutex> g(m_);
      if (http_ && server_ == server) {
        http_t *http = http_;
        http_ = nullptr;
        bKept = true;
        return http;
      }
    }
    bKept = false;
    return ConnectPrintServer(iConnectMs);
  }

  // Keeps a connection that served well (one at most: another is closed).
  void Give(http_t *http) {
    const std::string server = ServerName();
    std::lock_guard<std::mutex> g(m_);
    if (http_) httpClose(http_);
    http_ = http;
    server_ = server;
  }

  // Closes a connection that failed and forgets the details.
  void Fail(http_t *http) {
    if (http) httpClose(http);
    std::lock_guard<std::mutex> g(m_);
    details_.reset();
  }

  // A destination with its details, which refer to it: they are kept together.
  struct tDetails {
    cups_dest_t *Dest = nullptr;
    cups_dinfo_t *Info = nullptr;
    ~tDetails() {
      if (Info) cupsFreeDestInfo(Info);
      if (Dest) cupsFreeDests(1, Dest);
    }
  };

  // Dest and its details, kept (bKept) or asked on http; the details are null when the server
  // gave none.
  std::shared_ptr<tDetails> Details(http_t *http, cups_dest_t *Dest, bool &bKept) {
    const std::string key = ServerName() + "/" + (Dest->name ? Dest->name : "") + "/" +
                            (Dest->instance ? Dest->instance : "");
    {
      std::lock_guard<std::mutex> g(m_);
      if (details_ && detailsKey_ == key) {
        bKept = true;
        return details_;
      }
    }
    bKept = false;
    auto details = std::make_shared<tDetails>();
    if (cupsCopyDest(Dest, 0, &details->Dest) != 1 || !details->Dest) return nullptr;
    details->Info = cupsCopyDestInfo(http, details->Dest);
    if (!details->Info) return details;
    std::lock_guard<std::mutex> g(m_);
    details_ = details;
    detailsKey_ = key;
    return details;
  }

private:
  static std::string ServerName() {
    const char *server = cupsServer();
    return std::string(server ? server : "") + ":" + std::to_string(ippPort());
  }

  std::mutex m_;
  http_t *http_ = nullptr;  // idle, to server_
  std::string server_;
  std::shared_ptr<tDetails> details_;
  std::string detailsKey_;  // server, destination and instance of details_
};

cairo_status_t AppendToString(void *closure, const unsigned char *data, unsigned int length) {
  static_cast<std::string *>(closure)->append(reinterpret_cast<const char *>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

void FreeString(void *p) { delete static_cast<std::string *>(p); }

// The printer's fonts: one font configuration and one face per family and style, made on first
// use and kept for the life of the process (drawing threads share them).
class tPrinterFonts {
public:
  static tPrinterFonts &Get() {
    static tPrinterFonts *p = new tPrinterFonts();
    return *p;
  }

  // The family fontconfig resolves a name to.
  std::string Resolve(const std::string &sFamily) {
    std::lock_guard<std::mutex> g(lock_);
    std::string file, family;
    int index = 0;
    Match(sFamily, false, false, file, index, family);
    return family;
  }

  // A cairo face for the family and style; raises when no font file can be opened.
  cairo_font_face_t *Face(const std::string &sFamily, bool bBold, bool bItalic) {
    std::lock_guard<std::mutex> g(lock_);
    const auto key = std::make_tuple(sFamily, bBold, bItalic);
    auto it = faces_.find(key);
    if (it != faces_.end()) return it->second;
    std::string file, family;
    int index = 0;
    if (!ft_ || !Match(sFamily, bBold, bItalic, file, index, family))
      throw EPrinterError("No font for " + sFamily);
    FT_Face face = nullptr;
    if (FT_New_Face(ft_, file.c_str(), index, &face) != 0) throw EPrinterError("Font file unreadable: " + file);
    cairo_font_face_t *cf = cairo_ft_font_face_create_for_ft_face(face, 0);
    if (cairo_font_face_status(cf) != CAIRO_STATUS_SUCCESS) {
      cairo_font_face_destroy(cf);
      FT_Done_Face(face);
      throw EPrinterError("Font unusable: " + file);
    }
    faces_.emplace(key, cf);
    return cf;
  }

private:
  tPrinterFonts() {
    if (FT_Init_FreeType(&ft_) != 0) ft_ = nullptr;
  }

  // A configuration of its own for each match, destroyed at once: a kept configuration would
  // hold memory the leak checker cannot follow.
  bool Match(const std::string &sFamily, bool bBold, bool bItalic, std::string &sFile, int &iIndex,
             std::string &sFound) {
    struct tConfig {
      FcConfig *p = FcInitLoadConfigAndFonts();
      ~tConfig() {
        if (p) FcConfigDestroy(p);
      }
    } config;
    FcConfig *cfg = config.p;
    if (!cfg) return false;
    FcPattern *pat = FcPatternCreate();
    FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8 *>(sFamily.c_str()));
    FcPatternAddInteger(pat, FC_WEIGHT, bBold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pat, FC_SLANT, bItalic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(pat, FC_SCALABLE, FcTrue);
    FcConfigSubstitute(cfg, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult result = FcResultNoMatch;
    FcPattern *match = FcFontMatch(cfg, pat, &result);
    FcPatternDestroy(pat);
    if (!match) return false;
    FcChar8 *file = nullptr, *family = nullptr;
    int index = 0;
    const bool ok = FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file;
    if (ok) sFile = reinterpret_cast<const char *>(file);
    if (FcPatternGetInteger(match, FC_INDEX, 0, &index) == FcResultMatch) iIndex = index;
    if (FcPatternGetString(match, FC_FAMILY, 0, &family) == FcResultMatch && family)
      sFound = reinterpret_cast<const char *>(family);
    FcPatternDestroy(match);
    return ok;
  }

  std::mutex lock_;
  FT_Library ft_ = nullptr;
  std::map<std::tuple<std::string, bool, bool>, cairo_font_face_t *> faces_;
};

class TCairoCanvas : public TCanvas {
public:
  TCairoCanvas(cairo_t *cr, int iWidth, int iHeight) : cr_(cr), width_(iWidth), height_(iHeight) {}

  void TextOut(int X, int Y, const std::string &sText) override {
    if (sText.empty()) return;
    const std::string utf8 = Cp1252ToUtf8(sText);
    ApplyFont();
    cairo_font_extents_t fe;
    cairo_font_extents(cr_, &fe);
    cairo_text_extents_t te;
    cairo_text_extents(cr_, utf8.c_str(), &te);
    // The opaque cell behind the text, as the desktop canvas's default brush left it.
    cairo_set_source_rgb(cr_, 1, 1, 1);
    cairo_rectangle(cr_, X, Y, te.x_advance, fe.ascent + fe.descent);
    cairo_fill(cr_);
    cairo_set_source_rgb(cr_, 0, 0, 0);
    cairo_move_to(cr_, X, Y + fe.ascent);
    cairo_show_text(cr_, utf8.c_str());
    cairo_new_path(cr_);
  }

  int TextWidth(const std::string &sText) override {
    if (sText.empty()) return 0;
    const std::string utf8 = Cp1252ToUtf8(sText);
    ApplyFont();
    cairo_text_extents_t te;
    cairo_text_extents(cr_, utf8.c_str(), &te);
    return static_cast<int>(std::lround(te.x_advance));
  }

  void MoveTo(int X, int Y) override {
    x_ = X;
    y_ = Y;
  }

  void LineTo(int X, int Y) override {
    const int w = std::max(1, Pen.Width);
    cairo_set_source_rgb(cr_, 0, 0, 0);
    if (Y == y_ || X == x_) {
      // Axis-aligned: the pixels from the start up to, not including, the end.
      if (Y == y_ && X != x_) {
        const int left = X > x_ ? x_ : X + 1;
        cairo_rectangle(cr_, left, y_, std::abs(X - x_), w);
      } else if (X == x_ && Y != y_) {
        const int top = Y > y_ ? y_ : Y + 1;
        cairo_rectangle(cr_, x_, top, w, std::abs(Y - y_));
      }
      cairo_fill(cr_);
    } else {
      // Slanted: through the pixel centres, stopping half a pixel short of the end.
      const double dx = X - x_, dy = Y - y_;
      const double len = std::sqrt(dx * dx + dy * dy);
      const double stop = (len - 0.5) / len;
      cairo_set_line_width(cr_, w);
      cairo_set_line_cap(cr_, CAIRO_LINE_CAP_BUTT);
      cairo_move_to(cr_, x_ + 0.5, y_ + 0.5);
      cairo_line_to(cr_, x_ + 0.5 + dx * stop, y_ + 0.5 + dy * stop);
      cairo_stroke(cr_);
    }
    x_ = X;
    y_ = Y;
  }

  void StretchDraw(const TRect &Rect, const TJpegImage &Image) override {
    if (Image.Empty() || Rect.Right == Rect.Left || Rect.Bottom == Rect.Top) return;
    const platform::tPixels &px = Image.Pixels();
    cairo_surface_t *img = cairo_image_surface_create(CAIRO_FORMAT_RGB24, px.Width, px.Height);
    if (cairo_surface_status(img) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(img);
      throw EPrinterError("Picture too large for the page");
    }
    cairo_surface_flush(img);
    unsigned char *dst = cairo_image_surface_get_data(img);
    const int stride = cairo_image_surface_get_stride(img);
    const int comps = px.Components;
    for (int y = 0; y < px.Height; ++y) {
      auto *row = reinterpret_cast<uint32_t *>(dst + static_cast<size_t>(y) * stride);
      const uint8_t *src = px.Data.data() + static_cast<size_t>(y) * px.Width * comps;
      for (int x = 0; x < px.Width; ++x, src += comps) {
        const uint32_t r = src[0], g = comps >= 3 ? src[1] : src[0], b = comps >= 3 ? src[2] : src[0];
        row[x] = 0xFF000000u | (r << 16) | (g << 8) | b;
      }
    }
    cairo_surface_mark_dirty(img);
    AttachJpeg(img, Image.Jpeg());

    cairo_save(cr_);
    // Clip to the rectangle and the page.
    const int left = std::max(0, std::min(Rect.Left, Rect.Right));
    const int right = std::min(width_, std::max(Rect.Left, Rect.Right));
    const int top = std::max(0, std::min(Rect.Top, Rect.Bottom));
    const int bottom = std::min(height_, std::max(Rect.Top, Rect.Bottom));
    if (right > left && bottom > top) {
      cairo_rectangle(cr_, left, top, right - left, bottom - top);
      cairo_clip(cr_);
      cairo_translate(cr_, Rect.Left, Rect.Top);
      cairo_scale(cr_, static_cast<double>(Rect.Right - Rect.Left) / px.Width,
                  static_cast<double>(Rect.Bottom - Rect.Top) / px.Height);
      cairo_set_source_surface(cr_, img, 0, 0);
      cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_NEAREST);
      cairo_paint(cr_);
    }
    cairo_restore(cr_);
    cairo_surface_destroy(img);
  }

private:
  void ApplyFont() {
    cairo_set_font_face(cr_, tPrinterFonts::Get().Face(Cp1252ToUtf8(Font.Name), (Font.Style & fsBold) != 0,
                                                       (Font.Style & fsItalic) != 0));
    cairo_set_font_size(cr_, Font.Size * static_cast<double>(kPrinterDpi) / 72.0);
  }

  // The PDF embeds the original JPEG stream, unless its colours would come out inverted.
  static void AttachJpeg(cairo_surface_t *img, const std::string &sJpeg) {
    try {
      if (platform::ReadJpegInfo(sJpeg).InvertedCMYK) return;
    } catch (const platform::EJpegError &) {
      return;
    }
    auto *copy = new std::string(sJpeg);
    if (cairo_surface_set_mime_data(img, CAIRO_MIME_TYPE_JPEG,
                                    reinterpret_cast<const unsigned char *>(copy->data()),
                                    copy->size(), FreeString, copy) != CAIRO_STATUS_SUCCESS)
      delete copy;
  }

  cairo_t *cr_;
  int width_, height_;
  int x_ = 0, y_ = 0;
};

class TCupsPrinter : public TPrinter {
public:
  explicit TCupsPrinter(int iConnectMs) : connectMs_(iConnectMs) {}
  ~TCupsPrinter() override {
    Abort();
    if (dest_) cupsFreeDests(1, dest_);
  }

  bool SelectDefault() override {
    if (dest_) {
      cupsFreeDests(1, dest_);
      dest_ = nullptr;
    }
    // Asked at every sheet, so a change of the default printer is followed. No answer on a
    // kept connection is asked once more on a new one (the server may have restarted).
    tPrintServerLink &link = tPrintServerLink::Get();
    for (;;) {
      bool bKept = false;
      http_t *http = link.Take(connectMs_, bKept);
      if (!http) return false;
      dest_ = cupsGetNamedDest(http, nullptr, nullptr);
      if (dest_) {
        link.Give(http);
        return true;
      }
      link.Fail(http);
      if (!bKept || CutRaised()) return false;
    }
  }

  std::string PrinterName() const override { return dest_ && dest_->name ? dest_->name : ""; }

  void BeginDoc() override {
    if (printing_) throw EPrinterError("Printing in progress");
    if (!dest_) throw EPrinterError("No default printer");
    pdf_.clear();
    surface_ = cairo_pdf_surface_create_for_stream(AppendToString, &pdf_, PageWidth() * kUnit,
                                                   PageHeight() * kUnit);
    cr_ = cairo_create(surface_);
    cairo_scale(cr_, kUnit, kUnit);
    canvas_ = std::make_unique<TCairoCanvas>(cr_, PageWidth(), PageHeight());
    printing_ = true;
    const cairo_status_t st = cairo_status(cr_);
    if (st != CAIRO_STATUS_SUCCESS) {
      Abort();
      throw EPrinterError(std::string("Page could not be started: ") + cairo_status_to_string(st));
    }
  }

  void EndDoc() override {
    if (!printing_) throw EPrinterError("Printer is not printing");
    cairo_show_page(cr_);
    cairo_status_t st = cairo_status(cr_);
    cairo_destroy(cr_);
    cr_ = nullptr;
    cairo_surface_finish(surface_);
    if (st == CAIRO_STATUS_SUCCESS) st = cairo_surface_status(surface_);
    cairo_surface_destroy(surface_);
    surface_ = nullptr;
    canvas_.reset();
    printing_ = false;
    std::string pdf;
    pdf.swap(pdf_);
    if (st != CAIRO_STATUS_SUCCESS)
      throw EPrinterError(std::string("Page drawing failed: ") + cairo_status_to_string(st));
    Submit(pdf);
  }

  void Abort() override {
    if (cr_) cairo_destroy(cr_);
    cr_ = nullptr;
    if (surface_) {
      cairo_surface_finish(surface_);
      cairo_surface_destroy(surface_);
    }
    surface_ = nullptr;
    canvas_.reset();
    pdf_.clear();
    printing_ = false;
  }

  bool Printing() const override { return printing_; }
  int PageWidth() const override {
    return Orientation == TPrinterOrientation::poPortrait ? kA4Width : kA4Height;
  }
  int PageHeight() const override {
    return Orientation == TPrinterOrientation::poPortrait ? kA4Height : kA4Width;
  }
  TCanvas &Canvas() override {
    if (!canvas_) throw EPrinterError("Printer is not printing");
    return *canvas_;
  }

private:
  void Submit(const std::string &sPdf) {
    tPrintServerLink &link = tPrintServerLink::Get();
    for (;;) {
      // No job is begun once the thread's waits are cut short.
      if (CutRaised()) throw EPrinterError("Cut short by the stop");
      bool bKept = false, bInfoKept = false;
      http_t *http = link.Take(connectMs_, bKept);
      if (!http) throw EPrinterError("Print server not reachable");
      const auto details = link.Details(http, dest_, bInfoKept);
      if (!details) {
        link.Fail(http);
        throw EPrinterError("Out of memory");
      }
      cups_dest_t *dest = details->Dest;
      cups_dinfo_t *info = details->Info;
      cups_option_t *options = nullptr;
      int nOptions = 0;
      nOptions = cupsAddIntegerOption("copies", Copies, nOptions, &options);
      nOptions = cupsAddOption("orientation-requested",
                               Orientation == TPrinterOrientation::poPortrait ? "3" : "4", nOptions,
                               &options);
      std::string error;
      int jobId = 0;
      const std::string sTitle = Title.empty() ? std::string("Untitled") : Cp1252ToUtf8(Title);
      if (cupsCreateDestJob(http, dest, info, &jobId, sTitle.c_str(), nOptions, options) !=
          IPP_STATUS_OK) {
        error = std::string("Job refused: ") + cupsLastErrorString();
        if (bKept || bInfoKept) {
          // A kept connection or details that no longer serve: once more, all asked anew.
          cupsFreeOptions(nOptions, options);
          link.Fail(http);
          if (CutRaised()) throw EPrinterError(error);
          continue;
        }
      } else if (cupsStartDestDocument(http, dest, info, jobId, sTitle.c_str(), CUPS_FORMAT_PDF, 0,
                                       nullptr, 1) != HTTP_STATUS_CONTINUE) {
        error = std::string("Document refused: ") + cupsLastErrorString();
        cupsCancelDestJob(http, dest, jobId);  // no empty job is left behind
      } else {
        constexpr size_t kChunk = 65536;
        for (size_t at = 0; at < sPdf.size() && error.empty(); at += kChunk) {
          const size_t n = std::min(kChunk, sPdf.size() - at);
          if (cupsWriteRequestData(http, sPdf.data() + at, n) != HTTP_STATUS_CONTINUE)
            error = std::string("Sending the document failed: ") + cupsLastErrorString();
        }
        const ipp_status_t finished = cupsFinishDestDocument(http, dest, info);
        if (error.empty() && finished > IPP_STATUS_OK_EVENTS_COMPLETE)
          error = std::string("Document not accepted: ") + cupsLastErrorString();
        if (!error.empty()) cupsCancelDestJob(http, dest, jobId);
      }
      cupsFreeOptions(nOptions, options);
      if (error.empty()) {
        link.Give(http);
        return;
      }
      link.Fail(http);
      throw EPrinterError(error);
    }
  }

  int connectMs_;
  cups_dest_t *dest_ = nullptr;
  cairo_surface_t *surface_ = nullptr;
  cairo_t *cr_ = nullptr;
  std::string pdf_;
  std::unique_ptr<TCairoCanvas> canvas_;
  bool printing_ = false;
};

}  // namespace

std::unique_ptr<TPrinter> NewCupsPrinter(int iConnectMs) {
  return std::make_unique<TCupsPrinter>(iConnectMs);
}

bool DeviceDefaultFontAvailable(std::string &sFound) {
  sFound = tPrinterFonts::Get().Resolve(kDeviceDefaultFont);
  return sFound == kDeviceDefaultFont;
}

}  // namespace vqx::platform
