/*
 * Provides the PDF tests with shared tools. Objects can be rendered in their inline form. External
 * programs run under a 60-second limit with their stdout and stderr captured together. Documents
 * or raw bytes are saved into the program folder and then checked with qpdf --check through that
 * same runner. zlib is wrapped in both directions, the test clock can be pinned, raw stream bodies
 * can be cut from a file's text, and font faces with fixed metrics can be built for a fake font
 * service.
 */
#include "pdftestutil.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <memory>

#include "common/compat.h"
#include "platform/clock.h"
#include "support.h"

extern char **environ;

namespace pdftest {

// WriteTo gives the form used inside another object, so an indirect object shows as its reference.
std::string Inline(TPdfObject &o) {
  return Written([&](TPdfWrite &w) { o.WriteTo(w); });
}

// A failed pipe or spawn returns a default tRun. The child's stdout and stderr share one pipe. The
// parent closes the write end so that read sees end of file once the child exits.
tRun Run(const std::vector<std::string> &Args) {
  tRun r;
  int fds[2];
  if (pipe(fds) != 0) return r;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  std::vector<char *> argv;
  for (const auto &a : Args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return r;
  }
  // Reading stops at end of file, on a read error, or when the time runs out, in which case the
  // child gets SIGKILL. A poll that times out or fails loops to recompute the time left.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  char buf[4096];
  for (;;) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    deadline - std::chrono::steady_clock::now()).count());
    if (left <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, left) <= 0) continue;
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    r.Output.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal, including the timeout kill, reports -1.
  r.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// EXPECT rather than ASSERT, so a failed save still runs the check and returns the path.
std::string SaveToTestFile(TPdfDocument &Doc, const std::string &sName) {
  std::string sPath = testsupport::ProgramFolder() + sName;
  EXPECT_TRUE(Doc.SaveToFile(sPath));
  ExpectQpdfCheck(sPath);
  return sPath;
}

std::string CheckedBytes(const std::string &sName, const std::string &sPdf) {
  std::string sPath = testsupport::ProgramFolder() + sName;
  testsupport::WriteFile(sPath, sPdf);
  ExpectQpdfCheck(sPath);
  return sPath;
}

void ExpectQpdfCheck(const std::string &sPath) {
  tRun r = Run({"qpdf", "--check", sPath});
  EXPECT_EQ(r.ExitCode, 0) << r.Output;
}

// Output comes out in 64 KiB chunks until inflate stops returning Z_OK. Anything short of
// Z_STREAM_END, such as truncated input, gives an empty string rather than partial data.
std::string Inflate(const std::string &sData) {
  std::string out(1 << 16, '\0');
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return {};
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(sData.data()));
  z.avail_in = static_cast<uInt>(sData.size());
  std::string result;
  int rc;
  do {
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    rc = inflate(&z, Z_NO_FLUSH);
    result.append(out.data(), out.size() - z.avail_out);
  } while (rc == Z_OK);
  inflateEnd(&z);
  return rc == Z_STREAM_END ? result : std::string();
}

// compressBound sizes the buffer for the worst case at level 7, and the result is then trimmed to
// the real length. Any error returns an empty string.
std::string Deflate7(const std::string &sData) {
  uLongf n = compressBound(static_cast<uLong>(sData.size()));
  std::string out(n, '\0');
  if (compress2(reinterpret_cast<Bytef *>(out.data()), &n,
                reinterpret_cast<const Bytef *>(sData.data()), static_cast<uLong>(sData.size()), 7) != Z_OK)
    return {};
  out.resize(n);
  return out;
}

void FixClock(int y, int m, int d, int h, int n, int s) {
  // Pins the shared test clock to the given moment, with milliseconds at zero.
  testsupport::Env().Clock().Set(EncodeDateTime(y, m, d, h, n, s, 0), 0);
}

// Takes everything between "\nstream\n" (8 bytes) and the next "endstream" without reading
// /Length, so a body keeps any end-of-line before endstream. Scanning stops at a stream that has
// no endstream.
std::vector<std::string> RawStreams(const std::string &sFile) {
  std::vector<std::string> r;
  size_t p = 0;
  while ((p = sFile.find("\nstream\n", p)) != std::string::npos) {
    size_t b = p + 8;
    size_t e = sFile.find("endstream", b);
    if (e == std::string::npos) break;
    r.push_back(sFile.substr(b, e - b));
    p = e;
  }
  return r;
}

}  // namespace pdftest

#include "fakefonts.h"

using namespace vqx;

namespace pdftest {

// Every face gets the same ascent, descent and bounding box; only MissingWidth, fixed pitch and
// the PostScript name vary.
platform::FakeFontService::tFace FakeFace(int iWidth, bool bFixed, const std::string &sPostScript) {
  platform::FakeFontService::tFace f;
  f.Metrics.Ascent = 700;
  f.Metrics.Descent = -200;
  f.Metrics.BBoxLeft = -100;
  f.Metrics.BBoxBottom = -250;
  f.Metrics.BBoxRight = 1000;
  f.Metrics.BBoxTop = 900;
  f.Metrics.FixedPitch = bFixed;
  f.MissingWidth = iWidth;
  f.PostScriptName = sPostScript;
  return f;
}

// Only Arial gets per-character widths: A, B, space and 0xA0. The other two families carry only
// FakeFace's defaults.
std::shared_ptr<platform::FakeFontService> OfficeFonts() {
  auto s = std::make_shared<platform::FakeFontService>();
  auto arial = FakeFace(500);
  arial.Widths = {{'A', 667}, {'B', 667}, {' ', 278}, {0xA0, 278}};
  s->AddFamily("Arial", arial);
  s->AddFamily("Courier New", FakeFace(600, true));
  s->AddFamily("Times New Roman", FakeFace(500));
  return s;
}

}  // namespace pdftest
