// A silent stand-in for the window system, for benchmarks: message boxes are answered
// OK or Yes at once and list-box lines are dropped, so only the core's own work is timed.
#pragma once

#include <string>

#include "ui/platform.h"

// The window the core is handed as its dialog.
HWND quiet_window();

// The text and style of the last message box, so a benchmark can tell that its job
// ended as it should rather than time a failure.
const std::string& quiet_last_message();
UINT quiet_last_style();
void quiet_forget_messages();
