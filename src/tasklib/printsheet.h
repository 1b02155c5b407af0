// The printed task sheet: the strip across the top of the page (rows 0 to 7) and the form body
// (rows 8 to 60) drawn on the printer's canvas, with the rectangle and tick-box helpers they use.
// The caller opens the print job and picks the canvas font; these routines set only size and style.
#pragma once
#include "platform/printer.h"
#include "tasklib/records.h"

namespace vqx {

// Outline of the rectangle X..X+Width by Y+25..Y+25+Height. Never raises.
void PrintRec(int X, int Y, int Width, int Height, platform::TPrinter &Printer);
// A tick box of side 2b (b = width x 0.0051) at (X, Y+b), crossed when Ticked; leaves the canvas
// font regular. Never raises.
void PrintBox(int X, int Y, bool Ticked, platform::TPrinter &Printer);
// Rows 0 to 7: heading, vehicles, address, description, re-attends, council, status labels.
// Never raises; what was drawn before a fault stays.
void PrintTaskStrip(const tTaskRec &Task, platform::TPrinter &Printer);
// Rows 8 to 60: the form body. A fault is reported (exception report) and the routine returns.
void PrintTaskSheet(const tTaskRec &Task, platform::TPrinter &Printer);

}  // namespace vqx
