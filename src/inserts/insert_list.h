// The ordered list of inserts and its mirror, the dialog's list box (control 1011):
// line i of the box is entry i of the list.
#pragma once

#include <cstdint>
#include <string>

#include "common/state.h"
#include "platform/platform.h"

struct insert_entry {
    char path[PATH_SIZE];
    insert_mode mode;
    // Sector number or byte offset, as entered or loaded (a project holds 32 bits); a
    // recipe's PPF 3.0 offsets go further.
    int64_t value;
    insert_entry* next;
};

// Readers walk from head; only the list_ routines change it. tail keeps appends cheap.
struct insert_list {
    insert_entry* head;
    insert_entry* tail;
};

extern insert_list inserts;

// "%s - Mode %d - 0x%x" of the path's file-name part, the mode and the value, a value
// of 32 bits as its unsigned pattern.
std::string format_entry_line(const char* path, insert_mode mode, int64_t value);

void list_append(HWND owner, const char* path, insert_mode mode, int64_t value);
insert_entry* list_entry_at(int index); // the head for index 0 or less
void list_remove_at(int index); // nothing for index below 0; the box is the caller's
void list_replace_at(HWND owner, int index, const char* path, insert_mode mode, int64_t value);
void list_clear(); // the box is the caller's
