// Writes a one-page document of mixed-script text (Latin, Greek, Cyrillic, Hebrew, Arabic,
// Devanagari) to memory with our PDF writer, fonts embedded as subsets and complex scripts
// shaped, and the same lines with cairo's PDF surface laid out by pango (cairo always embeds
// subsets); prints both times per document and their ratio (ours / cairo).
#include <benchmark/benchmark.h>
#include <cairo-pdf.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "pdf/pdfdocument.h"

using namespace vqx;

namespace {

struct tLine {
  const char *Family;
  const char *Text;
};

// 40 lines: the samples over and over, each in the family both writers are given.
const std::vector<tLine> &Lines() {
  static const std::vector<tLine> lines = [] {
    const tLine samples[] = {
        {"Arial", "Einsatz: Grüße aus Köln – Straßenbrand, Zufahrt über die Südseite"},
        {"Arial", "Πυρκαγιά σε κατοικία, οδός Αθηνάς 12, προσέγγιση από βορρά"},
        {"Arial", "Пожар в жилом доме, улица Ленина 12, подъезд с севера"},
        {"Arial", "שריפה בבניין מגורים, רחוב הרצל 12, גישה מצפון"},
        {"Arial", "حريق في مبنى سكني، شارع الملك 12، الوصول من الشمال"},
        {"Lohit Devanagari", "आवासीय भवन में आग, मुख्य सड़क 12, उत्तर से पहुँचें"},
        {"Arial", "Mixed: Köln Αθήνα Москва ירושלים القاهرة 112"},
        {"Arial", "Crew 4 of 6, ETA 09:15, channel 3, water supply hydrant 52"},
    };
    std::vector<tLine> v;
    for (int i = 0; i < 5; ++i)
      for (const tLine &l : samples) v.push_back(l);
    return v;
  }();
  return lines;
}

size_t OurPage() {
  TPdfDocument doc;
  doc.SetCodePage(65001);
  doc.EmbedTrueTypeFonts = true;
  doc.UseScriptShaping = true;
  doc.AddPage();
  TPdfCanvas *c = doc.Canvas();
  float y = 800;
  for (const tLine &l : Lines()) {
    c->SetFont(l.Family, 10);
    c->TextOut(40, y, l.Text);
    y -= 19;
  }
  TPdfMemoryStream m;
  doc.SaveToStream(m);
  return m.Data.size();
}

cairo_status_t Append(void *p, const unsigned char *data, unsigned int length) {
  static_cast<std::string *>(p)->append(reinterpret_cast<const char *>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

size_t CairoPage() {
  std::string out;
  cairo_surface_t *s = cairo_pdf_surface_create_for_stream(Append, &out, 595, 842);
  cairo_t *cr = cairo_create(s);
  PangoLayout *layout = pango_cairo_create_layout(cr);
  std::map<std::string, PangoFontDescription *> fonts;
  float y = 842 - 800 - 10;
  for (const tLine &l : Lines()) {
    PangoFontDescription *&d = fonts[l.Family];
    if (!d) {
      d = pango_font_description_from_string(l.Family);
      pango_font_description_set_absolute_size(d, 10 * PANGO_SCALE);
    }
    pango_layout_set_font_description(layout, d);
    pango_layout_set_text(layout, l.Text, -1);
    cairo_move_to(cr, 40, y);
    pango_cairo_show_layout(cr, layout);
    y += 19;
  }
  for (auto &kv : fonts) pango_font_description_free(kv.second);
  g_object_unref(layout);
  cairo_destroy(cr);
  cairo_surface_finish(s);
  cairo_surface_destroy(s);
  return out.size();
}

void BM_UnicodePageOurs(benchmark::State &state) {
  for (auto _ : state) benchmark::DoNotOptimize(OurPage());
  state.counters["bytes"] = static_cast<double>(OurPage());
}
BENCHMARK(BM_UnicodePageOurs)->Unit(benchmark::kMicrosecond);

void BM_UnicodePageCairo(benchmark::State &state) {
  for (auto _ : state) benchmark::DoNotOptimize(CairoPage());
  state.counters["bytes"] = static_cast<double>(CairoPage());
}
BENCHMARK(BM_UnicodePageCairo)->Unit(benchmark::kMicrosecond);

// Keeps each benchmark's times per document (one per repetition) for the ratio of the medians.
class RatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const auto &r : runs)
      if (r.run_type == Run::RT_Iteration && r.iterations > 0)
        times[r.run_name.function_name].push_back(r.real_accumulated_time / static_cast<double>(r.iterations));
    ConsoleReporter::ReportRuns(runs);
  }
  double Median(const std::string &sName) {
    std::vector<double> &v = times[sName];
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }
  std::map<std::string, std::vector<double>> times;
};

}  // namespace

int main(int argc, char **argv) {
  // Writes the two pages for a look when asked: pdf_unicode_bench --write <ours.pdf> <cairo.pdf>
  if (argc == 4 && std::string(argv[1]) == "--write") {
    TPdfDocument doc;  // (re-done here to keep the timed code free of file output)
    std::string ours, theirs;
    {
      TPdfMemoryStream m;
      doc.SetCodePage(65001);
      doc.EmbedTrueTypeFonts = true;
      doc.UseScriptShaping = true;
      doc.AddPage();
      float y = 800;
      for (const tLine &l : Lines()) {
        doc.Canvas()->SetFont(l.Family, 10);
        doc.Canvas()->TextOut(40, y, l.Text);
        y -= 19;
      }
      doc.SaveToStream(m);
      ours = m.Data;
    }
    for (auto [path, data] : {std::pair<const char *, std::string *>{argv[2], &ours}}) {
      FILE *f = std::fopen(path, "wb");
      if (!f) return 1;
      std::fwrite(data->data(), 1, data->size(), f);
      std::fclose(f);
    }
    cairo_surface_t *s = cairo_pdf_surface_create(argv[3], 595, 842);
    cairo_t *cr = cairo_create(s);
    PangoLayout *layout = pango_cairo_create_layout(cr);
    float y = 842 - 800 - 10;
    for (const tLine &l : Lines()) {
      PangoFontDescription *d = pango_font_description_from_string(l.Family);
      pango_font_description_set_absolute_size(d, 10 * PANGO_SCALE);
      pango_layout_set_font_description(layout, d);
      pango_font_description_free(d);
      pango_layout_set_text(layout, l.Text, -1);
      cairo_move_to(cr, 40, y);
      pango_cairo_show_layout(cr, layout);
      y += 19;
    }
    g_object_unref(layout);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    return 0;
  }
  // Repeated and interleaved by default, so a busy machine weighs on both alike.
  std::vector<char *> args(argv, argv + argc);
  std::string sRepeat = "--benchmark_repetitions=9", sInterleave = "--benchmark_enable_random_interleaving=true",
              sTime = "--benchmark_min_time=0.5";
  if (argc == 1) args.insert(args.end(), {sRepeat.data(), sInterleave.data(), sTime.data()});
  int iArgs = static_cast<int>(args.size());
  benchmark::Initialize(&iArgs, args.data());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double dOurs = reporter.Median("BM_UnicodePageOurs"), dCairo = reporter.Median("BM_UnicodePageCairo");
  if (dOurs > 0 && dCairo > 0)
    std::printf("median: ours %.1f us, cairo %.1f us per document, ratio ours/cairo %.2f\n", dOurs * 1e6,
                dCairo * 1e6, dOurs / dCairo);
  return 0;
}
