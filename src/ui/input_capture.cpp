// Reading the dialog's inputs into current_insert and patch_description, refusing an
// insert that names no file, no mode or no usable sector or offset.
#include "ui/input_capture.h"

#include <cstdint>
#include <cstring>

#include "common/control_ids.h"
#include "common/messages.h"
#include "common/state.h"

// Marks position text that failed its check; valid text never reads as this.
constexpr int32_t INVALID_POSITION = -1;
constexpr size_t POSITION_TEXT_SIZE = 256;

static bool is_decimal_digit(char c)
{
    return c >= '0' && c <= '9';
}

static int hex_digit_value(char c)
{
    if (is_decimal_digit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool is_hex_text(const char* text)
{
    if (*text == '\0')
        return false;
    for (const char* p = text; *p != '\0'; ++p)
        if (hex_digit_value(*p) < 0)
            return false;
    return true;
}

bool is_decimal_text(const char* text)
{
    if (*text == '\0')
        return false;
    for (const char* p = text; *p != '\0'; ++p)
        if (!is_decimal_digit(*p))
            return false;
    return true;
}

// Digits already checked; anything above INT32_MAX reads as INT32_MAX, whatever the
// width of long on this platform.
static int32_t read_clamped(const char* digits, int base)
{
    int64_t value = 0;
    for (const char* p = digits; *p != '\0'; ++p) {
        value = value * base + hex_digit_value(*p);
        if (value > INT32_MAX)
            return INT32_MAX;
    }
    return static_cast<int32_t>(value);
}

static int32_t position_value(const char* text)
{
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        return is_hex_text(text + 2) ? read_clamped(text + 2, 16) : INVALID_POSITION;
    return is_decimal_text(text) ? read_clamped(text, 10) : INVALID_POSITION;
}

static bool is_sector_mode(insert_mode mode)
{
    return mode == INSERT_ISO_SECTOR || mode == INSERT_BIN_SECTOR;
}

// Each step leaves what it read in the module-level buffers, even when a later step
// refuses: Create and Add see exactly what the last check saw.
int capture_inputs(HWND owner)
{
    std::memset(patch_path, 0, sizeof patch_path);
    std::memset(current_insert.path, 0, sizeof current_insert.path);
    GetDlgItemTextA(owner, IDC_INSERT_FILE, current_insert.path, PATH_SIZE);
    if (current_insert.path[0] == '\0') {
        show_message(owner, "Choose a file to insert!", MB_ICONERROR);
        return 1;
    }
    if (current_insert.mode == INSERT_MODE_NONE) {
        show_message(owner, "Select Insert Mode!", MB_ICONERROR);
        return 1;
    }

    std::memset(patch_description, 0, sizeof patch_description);
    GetDlgItemTextA(owner, IDC_DESCRIPTION, patch_description, DESCRIPTION_SIZE);

    char text[POSITION_TEXT_SIZE] = {};
    GetDlgItemTextA(owner, IDC_POSITION, text, POSITION_TEXT_SIZE);
    // Modes outside 1 to 3 only come from a project file; they are refused silently.
    if (text[0] == '\0') {
        if (is_sector_mode(current_insert.mode))
            show_message(owner, "Enter Sector!", MB_ICONERROR);
        else if (current_insert.mode == INSERT_ABSOLUTE_OFFSET)
            show_message(owner, "Enter Offset!", MB_ICONERROR);
        return 1;
    }

    current_insert.value = position_value(text);
    if (current_insert.value == INVALID_POSITION) {
        if (is_sector_mode(current_insert.mode))
            show_message(owner, "Invalid Sector!", MB_ICONERROR);
        else if (current_insert.mode == INSERT_ABSOLUTE_OFFSET)
            show_message(owner, "Invalid Offset!", MB_ICONERROR);
        return 1;
    }
    return 0;
}
