// Module-level state shared by every subsystem: the insert being edited in the dialog,
// the patch description, and the paths the choosers filled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

typedef int32_t insert_mode;
enum : insert_mode {
    INSERT_MODE_NONE = 0,
    INSERT_ISO_SECTOR = 1,
    INSERT_BIN_SECTOR = 2,
    INSERT_ABSOLUTE_OFFSET = 3,
};

// A path as typed or loaded: 255 characters and a terminator.
constexpr size_t PATH_SIZE = 256;
// A chooser returns at most 254 characters; room is kept for a 4-character extension
// after them, so a long name without a dot is held whole.
constexpr size_t CHOSEN_PATH_SIZE = PATH_SIZE + 4;
constexpr size_t DESCRIPTION_SIZE = 50;

struct current_insert_state {
    char path[PATH_SIZE];
    insert_mode mode;
    // As entered in the dialog (at most 2147483647); the command line's PPF 3.0 offsets
    // go further.
    int64_t value;
};

extern current_insert_state current_insert;
// Text then zero bytes; a description loaded from a project may fill all 50 bytes.
extern char patch_description[DESCRIPTION_SIZE];
extern char patch_path[CHOSEN_PATH_SIZE];
extern char project_path[CHOSEN_PATH_SIZE];

// Appends extension (".ppf", ".ppj") when path holds no '.' anywhere, folders included.
// size is the room of the buffer; a path that would not fit is left unchanged.
void add_default_extension(char* path, size_t size, const char* extension);

// The description's text: its bytes up to the first zero byte, all 50 when none is zero.
std::string description_text();
