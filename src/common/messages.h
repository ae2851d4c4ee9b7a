// Message boxes in the system's voice. Every text the user is shown goes through here,
// owned by the dialog, with caption "sectorsmith" unless the caller names another.
#pragma once

#include <string>

#include "platform/platform.h"

int show_message(
    HWND owner, const std::string& text, UINT style, const char* caption = "sectorsmith");

// Fills the one %s of format with path. The path is an argument, never a format.
std::string with_path(const char* format, const char* path);
