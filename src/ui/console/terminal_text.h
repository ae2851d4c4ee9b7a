// Text from projects and patches as it may reach a terminal: control characters shown
// as \xHH escapes, so that nothing in a hostile file moves the cursor, sets a title or
// fakes a line of output.
#pragma once

#include <string>

// One line: every C0 control, DEL and (outside Windows) C1 control escaped, tab and
// newline included.
std::string terminal_line(const std::string& text);

// A block of lines (file_id.diz): as terminal_line, but newlines and tabs are kept and
// the carriage return of a DOS line end is dropped.
std::string terminal_block(const std::string& text);

// A name that must read back as stored (a path in an image): as terminal_line, with
// each backslash doubled, so that a name holding the text \x1b is never taken for one
// holding an escaped control.
std::string terminal_name(const std::string& text);
