// Test ground of the PDF task sheet tests: a fixed clock and host, the members of the home unit,
// a seeded QR picture and logo, a task built field by field, and readers that look at a saved
// sheet with outside PDF tools (qpdf, poppler).
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/clock.h"
#include "tasklib/records.h"

namespace sheettest {

// Runs a shell command line; its standard output, and its exit code in *pExit.
std::string RunCommand(const std::string &sCommand, int *pExit = nullptr);

// A JPEG picture of w x h pixels in a blocky pattern.
std::string Picture(int w, int h);

// A task of the home unit at 03/10/2024 14:05 with every field the sheet prints set.
tTaskRec FullTask(bool bSettled);

// One text the content stream draws: its start, the text and the fill colour in force.
struct tDrawn {
  double X = 0, Y = 0;
  std::string Text;
  std::string Fill;
};
// The texts drawn on the page of a saved sheet, in order (from the uncompressed content).
std::vector<tDrawn> DrawnTexts(const std::string &sPdf);
// The page's uncompressed content operators.
std::string PageContent(const std::string &sPdf);
// The first drawn text that begins with sPrefix; an empty record when none does.
tDrawn Find(const std::vector<tDrawn> &Texts, const std::string &sPrefix);
// Every drawn text at y (within 0.01).
std::vector<std::string> AtY(const std::vector<tDrawn> &Texts, double y);

class SheetGround : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;
  // Draws and saves Task's sheet into the program folder; the result record.
  tRC Draw(const tTaskRec &Task, bool bOverwrite = true);
  std::string Path(const std::string &sName) const;

  std::shared_ptr<platform::FakeClock> clock_;
};

}  // namespace sheettest
