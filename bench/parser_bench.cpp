// Pages per second through ParseRawTextToTask in the PDF tool's build (no debug trace, no
// syslog), on a feed page with report items against reference lists of a realistic size: 1800
// suburbs, 70 units, 50 task types, the page's suburb and unit late in their lists.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "platform/fs.h"
#include "platform/fakeenv.h"
#include "tasklib/orqlib.h"
#include "tasklib/parser.h"
#include "tasklib/reflists.h"

using namespace vqx;

namespace {

// A made-up place name from a number: two or three syllables, sometimes two words.
std::string MadeUpName(int i) {
  static const char *kSyllables[] = {"AL", "BER", "CAR", "DON", "EL", "FIN", "GAR", "HOL", "IN",
                                     "KEL", "LOR", "MAR", "NOR", "OR", "PEN", "QUI", "ROS", "SAN",
                                     "TOR", "UL", "VAL", "WIN", "YAR", "ZEN"};
  constexpr int n = sizeof kSyllables / sizeof *kSyllables;
  std::string s = std::string(kSyllables[i % n]) + kSyllables[(i / n) % n];
  if (i % 3 == 0) s += kSyllables[(i / 7) % n];
  if (i % 5 == 0) s += " PARK";
  if (i % 11 == 0) s = "EAST " + s;
  return s;
}

void LayGround() {
  static bool bDone = false;
  if (bDone) return;
  bDone = true;
  char tmpl[] = "/tmp/vqxbench-XXXXXX";
  if (!mkdtemp(tmpl)) std::abort();
  static platform::FakeEnv env(tmpl);  // no local addresses: nothing leaves
  env.Install();
  gGlobalSettings.SelfName = "Pelvane";
  SetORQLibBuild(tORQLibBuild::Tool);

  ArrayOfSuburbs suburbs;
  for (int i = 0; i < 1800; ++i) suburbs.push_back({MadeUpName(i), 5000 + i, "Council", i % 9, "Zone"});
  suburbs[1500].Name = "ALPHAVILLE";
  gSuburbs.Set(std::move(suburbs));

  ArrayOfORQUnits units(70);
  for (int i = 0; i < 70; ++i) {
    const std::string code = {static_cast<char>('A' + i % 26), static_cast<char>('K' + i / 26), 'X'};
    units[static_cast<size_t>(i)].UnitCode = code;
  }
  units[60].UnitCode = "QHB";
  units[65].UnitCode = "PZD";
  gORQUnits.Set(std::move(units));

  ArrayOfString types;
  for (int i = 0; i < 50; ++i) types.push_back("TASK TYPE " + MadeUpName(i * 13));
  types[40] = "TREE DOWN";
  gTaskTypes.Set(std::move(types));
}

const std::string kPage =
    "*CFSRES INC:S0042 03/10/24 14:05 TREE DOWN P2 12 MAIN ST ALPHAVILLE MAP:ADL 45 B6,==TREE ACROSS "
    "ROAD BLOCKING BOTH LANES CALLER: JOHN SMITH 0400 000 000 :QHB20_ PZD23 [CapCode=1234567]"
    "[LAT=-34.9285][LNG=138.6007][Temp=21.5][WindSpeed=7][WindDirection=NW][WeatherDesc=Light rain]";

void BM_ParseRawTextToTask_Tool(benchmark::State &state) {
  LayGround();
  tTaskRec task;
  for (auto _ : state) {
    ParseRawTextToTask(kPage, "bench", task);
    benchmark::DoNotOptimize(task);
  }
  if (task.RC.AsInt != 0 || task.GRNPage.Suburb != "ALPHAVILLE" || task.GRNPage.ORQUnit != "QHB")
    state.SkipWithError("the page did not parse as expected");
  state.SetItemsProcessed(state.iterations());
  state.counters["pages/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ParseRawTextToTask_Tool);

}  // namespace

BENCHMARK_MAIN();
