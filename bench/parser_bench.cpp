// The page parser in the PDF tool's build (no debug trace, no syslog, no files) on a set of
// fixture pages of the forms the inputs deliver, against reference lists of a realistic size: 1800
// suburbs, 70 units, 50 task types, the pages' entries late in their lists. Besides the Google
// Benchmark figures it times every single parse of a few thousand rounds over the pages and prints
// the mean and the 99th percentile per page.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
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
  platform::SetClock(std::make_shared<platform::SystemClock>());  // the clock production reads
  gGlobalSettings.SelfName = "Pelvane";
  SetORQLibBuild(tORQLibBuild::Tool);

  ArrayOfSuburbs suburbs;
  for (int i = 0; i < 1800; ++i) suburbs.push_back({MadeUpName(i), 5000 + i, "Council", i % 9, "Zone"});
  suburbs[1400].Name = "DELTA";  // a name that begins another one
  suburbs[1401].Name = "DELTA HEIGHTS";
  suburbs[1500].Name = "ALPHAVILLE";
  suburbs[1620].Name = "BRAVO PARK";
  suburbs[1650].Name = "CAPE";
  suburbs[1700].Name = "CHARLIE BAY";
  suburbs[1750].Name = "FOXTON";
  suburbs[1780].Name = "Echo Ridge";  // stored in mixed case
  gSuburbs.Set(std::move(suburbs));

  ArrayOfORQUnits units(70);
  for (int i = 0; i < 70; ++i) {
    const std::string code = {static_cast<char>('A' + i % 26), static_cast<char>('K' + i / 26), 'X'};
    units[static_cast<size_t>(i)].UnitCode = code;
  }
  units[40].UnitCode = "KVT";
  units[55].UnitCode = "YBR";
  units[60].UnitCode = "QHB";
  units[65].UnitCode = "PZD";
  gORQUnits.Set(std::move(units));

  ArrayOfString types;
  for (int i = 0; i < 50; ++i) types.push_back("TASK TYPE " + MadeUpName(i * 13));
  types[40] = "TREE DOWN";
  types[42] = "FLOODING SALVAGE";
  types[44] = "SEVERE WEATHER";
  types[46] = "RESCUE GENERAL";
  types[48] = "BUILDING DAMAGE";
  types[49] = "ASSIST RESIDENT";
  gTaskTypes.Set(std::move(types));
}

// The fixture pages and the suburb each must give.
struct tFixturePage {
  const char *Text;
  const char *Suburb;
};
const tFixturePage kPages[] = {
    {"*CFSRES INC:S0042 03/10/24 14:05 TREE DOWN P2 12 MAIN ST ALPHAVILLE MAP:ADL 45 B6,==TREE "
     "ACROSS ROAD BLOCKING BOTH LANES CALLER: JOHN SMITH 0400 000 000 :QHB20_ PZD23 "
     "[CapCode=1234567][LAT=-34.9285][LNG=138.6007][Temp=21.5][WindSpeed=7][WindDirection=NW]"
     "[WeatherDesc=Light rain]",
     "ALPHAVILLE"},
    {"*CFSRES INC:S0043 03/10/24 14:05 FLOODING SALVAGE P3 7 HILL RD BRAVO PARK MAP:ADL 12 "
     "C4,==WATER IN SHED PZD23 QHB20_",
     "BRAVO PARK"},
    {"*CFSRES INC:S0044 03/10/24 14:05 SEVERE WEATHER P2 9 BAY RD,CHARLIE BAY,,==ROOF LEAKING: "
     "CALLER ON SITE KVT20_",
     "CHARLIE BAY"},
    {"`[RC=0][RESULT=OK]~[0;97m2024-10-03 14:05:01 ~[0;92m\"*CFSRES INC:S0093 03/10/24 14:05 "
     "RESCUE GENERAL P1 NORTH BOAT RAMP CAPE LIGHTHOUSE MAP:ADL 9 C3,==PERSON IN WATER YBR29 \"`",
     "CAPE"},
    {"<td class=message>*CFSRES INC:S0101 03/10/24 14:05 BUILDING DAMAGE ALARM LEVEL: 1 P2 4 HIGH "
     "ST DELTA HEIGHTS MAP:ADL 7 E2,==WALL CRACKED &amp; LEANING QHB20_</td>",
     "DELTA HEIGHTS"},
    {"<CAPCODE=1234567/><MSG>*CFSRES INC:S0102 03/10/24 14:05 ASSIST RESIDENT P2 3 LOW RD ECHO "
     "RIDGE MAP:ADL 8 F3,==ELDERLY PERSON FALLEN PZD20_</MSG></PAGE>",
     "Echo Ridge"},
    {"*CFSRES INC:0061 03/10/24 14:05 TREE DOWN P2 8 ELM ST FOXTON MAP:ADL 2 B2,==BRANCH ON ROAD "
     "CALLER: 0400 111 222",
     "FOXTON"},
    {"TEST PAGE ^DIN^ ^DATE_TIME^ ^TASK^ ^PRTY^ 1 TEST ST ALPHAVILLE MAP:ADL 1 A1,==^COMMENT^ "
     "^UNIT^20_",
     "ALPHAVILLE"},
};
constexpr size_t kPageCount = std::size(kPages);

// Lays the ground and checks that every page parses to its suburb.
void CheckPages() {
  LayGround();
  for (const tFixturePage &p : kPages) {
    tTaskRec task;
    ParseRawTextToTask(p.Text, "bench", task);
    if (task.RC.AsInt != 0 || task.GRNPage.Suburb != p.Suburb) {
      std::fprintf(stderr, "page did not parse as expected (RC %d, suburb \"%s\"): %s\n",
                   task.RC.AsInt, task.GRNPage.Suburb.c_str(), p.Text);
      std::exit(1);
    }
  }
}

void BM_ParseFixturePages_Tool(benchmark::State &state) {
  CheckPages();
  const std::vector<std::string> pages = [] {
    std::vector<std::string> v;
    for (const tFixturePage &p : kPages) v.emplace_back(p.Text);
    return v;
  }();
  tTaskRec task;
  for (auto _ : state) {
    for (const std::string &page : pages) {
      ParseRawTextToTask(page, "bench", task);
      benchmark::DoNotOptimize(task);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kPageCount));
  state.counters["pages/s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * kPageCount), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ParseFixturePages_Tool)->Unit(benchmark::kMicrosecond);

// Times each parse of kRounds rounds over the pages; prints mean and 99th percentile per page.
void PrintPageTimes() {
  constexpr int kRounds = 3000;
  CheckPages();
  std::vector<std::string> pages;
  for (const tFixturePage &p : kPages) pages.emplace_back(p.Text);
  std::vector<double> us;
  us.reserve(kRounds * kPageCount);
  tTaskRec task;
  for (int r = 0; r < kRounds; ++r) {
    for (const std::string &page : pages) {
      const auto t0 = std::chrono::steady_clock::now();
      ParseRawTextToTask(page, "bench", task);
      const auto t1 = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(task);
      us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
  }
  double sum = 0;
  for (double v : us) sum += v;
  std::sort(us.begin(), us.end());
  const double p99 = us[us.size() * 99 / 100];
  std::printf("parser: %zu fixture pages, mean %.2f us, p99 %.2f us per page\n", kPageCount,
              sum / static_cast<double>(us.size()), p99);
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  PrintPageTimes();
  return 0;
}
