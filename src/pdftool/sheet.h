// The PDF task sheet: one task drawn as a one-page A4 PDF file with the project's PDF writer and
// saved in the program folder under the task's file name, with the task's QR code and the
// maker's logo when their pictures are there.
#pragma once
#include <cstdint>
#include <string>

#include "common/xov32.h"
#include "pdf/pdfdocument.h"
#include "tasklib/records.h"

namespace vqx {

// Texts of the sheet that other parts and tests point at.
inline constexpr const char *kSheetTitle = "ORQ Task Sheet";
inline constexpr const char *kSheetCreator = "Zellico";
inline constexpr const char *kLogoFile = "Zellico.jpg";
inline constexpr const char *kServiceProgramFile = "orqsrvc.exe";
inline constexpr const char *kQRImageName = "QRFile";
inline constexpr const char *kLogoImageName = "Logo0";
inline constexpr const char *kTaskStatusPath = "/orq/m-rfastatus.html?ID=";

// How long the sheet waits for an older sheet to go and for a QR picture being fetched.
struct tSheetWaits {
  int32_t OldFileMs = 3000;
  int32_t QRFileMs = 10000;
  int32_t PollMs = 100;
};
tSheetWaits SheetWaits();
void SetSheetWaits(const tSheetWaits &Waits);

// The QR picture's file name of a task: its file name with "JPG" and no zone, "QR-" for "TASK-".
std::string QRFileName(const tTaskRec &Task);

// Draws Task into pdfDocument (new, without pages) and saves it as sFolder (empty: the program
// folder) + the task's PDF file name. An existing file of that name is replaced only when
// bOverwrite is set. Result: AsInt 0 and AsStr the file name when saved; -40 no task id; -33 (or
// the page's negative id) no file name; -31 an old file that stays; -99 any failure while
// drawing or saving (with an exception report). AsStr is empty unless the sheet was saved.
tRC Pelvane(const tTaskRec &Task, const std::string &sPageText, TPdfDocument &pdfDocument,
            bool bOverwrite, const std::string &sFolder);

}  // namespace vqx
