// The main dialog, template 101, and the program that runs it.
#pragma once

#include "platform/platform.h"

INT_PTR CALLBACK main_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);

// What the entry point does: empty the list, run the dialog, return 0. A project, when
// named (not null), is loaded into the list as the dialog opens.
int run_sectorsmith(const char* project = nullptr);
