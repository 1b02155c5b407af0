// Writes a one-page sheet-like document to memory with our PDF writer and, on the same content,
// with libharu; prints both times per document, their ratio (ours / libharu) and a checksum of our
// document. Beside them the floor: the work no writer of our bytes can leave out, decoding the two
// pictures and deflating at level 7 the three streams our document compresses.
#include <benchmark/benchmark.h>
#include <hpdf.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <jpeglib.h>  // after <cstdio>: it uses FILE

#include "pdf/pdfdocument.h"
#include "pdf/pdffont.h"
#include "pdf/pdfimage.h"
#include "platform/jpeg.h"

using namespace vqx;

namespace {

// The page's content: texts in three faces, two rules, a QR-sized and a logo-sized picture.
enum tFace { kBold, kRegular, kMono };
struct tText {
  tFace Face;
  float Size, X, Y;
  std::string Text;
};

const std::vector<tText> &SheetTexts() {
  static const std::vector<tText> texts = [] {
    std::vector<tText> t;
    t.push_back({kBold, 15, 40, 800, "0042 P2 09:05 07/03/24 QHB [NORTH]"});
    t.push_back({kBold, 11, 40, 784.6f, "STRUCTURE FIRE - RESIDENTIAL"});
    t.push_back({kBold, 11, 40, 771.4f, "12 EXAMPLE STREET SOMEWHERE 5000 MAP:123 A4"});
    t.push_back({kRegular, 8, 40, 749, "ACK: Done   MOB: 09:07   ARV: 09:15   COMP: 10:02   CLR: Done"});
    t.push_back({kMono, 10, 40, 740, "@@ALERT QHB1 STRUCTURE FIRE 12 EXAMPLE STREET SOMEWHERE MAP:123 A4 TG 123"});
    t.push_back({kMono, 10, 40, 732, "STRUCTURE FIRE CALLER REPORTS SMOKE FROM ROOF AREA"});
    const char *labels[] = {"DIN:", "TASK TYPE:", "ADDRESS:", "MAP:", "DESCRIPTION:", "ATTACHED ORQ UNITS:",
                            "COUNCIL:", "WEATHER:", "CREW:", "CL:", "NOTES:", "MFS ACKNOWLEDGED:",
                            "INCIDENT TIME/DATE:", "TURNOUT TIME/DATE:", "ARRIVED AT SCENE TIME/DATE: ",
                            "DEPARTED FROM SCENE TIME/DATE: ", "TASK COMPLETED TIME/DATE:", "TOTAL DURATION:",
                            "ACTION TAKEN: "};
    float y = 715;
    for (const char *l : labels) {
      t.push_back({kBold, 10, 40, y, l});
      t.push_back({kRegular, 10, 160, y, "Value text (with brackets) for the field, 123.45"});
      y -= 16.5f;
    }
    t.push_back({kBold, 8, 40, 29, "PDF created at 09:30:00 07/03/24 on HOST by Pelvane v1.0.0.1"});
    t.push_back({kBold, 8, 40, 18, "File: TASK-20240307-S0042-NORTH.PDF Event ID: 0 Task ID: 77"});
    return t;
  }();
  return texts;
}

platform::tPixels Pattern(int w, int h) {
  platform::tPixels p;
  p.Width = w;
  p.Height = h;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t v = ((x / 6 + y / 6) % 2) ? 0 : 255;  // blocky, like a QR code or a logo
      p.Data.insert(p.Data.end(), {v, static_cast<uint8_t>(v ^ (x & 0x1F)), v});
    }
  return p;
}

const std::string &QrJpeg() {
  static const std::string s = platform::EncodeJpeg(Pattern(164, 164), 90);
  return s;
}
const std::string &LogoJpeg() {
  static const std::string s = platform::EncodeJpeg(Pattern(240, 100), 90);
  return s;
}

constexpr double kSheetDate = 45358.39583;  // 07/03/2024 09:30

// Draws the sheet into a new document; returns the page's content stream as it stands.
std::string DrawOurSheet(TPdfDocument &doc) {
  doc.GetInfo()->SetAuthor("Zellico (1.0.0.1)");
  doc.GetInfo()->SetTitle("ORQ Task Sheet");
  doc.GetInfo()->SetCreationDate(kSheetDate);  // fixed dates, so the bytes can be compared
  doc.AddPage();
  TPdfCanvas *c = doc.Canvas();
  c->SetLineWidth(0.1f);
  c->SetRGBFillColor(0);
  for (const tText &t : SheetTexts()) {
    if (t.Face == kMono)
      c->SetFont("Courier New", t.Size);
    else
      c->SetFont("Helvetica", t.Size, t.Face == kBold ? fsBold : 0);
    c->TextOut(t.X, t.Y, t.Text);
  }
  for (float y : {744.f, 40.f}) {
    c->SetRGBStrokeColor(0);
    c->MoveTo(35, y);
    c->LineTo(575, y);
    c->Stroke();
  }
  TJPEGImage qr, logo;
  qr.LoadFromString(QrJpeg());
  logo.LoadFromString(LogoJpeg());
  doc.AddXObject("QRFile", new TPdfImage(&doc, qr, true));
  c->DrawXObject(520, 500, 50, 50, "QRFile");
  doc.AddXObject("Logo0", new TPdfImage(&doc, logo, true));
  c->DrawXObject(510, 10, 60, 25, "Logo0");
  return c->Contents()->Content();
}

std::string OurSheetBytes() {
  TPdfDocument doc;
  DrawOurSheet(doc);
  TPdfMemoryStream m;
  doc.SaveToStream(m, kSheetDate);
  return m.Data;
}

size_t OurSheet() { return OurSheetBytes().size(); }

size_t HaruSheet() {
  HPDF_Doc pdf = HPDF_New(nullptr, nullptr);
  HPDF_SetCompressionMode(pdf, HPDF_COMP_ALL);
  HPDF_SetInfoAttr(pdf, HPDF_INFO_AUTHOR, "Zellico (1.0.0.1)");
  HPDF_SetInfoAttr(pdf, HPDF_INFO_TITLE, "ORQ Task Sheet");
  const char *dir = "/usr/share/fonts/truetype/liberation2/";
  const std::string files[] = {std::string(dir) + "LiberationSans-Bold.ttf",
                               std::string(dir) + "LiberationSans-Regular.ttf",
                               std::string(dir) + "LiberationMono-Regular.ttf"};
  HPDF_Font fonts[3];
  for (int i = 0; i < 3; ++i)
    fonts[i] = HPDF_GetFont(pdf, HPDF_LoadTTFontFromFile(pdf, files[i].c_str(), HPDF_FALSE), "WinAnsiEncoding");
  HPDF_Page page = HPDF_AddPage(pdf);
  HPDF_Page_SetSize(page, HPDF_PAGE_SIZE_A4, HPDF_PAGE_PORTRAIT);
  HPDF_Page_SetLineWidth(page, 0.1f);
  HPDF_Page_SetRGBFill(page, 0, 0, 0);
  for (const tText &t : SheetTexts()) {
    HPDF_Page_SetFontAndSize(page, fonts[t.Face], t.Size);
    HPDF_Page_BeginText(page);
    HPDF_Page_TextOut(page, t.X, t.Y, t.Text.c_str());
    HPDF_Page_EndText(page);
  }
  for (float y : {744.f, 40.f}) {
    HPDF_Page_SetRGBStroke(page, 0, 0, 0);
    HPDF_Page_MoveTo(page, 35, y);
    HPDF_Page_LineTo(page, 575, y);
    HPDF_Page_Stroke(page);
  }
  auto image = [&](const std::string &jpeg, float x, float y, float w, float h) {
    platform::tPixels px = platform::DecodeJpeg(jpeg);
    HPDF_Image img = HPDF_LoadRawImageFromMem(pdf, px.Data.data(), static_cast<HPDF_UINT>(px.Width),
                                              static_cast<HPDF_UINT>(px.Height), HPDF_CS_DEVICE_RGB, 8);
    HPDF_Page_DrawImage(page, img, x, y, w, h);
  };
  image(QrJpeg(), 520, 500, 50, 50);
  image(LogoJpeg(), 510, 10, 60, 25);
  HPDF_SaveToStream(pdf);
  size_t n = HPDF_GetStreamSize(pdf);
  HPDF_Free(pdf);
  return n;
}

void BM_SheetOurs(benchmark::State &state) {
  for (auto _ : state) benchmark::DoNotOptimize(OurSheet());
  state.counters["bytes"] = static_cast<double>(OurSheet());
}
BENCHMARK(BM_SheetOurs)->Unit(benchmark::kMicrosecond);

void BM_SheetLibharu(benchmark::State &state) {
  for (auto _ : state) benchmark::DoNotOptimize(HaruSheet());
  state.counters["bytes"] = static_cast<double>(HaruSheet());
}
BENCHMARK(BM_SheetLibharu)->Unit(benchmark::kMicrosecond);

// The floor: the two pictures decoded by libjpeg with the settings our writer uses (RGB out,
// the library's default IDCT and upsampling) straight into reused buffers, and the page content
// and the pictures' pixels deflated at level 7 (zlib's default window, memory level and
// strategy, as in our writer) by one reused zlib state into one reused buffer.
class tFloor {
public:
  tFloor() {
    dinfo_.err = jpeg_std_error(&jerr_);  // the pictures are known good
    jpeg_create_decompress(&dinfo_);
    if (deflateInit(&z_, 7) != Z_OK) std::abort();
    TPdfDocument doc;
    content_ = DrawOurSheet(doc);
  }
  ~tFloor() {
    jpeg_destroy_decompress(&dinfo_);
    deflateEnd(&z_);
  }

  // Decodes both pictures; returns the bytes decoded.
  size_t Decode() { return Decode(QrJpeg(), qr_) + Decode(LogoJpeg(), logo_); }
  // Deflates the three streams (after a Decode); returns the compressed bytes.
  size_t Deflate() {
    return Deflate(content_.data(), content_.size()) + Deflate(qr_.data(), qr_.size()) +
           Deflate(logo_.data(), logo_.size());
  }
  // The compressed streams (after a Decode), to check them against our document.
  std::vector<std::string> Streams() {
    std::vector<std::string> v;
    auto add = [&](const void *p, size_t n) {
      v.emplace_back(reinterpret_cast<const char *>(out_.data()), Deflate(p, n));
    };
    add(content_.data(), content_.size());
    add(qr_.data(), qr_.size());
    add(logo_.data(), logo_.size());
    return v;
  }

private:
  size_t Decode(const std::string &jpeg, std::vector<uint8_t> &px) {
    jpeg_mem_src(&dinfo_, reinterpret_cast<const unsigned char *>(jpeg.data()), jpeg.size());
    jpeg_read_header(&dinfo_, TRUE);
    dinfo_.out_color_space = JCS_RGB;
    jpeg_start_decompress(&dinfo_);
    const size_t row = static_cast<size_t>(dinfo_.output_width) * 3;
    px.resize(row * dinfo_.output_height);
    JSAMPROW rows[16];
    while (dinfo_.output_scanline < dinfo_.output_height) {
      const int n =
          std::min<int>(16, static_cast<int>(dinfo_.output_height - dinfo_.output_scanline));
      for (int i = 0; i < n; ++i) rows[i] = px.data() + row * (dinfo_.output_scanline + i);
      jpeg_read_scanlines(&dinfo_, rows, static_cast<JDIMENSION>(n));
    }
    jpeg_finish_decompress(&dinfo_);
    return px.size();
  }
  size_t Deflate(const void *p, size_t n) {
    if (deflateReset(&z_) != Z_OK) std::abort();
    const size_t bound = deflateBound(&z_, static_cast<uLong>(n));
    if (out_.size() < bound) out_.resize(bound);
    z_.next_in = static_cast<Bytef *>(const_cast<void *>(p));
    z_.avail_in = static_cast<uInt>(n);
    z_.next_out = out_.data();
    z_.avail_out = static_cast<uInt>(out_.size());
    if (deflate(&z_, Z_FINISH) != Z_STREAM_END) std::abort();
    return z_.total_out;
  }

  jpeg_decompress_struct dinfo_{};
  jpeg_error_mgr jerr_{};
  z_stream z_{};
  std::string content_;
  std::vector<uint8_t> qr_, logo_, out_;
};

tFloor &Floor() {
  static tFloor floor;
  return floor;
}

// FNV-1a of a text, so runs of different builds can show the same bytes.
uint64_t Fnv1a(const std::string &s) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Medians of rounds that time a few documents of each writer, and the floor's two parts, in turn,
// so the load of a shared machine falls on all alike; prints the times and the ratios.
void PrintInterleavedRatio() {
  constexpr int kRounds = 31, kDocs = 5;
  std::vector<double> ours, haru, decode, deflate, floor;
  auto time = [&](auto &&work) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kDocs; ++i) benchmark::DoNotOptimize(work());
    const std::chrono::duration<double, std::micro> t = std::chrono::steady_clock::now() - t0;
    return t.count() / kDocs;
  };
  for (int r = 0; r < kRounds; ++r) {
    ours.push_back(time(OurSheet));
    haru.push_back(time(HaruSheet));
    decode.push_back(time([] { return Floor().Decode(); }));
    deflate.push_back(time([] { return Floor().Deflate(); }));
    floor.push_back(decode.back() + deflate.back());
  }
  const double o = Median(ours), h = Median(haru), f = Median(floor);
  std::printf(
      "sheet: ours %.0f us, libharu %.0f us per document (medians of %d interleaved rounds), "
      "ratio ours/libharu %.2f\n",
      o, h, kRounds, o / h);
  std::printf(
      "sheet: floor %.0f us (JPEG decode %.0f us, Flate level 7 %.0f us), "
      "ratio floor/libharu %.2f, ours/floor %.2f\n",
      f, Median(decode), Median(deflate), f / h, o / f);
  const std::string doc = OurSheetBytes();
  bool bSame = true;
  Floor().Decode();
  for (const std::string &s : Floor().Streams()) bSame = bSame && doc.find(s) != std::string::npos;
  std::printf("sheet: our document %zu bytes, FNV-1a %016llx%s\n", doc.size(),
              static_cast<unsigned long long>(Fnv1a(doc)),
              bSame ? "" : " (the floor's streams are not in it)");
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  PrintInterleavedRatio();
  return 0;
}
