// A silent stand-in for the window system, for the fuzz targets and the benchmarks:
// control texts, list-box lines and radio states kept in memory, every message box
// recorded and answered by one fixed rule, choosers answered with a preset path. Nothing
// is printed, nothing fails.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

namespace quiet {

struct message_box {
    std::string text;
    std::string caption;
    UINT style;
};

// The handle every call is given as the dialog.
HWND dialog();

// Empties every control, the record of message boxes and the chooser's answer.
void reset();

// The rule: a Yes/No or Yes/No/Cancel box is answered with this (IDYES at reset), any
// other box with IDOK.
void answer_questions_with(int answer);
// What the next choosers return; "" cancels.
void choose(const std::string& path);

const std::vector<message_box>& shown();
void forget_shown();
// The text of the last message box, or "" when none was shown.
std::string last_text();

std::string text(int id);
void set_text(int id, const std::string& text);
const std::vector<std::string>& lines();
// Off, list-box lines are dropped as they come, so that drawing costs nothing.
void keep_lines(bool keep);
int check_state(int id);

} // namespace quiet
