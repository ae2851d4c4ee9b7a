// Reading and checking the dialog's inputs into current_insert and patch_description.
#pragma once

#include "platform/platform.h"

// 0 when the inputs are accepted, 1 when refused (the refusal is shown over owner).
int capture_inputs(HWND owner);
bool is_hex_text(const char* text);
bool is_decimal_text(const char* text);
