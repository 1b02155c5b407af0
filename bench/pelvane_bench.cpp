// Pelvane's speed on one page. BM_SheetInProcess: a page text parsed and drawn into a saved PDF
// sheet inside this process (lists loaded once, QR and logo pictures seeded). BM_PelvaneProcess:
// the whole program started on a page file in a program folder of its own, as the service starts
// it, timed from start to exit. The process runs in a private network namespace (entered by this
// benchmark at start; as root or through a user namespace), so nothing it sends leaves the machine.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "pdf/pdfdocument.h"
#include "pdftool/sheet.h"
#include "platform/fs.h"
#include "platform/jpeg.h"
#include "platform/netif.h"
#include "tasklib/orqlib.h"
#include "tasklib/parser.h"
#include "tasklib/reflists.h"

using namespace vqx;

namespace fs = std::filesystem;

namespace {

constexpr const char *kPage =
    "*CFSRES INC:S0042 03/10/24 14:05 TREE DOWN P2 12 MAIN ST ALPHAVILLE MAP:ADL 45 B6,==LIMB ON THE ROOF OF "
    "THE HOUSE AND ACROSS THE DRIVEWAY QHB20_";

std::string gFolder;

std::string Picture(int w, int h) {
  platform::tPixels px;
  px.Width = w;
  px.Height = h;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t v = ((x / 6 + y / 6) % 2) ? 20 : 235;
      px.Data.insert(px.Data.end(), {v, static_cast<uint8_t>(255 - v), v});
    }
  return platform::EncodeJpeg(px, 90);
}

void Put(const std::string &sPath, const std::string &sData) {
  std::ofstream(sPath, std::ios::binary) << sData;
}

bool EnterPrivateNetwork() {
  if (unshare(CLONE_NEWNET) != 0) {
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
    Put("/proc/self/setgroups", "deny");
    Put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
    Put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
  }
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags |= IFF_UP;
  ok = ok && ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  close(fd);
  return ok;
}

// A program folder with the program, its settings, the lists, the pictures and the page file.
void LayGround() {
  char tmpl[] = "/tmp/pelvanebench-XXXXXX";
  if (!mkdtemp(tmpl)) std::abort();
  gFolder = std::string(tmpl) + "/";
  fs::copy_file(VQX_PELVANE, gFolder + "Pelvane");
  const std::string lists = std::string(VQX_FIXTURES) + "/tasklib/parser/";
  for (const char *f : {"Suburbs.xml", "ORQUnits.xml", "TaskTypes.xml"}) fs::copy_file(lists + f, gFolder + f);
  Put(gFolder + "ORQ-Settings.xml", "<xml>\r\n  <DBPath></DBPath>\r\n  <WWWHost>127.0.0.1</WWWHost>\r\n</xml>\r\n");
  Put(gFolder + "QR-20241003-S0042.JPG", Picture(90, 90));
  Put(gFolder + "Zellico.jpg", Picture(240, 100));
  Put(gFolder + "TASK-20241003-S0042.TXT", kPage);

  platform::SetProgramFolder(gFolder);
  gGlobalSettings.SelfName = "Pelvane";
  gGlobalSettings.Version = "2024.1.15.728";
  gGlobalSettings.HostName = "BENCH";
  platform::SetLocalAddressProvider([] { return std::vector<std::string>{}; });
  SetORQLibBuild(tORQLibBuild::Tool);
  tRC rc;
  LoadSuburbArrayFromXML(gFolder + "Suburbs.xml", rc);
  LoadORQUnitsArrayFromXML(gFolder + "ORQUnits.xml", rc);
  LoadTaskTypesFromXML(rc);
}

void BM_SheetInProcess(benchmark::State &state) {
  size_t bytes = 0;
  for (auto _ : state) {
    tTaskRec task;
    NullTask(task);
    ParseRawTextToTask(kPage, "bench", task);
    TPdfDocument doc;
    const tRC rc = vqx::Pelvane(task, task.GRNPage.RawText, doc, true, "");
    if (rc.AsInt != 0) {
      state.SkipWithError("the sheet was not saved");
      break;
    }
    bytes = static_cast<size_t>(fs::file_size(gFolder + rc.AsStr));
  }
  state.counters["pdf_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SheetInProcess)->Unit(benchmark::kMillisecond);

// A copy of the program folder that also keeps iOld task files of earlier days (a year of pages
// kept), made at the first request.
std::string FolderWithOldTaskFiles(int iOld) {
  static std::map<int, std::string> folders;
  std::string &folder = folders[iOld];
  if (!folder.empty()) return folder;
  folder = gFolder.substr(0, gFolder.size() - 1) + "-old" + std::to_string(iOld) + "/";
  fs::create_directories(folder);
  for (const auto &e : fs::directory_iterator(gFolder))
    if (e.is_regular_file()) fs::copy_file(e.path(), folder + e.path().filename().string());
  for (int i = 0; i < iOld; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "TASK-2023%02d%02d-S%05d.TXT", 1 + i / 28 % 12, 1 + i % 28, i);
    Put(folder + name, kPage);
  }
  return folder;
}

// The whole process on the page file, in the program folder alone (argument 0) or beside so many
// task files of earlier days.
void BM_PelvaneProcess(benchmark::State &state) {
  const int iOld = static_cast<int>(state.range(0));
  const std::string folder = iOld == 0 ? gFolder : FolderWithOldTaskFiles(iOld);
  std::string program = folder + "Pelvane";
  std::string arg = "TASK-20241003-S0042.TXT";
  char *argv[] = {program.data(), arg.data(), nullptr};
  char *envp[] = {nullptr};
  for (auto _ : state) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &fa, nullptr, argv, envp) != 0) {
      state.SkipWithError("cannot start Pelvane");
      break;
    }
    posix_spawn_file_actions_destroy(&fa);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("Pelvane failed");
      break;
    }
  }
}
BENCHMARK(BM_PelvaneProcess)
    ->ArgName("old_task_files")
    ->Arg(0)
    ->Arg(200000)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

}  // namespace

int main(int argc, char **argv) {
  if (!EnterPrivateNetwork()) {
    std::fprintf(stderr, "pelvane_bench: cannot make a private network namespace\n");
    return 1;
  }
  LayGround();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  if (std::getenv("PELVANE_BENCH_KEEP")) {
    std::printf("program folder kept: %s\n", gFolder.c_str());
  } else {
    fs::remove_all(gFolder, ec);
    fs::remove_all(gFolder.substr(0, gFolder.size() - 1) + "-old200000", ec);
  }
  return 0;
}
