// A scripted stand-in for the window system, for tests. It keeps the dialog's control
// texts, list-box lines and radio states; message boxes and choosers answer from a
// script, and any message box the script did not expect fails the test.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "ui/main_dialog.h"

namespace fake {

struct message_box {
    HWND owner;
    std::string text;
    std::string caption;
    UINT style;
};

struct chooser_call {
    bool save; // GetSaveFileNameA rather than GetOpenFileNameA
    OPENFILENAMEA record;
    std::string filter; // lpstrFilter up to its double terminator, pairs joined by '|'
};

// The handle the fake hands out as the main dialog.
HWND dialog();

// Forgets every control, script and record, and empties the module-level state and the
// insert list: a freshly opened dialog.
void reset();

// The next message box must show text with this style and caption; it is answered.
void expect_message(const std::string& text, UINT style, int answer = IDOK,
    const std::string& caption = "sectorsmith");
// The next chooser returns this path, or cancels for "". Like the real one, it moves
// the current directory to the folder of a returned path.
void choose(const std::string& path);
// Fails the test unless every scripted answer was used.
void expect_script_done();

const std::vector<message_box>& shown();
const std::vector<chooser_call>& choosers();

std::string text(int id);
void set_text(int id, const std::string& text);
std::vector<std::string>& lines();
int& selection(); // -1 when nothing is selected
int check_state(int id);
bool dialog_ended();

// Sends WM_COMMAND with id and code to main_dialog_proc, as a click would.
inline void click(int id, int code = 0)
{
    main_dialog_proc(dialog(), WM_COMMAND, static_cast<WPARAM>((code << 16) | (id & 0xffff)), 0);
}

} // namespace fake
