#include "tasklib/activityimages.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/jpeg.h"
#include "support.h"

namespace {

using vqx::tRGB;

const tRGB kWhite{255, 255, 255}, kGreen{0, 128, 0}, kBlue{0, 0, 255}, kYellow{255, 255, 0},
    kOrange{255, 165, 0}, kTeal{0, 128, 128}, kRed{255, 0, 0};

// Rows 0..Height-1 of column x that carry colour c; -1 when the column is not c from some row
// down to the bottom and white above it.
int BarHeight(const platform::tPixels &p, int x, tRGB c) {
  int h = 0;
  while (h < p.Height && vqx::PixelAt(p, x, p.Height - 1 - h) == c) ++h;
  for (int y = 0; y < p.Height - h; ++y)
    if (!(vqx::PixelAt(p, x, y) == kWhite)) return -1;
  return h;
}

bool ColumnIs(const platform::tPixels &p, int x, tRGB c) {
  for (int y = 0; y < p.Height; ++y)
    if (!(vqx::PixelAt(p, x, y) == c)) return false;
  return true;
}

// The chart bar of going count G under the running maximum M starts on the row just below the
// picture and leaves out its end point: trunc(G * 81 / M) - 1 rows show (none for a height of 0).
int ShownBar(int g, int m) { return std::max(g * 81 / m - 1, 0); }

TEST(ActivityPictures, DayFileLinesGiveStripColoursAndChartBars) {
  const std::string sDay =
      "000,00:05,NIL,00:04:59,G=0\r\n"          // M stays 1, bar of height 0
      "001,00:10,COM,00:06:00,G=0\r\n"
      "002,00:15,UDP,00:11:00\r\n"             // no G: keeps the G before
      "003,00:20,UDP+TCP,00:16:00,G=0\r\n"
      "004,00:25,VQX,00:21:00,G=0\r\n"
      "005,00:30,COM,NIL,00:26:00,G=0\r\n"     // the first marker in the fixed order wins
      "006,00:35,XYZ,00:31:00,G=0\r\n"         // no known source: white
      "144,12:05,TCP,12:03:00,G=3\r\n"         // orange at 144, bar at 88 scaled by M = 4
      "200,16:45,TCP,16:41:00,G=9\r\n"         // M = 10 from here on
      "201,16:50,TCP,16:46:00\r\n";            // keeps G = 9
  const auto pics = vqx::DrawActivityPictures(sDay);
  ASSERT_EQ(pics.Strip.Width, 288);
  ASSERT_EQ(pics.Strip.Height, 10);
  ASSERT_EQ(pics.Chart.Width, 177);
  ASSERT_EQ(pics.Chart.Height, 81);
  struct {
    int x;
    tRGB c;
  } strip[] = {{0, kRed},   {1, kGreen},  {2, kBlue},   {3, kYellow}, {4, kTeal},   {5, kGreen},
               {6, kWhite}, {7, kWhite},  {143, kWhite}, {144, kOrange}, {145, kWhite}, {200, kOrange},
               {201, kOrange}, {287, kWhite}};
  for (const auto &s : strip) EXPECT_TRUE(ColumnIs(pics.Strip, s.x, s.c)) << "strip column " << s.x;

  struct {
    int x, h;
  } chart[] = {{0, 0}, {1, 0}, {3, 0}, {87, 0}, {88, ShownBar(3, 4)}, {89, 0}, {122, ShownBar(9, 10)},
                {123, ShownBar(9, 10)}, {176, 0}};
  // Slot 144 is chart column 88, slots 200 and 201 are columns 122 and 123.
  for (const auto &c : chart) EXPECT_EQ(BarHeight(pics.Chart, c.x, kTeal), c.h) << "chart column " << c.x;
  EXPECT_EQ(ShownBar(3, 4), 59);
}

TEST(ActivityPictures, ValuesFromTheFileNeverDrawOutsideThePictures) {
  const std::string sDay =
      "999,00:05,COM,00:00:01,G=5\r\n"
      "-12,00:05,COM,00:00:01,G=-40\r\n"
      "\r\n"                                      // an empty line is slot 0 in white
      "abc,00:05,TCP,00:00:01,G=2147483647\r\n"  // slot 0
      "287,23:59,UDP,23:58:00,G=99999999999999\r\n"
      "12";
  const auto pics = vqx::DrawActivityPictures(sDay);
  EXPECT_TRUE(ColumnIs(pics.Strip, 0, kOrange));  // "abc" is slot 0
  EXPECT_TRUE(ColumnIs(pics.Strip, 287, kBlue));
  EXPECT_EQ(BarHeight(pics.Chart, 176, kTeal), 0);  // G not a number: 0
  EXPECT_EQ(BarHeight(pics.Chart, 0, kTeal), 79);  // trunc(81 * G / (G + 1)) = 80 for the largest G
  for (int x = 1; x < 287; ++x) EXPECT_TRUE(ColumnIs(pics.Strip, x, kWhite)) << x;
}

class ActivityFiles : public ::testing::Test {
protected:
  void SetUp() override {
    clock_ = std::make_shared<platform::FakeClock>(EncodeDateTime(2024, 3, 5, 12, 10, 0));
    previous_ = platform::SetClock(clock_);
  }
  void TearDown() override { platform::SetClock(previous_); }
  std::string Folder() const { return testsupport::ProgramFolder(); }
  std::shared_ptr<platform::FakeClock> clock_;
  std::shared_ptr<platform::IClock> previous_;
};

TEST_F(ActivityFiles, NoDayFileForTodayWritesNothingAndKeepsOlderPictures) {
  testsupport::WriteFile(Folder() + "VQXSRVC-DATASOURCE-20240304.TXT", "144,12:05,TCP,12:03:00,G=3\r\n");
  testsupport::WriteFile(Folder() + "VQXSRVC-GOING.JPG", "old");
  EXPECT_EQ(vqx::SaveDataSourceAsJPG(), -4);
  EXPECT_EQ(testsupport::ReadFile(Folder() + "VQXSRVC-GOING.JPG"), "old");
  EXPECT_FALSE(platform::PathExists("VQXSRVC-DATASOURCE-20240305.JPG"));
}

// Colours that survive JPEG compression: compare within a tolerance at the middle of wide runs.
bool Near(tRGB a, tRGB b) {
  return std::abs(a.R - b.R) <= 40 && std::abs(a.G - b.G) <= 40 && std::abs(a.B - b.B) <= 40;
}

TEST_F(ActivityFiles, TodaysPicturesAreJpegsOfTheDrawnRasters) {
  std::string sDay;
  auto add = [&sDay](int iFrom, int iTo, const char *sSource, int g) {
    for (int s = iFrom; s < iTo; ++s)
      sDay += (s < 10 ? "00" : s < 100 ? "0" : "") + std::to_string(s) + ",00:00," + sSource +
              ",00:00:00,G=" + std::to_string(g) + "\r\n";
  };
  add(0, 16, "COM", 0);
  add(16, 32, "NIL", 0);
  add(96, 112, "TCP", 3);   // chart columns 59..68, bars of trunc(3*81/4) rows
  add(200, 240, "UDP", 1);  // M stays 4: bars of trunc(81/4)
  testsupport::WriteFile(Folder() + "vqxsrvc-datasource-20240305.txt", sDay);
  testsupport::WriteFile(Folder() + "VQXSRVC-GOING.JPG", "old");
  ASSERT_EQ(vqx::SaveDataSourceAsJPG(), 0);

  const auto strip = platform::DecodeJpeg(testsupport::ReadFile(Folder() + "VQXSRVC-DATASOURCE-20240305.JPG"));
  const auto chart = platform::DecodeJpeg(testsupport::ReadFile(Folder() + "VQXSRVC-GOING.JPG"));
  ASSERT_EQ(strip.Width, 288);
  ASSERT_EQ(strip.Height, 10);
  ASSERT_EQ(chart.Width, 177);
  ASSERT_EQ(chart.Height, 81);
  struct {
    int x;
    tRGB c;
  } cols[] = {{8, kGreen}, {24, kRed}, {64, kWhite}, {104, kOrange}, {220, kBlue}, {270, kWhite}};
  for (const auto &c : cols)
    for (int y = 2; y < 8; ++y) EXPECT_TRUE(Near(vqx::PixelAt(strip, c.x, y), c.c)) << c.x << "," << y;
  // Chart: teal bars well inside their columns, white above them and where nothing was going.
  EXPECT_TRUE(Near(vqx::PixelAt(chart, 63, 70), kTeal));
  EXPECT_TRUE(Near(vqx::PixelAt(chart, 63, 81 - 60 + 4), kTeal));
  EXPECT_TRUE(Near(vqx::PixelAt(chart, 63, 10), kWhite));
  EXPECT_TRUE(Near(vqx::PixelAt(chart, 135, 75), kTeal));
  EXPECT_TRUE(Near(vqx::PixelAt(chart, 135, 50), kWhite));
  EXPECT_TRUE(Near(vqx::PixelAt(chart, 5, 78), kWhite));
}

}  // namespace
