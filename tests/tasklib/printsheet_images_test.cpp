// The sheet's pictures on the recording printer: the map from a small HTTP server of the test on
// 127.0.0.1, the QR and chart files from the program folder, good, missing and broken.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>

#include "common/outside.h"
#include "platform/datagram.h"
#include "printsheet_helpers.h"
#include "support.h"
#include "tasklib/sheetimages.h"

using namespace vqx::platform;
using sheettest::Answer;
using sheettest::Jpeg;
using sheettest::TMapServer;

namespace {

// Truncates toward zero, the way the expected coordinates below are built; in T(80 * 4.5 + h * 41)
// the sum is taken as a double and cut once, after the addition.
int T(double v) { return static_cast<int>(v); }

// Names of the files in the program folder that begin with "E!"; rfind with position 0 only
// matches at the start, so this is a prefix test, and the tests count these to tell whether a
// failure wrote a report.
std::vector<std::string> Reports() {
  std::vector<std::string> out;
  for (const auto &e : std::filesystem::directory_iterator(testsupport::ProgramFolder()))
    if (e.path().filename().string().rfind("E!", 0) == 0) out.push_back(e.path().filename().string());
  return out;
}

class SheetImages : public ::testing::Test {
protected:
  void SetUp() override {
    gGlobalSettings.SelfName = "VQXService";
    // The case named "body over the cap" sends 2u << 20 bytes, twice the 1u << 20 passed here as
    // the last limit.
    vqx::SetMapFetchLimits({300, 800, 1u << 20});
    // A key the tests can search for: it must appear in the request line and must never appear in
    // a report.
    setenv(vqx::kMapKeyVariable, "TestKey123", 1);
  }
  // Both variables are cleared so that one test's server address or key cannot reach the next
  // test's fetches.
  void TearDown() override {
    unsetenv(vqx::kMapUrlVariable);
    unsetenv(vqx::kMapKeyVariable);
  }
  // The printer is selected and its document begun before fn runs; fn's return code comes back
  // through rc because the result of Draw is the recorded operations.
  std::vector<tCanvasOp> Draw(const std::function<int32_t(TPrinter &)> &fn, int32_t &rc,
                              int W = kA4Width, int H = kA4Height) {
    TRecordingPrinter p(W, H);
    p.SelectDefault();
    p.BeginDoc();
    rc = fn(p);
    return p.Recorder().Ops;
  }
};

// Worked cases: commas and -._~ pass through, a space becomes %20, & = # ? become %26 %3D %23 %3F,
// a literal % becomes %25 so "%20" in an address is sent as %2520, and the byte 0xE9 becomes %E9;
// an empty From leaves nothing between the first marker's %7C and the second marker.
TEST_F(SheetImages, RequestPathKeepsCommasAndEncodesTheRest) {
  const std::string head =
      "/maps/api/staticmap?format=jpg&autoscale=2&zoom=11&size=800x400&maptype=roadmap&visual_refresh=true"
      "&markers=size:mid%7Ccolor:0x00ff00%7Clabel:1%7C";
  const std::string second = "&markers=size:mid%7Ccolor:0xff0000%7Clabel:2%7C";
  struct {
    std::string From, To, FromSent, ToSent;
  } cases[] = {
      {"12 SOME ST,SUBURB,south australia", "1 A RD,B,south australia", "12%20SOME%20ST,SUBURB,south%20australia",
       "1%20A%20RD,B,south%20australia"},
      {"A&key=x#y?z%20", "caf\xE9|<>", "A%26key%3Dx%23y%3Fz%2520", "caf%E9%7C%3C%3E"},
      {"", "-._~", "", "-._~"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(vqx::MapRequestPath(c.From, c.To, "K1"), head + c.FromSent + second + c.ToSent + "&key=K1");
}

// The picture is drawn at 4.5 times its pixel size whatever the page: 160 x 80 pixels become a 720
// x 360 rectangle with its left edge at 600 and its top at row 41 of the page's 62 rows.
TEST_F(SheetImages, MapIsFetchedAndStretchedAtFourAndAHalf) {
  const std::string body = Jpeg(160, 80);
  TMapServer server([&](const std::string &) { return Answer("200 OK", body); });
  setenv(vqx::kMapUrlVariable, server.Url().c_str(), 1);
  struct {
    int W, H;
  } pages[] = {{kA4Width, kA4Height}, {5100, 6600}};
  for (const auto &pg : pages) {
    int32_t rc = 99;
    const auto ops = Draw([](TPrinter &p) { return vqx::PrintGoogleMap("1 HOME RD,TOWN,south australia", "12 MAIN ST,B & C", p); },
                          rc, pg.W, pg.H);
    EXPECT_EQ(rc, 0);
    ASSERT_EQ(ops.size(), 1u);
    const int h = pg.H / 62;
    EXPECT_EQ(ops[0].Kind, tCanvasOp::opPicture);
    EXPECT_EQ(ops[0].Rect, (TRect{600, h * 41, 600 + T(160 * 4.5), T(80 * 4.5 + h * 41)}));
    EXPECT_EQ(ops[0].PictureWidth, 160);
  }
  // One request per draw: the second page fetches the map again rather than reusing the first
  // answer.
  const auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].substr(0, reqs[0].find("\r\n")),
            "GET " + vqx::MapRequestPath("1 HOME RD,TOWN,south australia", "12 MAIN ST,B & C", "TestKey123") +
                " HTTP/1.1");
  EXPECT_NE(reqs[0].find("\r\nUser-Agent: Mozilla/3.0\r\n"), std::string::npos);
  // The address's "&" cannot start a parameter of its own.
  const std::string line = reqs[0].substr(0, reqs[0].find(" HTTP/1.1"));
  std::vector<std::string> names;
  for (size_t at = line.find('?'); at != std::string::npos; at = line.find('&', at + 1))
    names.push_back(line.substr(at + 1, line.find('=', at) - at - 1));
  EXPECT_EQ(names, (std::vector<std::string>{"format", "autoscale", "zoom", "size", "maptype", "visual_refresh",
                                             "markers", "markers", "key"}));
}

// A canvas whose pictures fail with a text that names the request.
class TPictureFailing : public TRecordingPrinter {
public:
  // Returning canvas_ routes every drawing call of this printer to the throwing canvas below.
  TCanvas &Canvas() override { return canvas_; }
  struct : TRecordingCanvas {
    // Every picture fails with a message holding a request path with the key in it, so the report
    // can be checked for hiding the key.
    void StretchDraw(const TRect &, const TJpegImage &) override {
      throw std::runtime_error("device refused /maps/api/staticmap?zoom=11&key=TestKey123&x=1");
    }
  } canvas_;
};

// A failure after the fetch succeeded gives -3, unlike the fetch failures' -2, and writes one
// report; in it the key's value is replaced by "(hidden)" while the parameter after it is kept.
TEST_F(SheetImages, OtherMapFailuresAreReportedWithoutTheKey) {
  const std::string body = Jpeg(16, 8);
  TMapServer server([&](const std::string &) { return Answer("200 OK", body); });
  setenv(vqx::kMapUrlVariable, server.Url().c_str(), 1);
  TPictureFailing printer;
  printer.SelectDefault();
  printer.BeginDoc();
  EXPECT_EQ(vqx::PrintGoogleMap("A", "B", printer), -3);
  const auto reports = Reports();
  ASSERT_EQ(reports.size(), 1u);
  const std::string text = testsupport::ReadFile(testsupport::ProgramFolder() + reports[0]);
  EXPECT_NE(text.find("<Function>ORQLib.PrintGoogleMap:400</Function>"), std::string::npos) << text;
  EXPECT_NE(text.find("key=(hidden)&x=1"), std::string::npos) << text;
  EXPECT_EQ(text.find("TestKey123"), std::string::npos) << text;
}

// Each answer that is not a 200 with a readable JPEG under the cap gives -2 and draws nothing; a
// 500 carrying a good picture fails too, so the status decides and not the body, and "never
// answers" holds the connection open while the 2000 ms bound shows the fetch gives up on it.
TEST_F(SheetImages, MapFailuresGiveMinusTwoQuicklyAndDrawNothing) {
  const std::string good = Jpeg(40, 20);
  struct {
    const char *Name;
    std::string Reply;
  } cases[] = {
      {"not found", Answer("404 Not Found", "nothing here", "text/plain")},
      {"html page", Answer("200 OK", "<html><body>quota</body></html>", "text/html")},
      {"redirect", Answer("302 Found", "", "text/plain", "Location: /elsewhere\r\n")},
      {"server error with a picture", Answer("500 Internal Server Error", good)},
      {"truncated picture", Answer("200 OK", good.substr(0, good.size() / 2))},
      {"corrupt picture", Answer("200 OK", good.substr(0, 200) + std::string(300, 'x') + good.substr(500))},
      {"body over the cap", Answer("200 OK", std::string(2u << 20, 'x'))},
      {"never answers", ""},
  };
  for (const auto &c : cases) {
    TMapServer server([&](const std::string &) { return c.Reply; });
    setenv(vqx::kMapUrlVariable, server.Url().c_str(), 1);
    int32_t rc = 99;
    const auto start = std::chrono::steady_clock::now();
    const auto ops = Draw([](TPrinter &p) { return vqx::PrintGoogleMap("A", "B", p); }, rc);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_EQ(rc, -2) << c.Name;
    EXPECT_TRUE(ops.empty()) << c.Name;
    EXPECT_LT(ms.count(), 2000) << c.Name;
    EXPECT_EQ(server.Requests().size(), 1u) << c.Name;  // one request, no redirect followed
  }
  // A closed port and a missing service address fail the same way.
  const int port = testsupport::FreePort(true);
  setenv(vqx::kMapUrlVariable, ("http://127.0.0.1:" + std::to_string(port)).c_str(), 1);
  int32_t rc = 99;
  EXPECT_TRUE(Draw([](TPrinter &p) { return vqx::PrintGoogleMap("A", "B", p); }, rc).empty());
  EXPECT_EQ(rc, -2);
  // With no service address set at all the map is skipped with -2 as well.
  unsetenv(vqx::kMapUrlVariable);
  EXPECT_TRUE(Draw([](TPrinter &p) { return vqx::PrintGoogleMap("A", "B", p); }, rc).empty());
  EXPECT_EQ(rc, -2);
  // None of these fetch failures writes a report, unlike the drawing failure in the test above.
  EXPECT_TRUE(Reports().empty());
}

// A map service that takes the connection and never answers holds up one sheet: it is down, the
// later sheets, even minutes later (of the Env's clock), go without the map and without asking
// it; its check asks it once due, and once the check gets the map the sheets have it again.
TEST_F(SheetImages, AMapServiceThatTimedOutIsDownUntilItsCheckGetsAnAnswer) {
  // Counts the requests the server has received; the server thread bumps it while the test thread
  // reads it.
  std::atomic<int> iAsked{0};
  // Flipped later so the same server turns from silent to answering without a restart.
  std::atomic<bool> bAnswers{false};
  const std::string jpeg = Jpeg(20, 10);
  TMapServer server([&](const std::string &) {
    ++iAsked;
    return bAnswers ? Answer("200 OK", jpeg) : std::string();  // empty: never answers
  });
  setenv(vqx::kMapUrlVariable, server.Url().c_str(), 1);
  // rc is reset to 99 before each draw so a value left from an earlier draw cannot satisfy the
  // checks.
  const auto draw = [this](int32_t &rc) {
    rc = 99;
    return Draw([](TPrinter &p) { return vqx::PrintGoogleMap("A", "B", p); }, rc);
  };
  int32_t rc = 99;
  // The first draw asks the silent server once and gives up with -2.
  EXPECT_TRUE(draw(rc).empty());
  EXPECT_EQ(rc, -2);
  EXPECT_EQ(iAsked, 1);
  // The five draws below must finish within 100 ms of real time, so none waits on the network; the
  // clock advanced inside the loop is the Env's, so several check intervals pass on it without any
  // draw asking again.
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(draw(rc).empty());
    EXPECT_EQ(rc, -2);
    testsupport::Env().Clock().AdvanceMs(vqx::platform::HostCheckIntervalMs());
  }
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(100));
  EXPECT_EQ(iAsked, 1);
  vqx::CheckDownOutsideHosts();  // asked, no answer in time: still down
  // The check itself asks the service (the second request), and its unanswered request keeps the
  // host down, so the next draw does not ask.
  EXPECT_EQ(iAsked, 2);
  EXPECT_TRUE(draw(rc).empty());
  EXPECT_EQ(iAsked, 2);
  // Now the server answers; the clock moves one more interval so the check is due again.
  bAnswers = true;
  testsupport::Env().Clock().AdvanceMs(vqx::platform::HostCheckIntervalMs());
  vqx::CheckDownOutsideHosts();
  // The check got the map, so the host is up again and the next draw makes its own request (the
  // fourth) and draws.
  EXPECT_EQ(iAsked, 3);
  EXPECT_FALSE(draw(rc).empty());
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(iAsked, 4);
  EXPECT_TRUE(Reports().empty());
}

// Each picture is stretched to a 420-unit square whatever its pixels (33 x 33 and 50 x 40 alike),
// its top at row 54 of 62; its label is drawn first, at row 58, the QR at x 100 and the chart 400
// units left of T(W * 0.85).
TEST_F(SheetImages, QrAndChartFromTheProgramFolder) {
  const std::string dir = testsupport::ProgramFolder();
  testsupport::WriteFile(dir + "QR-20241003-S0072.jpg", Jpeg(33, 33));
  // The service stores the chart under another spelling than the sheet asks for.
  testsupport::WriteFile(dir + "ChartGoogleTrack-QHB.JPG", Jpeg(50, 40));
  struct {
    int W, H;
  } pages[] = {{kA4Width, kA4Height}, {5100, 6600}};
  for (const auto &pg : pages) {
    const int h = pg.H / 62, x = T(pg.W * 0.85);
    int32_t rc = 99;
    auto ops = Draw([](TPrinter &p) { return vqx::PrintTaskQRCode("QR-20241003-S0072.jpg", p); }, rc, pg.W, pg.H);
    EXPECT_EQ(rc, 0);
    ASSERT_EQ(ops.size(), 2u);
    EXPECT_EQ(ops[0].Text, "Task Details");
    EXPECT_EQ(std::make_pair(ops[0].X, ops[0].Y), std::make_pair(100, h * 58));
    EXPECT_EQ(ops[1].Rect, (TRect{100, h * 54, 520, h * 54 + 420}));
    EXPECT_EQ(ops[1].PictureWidth, 33);

    ops = Draw([](TPrinter &p) { return vqx::PrintChartGoogleTrack_QHB_QRCode(p); }, rc, pg.W, pg.H);
    EXPECT_EQ(rc, 0);
    ASSERT_EQ(ops.size(), 2u);
    EXPECT_EQ(ops[0].Text, "Google Track");
    EXPECT_EQ(std::make_pair(ops[0].X, ops[0].Y), std::make_pair(x - 400, h * 58));
    EXPECT_EQ(ops[1].Rect, (TRect{x - 400, h * 54, x + 20, h * 54 + 420}));
    EXPECT_EQ(ops[1].PictureWidth, 50);
  }
  // An A4 page: rows of 113 units.
  int32_t rc = 99;
  const auto ops = Draw([](TPrinter &p) { return vqx::PrintTaskQRCode("QR-20241003-S0072.jpg", p); }, rc);
  // 113 x 54 = 6102 and 6102 + 420 = 6522; the label's 6554 is 113 x 58.
  EXPECT_EQ(ops[1].Rect, (TRect{100, 6102, 520, 6522}));
  EXPECT_EQ(ops[0].Y, 6554);
}

// A missing file gives -1 without a report for either picture; a file that cannot be decoded gives
// -3, with a report for the QR only.
TEST_F(SheetImages, MissingAndBrokenPictureFiles) {
  const std::string dir = testsupport::ProgramFolder();
  int32_t rc = 99;
  EXPECT_TRUE(Draw([](TPrinter &p) { return vqx::PrintTaskQRCode("QR-missing.jpg", p); }, rc).empty());
  EXPECT_EQ(rc, -1);
  EXPECT_TRUE(Draw([](TPrinter &p) { return vqx::PrintChartGoogleTrack_QHB_QRCode(p); }, rc).empty());
  EXPECT_EQ(rc, -1);
  EXPECT_TRUE(Reports().empty());

  const std::string good = Jpeg(30, 30);
  // The chart is cut 40 bytes short of its end.
  testsupport::WriteFile(dir + "ChartGoogleTrack-QHB.jpg", good.substr(0, good.size() - 40));
  EXPECT_TRUE(Draw([](TPrinter &p) { return vqx::PrintChartGoogleTrack_QHB_QRCode(p); }, rc).empty());
  EXPECT_EQ(rc, -3);
  EXPECT_TRUE(Reports().empty());  // the chart reports nothing

  testsupport::WriteFile(dir + "QR-broken.jpg", "not a picture at all");
  EXPECT_TRUE(Draw([](TPrinter &p) { return vqx::PrintTaskQRCode("QR-broken.jpg", p); }, rc).empty());
  EXPECT_EQ(rc, -3);
  EXPECT_EQ(Reports().size(), 1u);
}

}  // namespace
