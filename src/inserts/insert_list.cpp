// The insert list: a singly linked list of heap entries, mirrored line for line by the
// dialog's list box.
#include "inserts/insert_list.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "common/control_ids.h"
#include "common/messages.h"

// Keeps the inserts in order in one global linked list that owns its entries: list_append
// allocates them, list_remove_at and list_clear free them. Appending and replacing also bring the
// list box up to date, while after removing or clearing the caller must do so, or line and entry
// numbers drift apart. An empty list has both head and tail null.
insert_list inserts;

static const char* file_name_part(const char* path)
{
#ifdef _WIN32
    const char separator = '\\';
#else
    const char separator = '/';
#endif
    const char* last = std::strrchr(path, separator);
    return last ? last + 1 : path;
}

// A 32-bit -1 shows as 0xffffffff, while 0x100000000 lies outside that range and keeps all its
// digits.
std::string format_entry_line(const char* path, insert_mode mode, int64_t value)
{
    char tail[40];
    uint64_t shown = value >= INT32_MIN && value <= INT32_MAX ? static_cast<uint32_t>(value)
                                                              : static_cast<uint64_t>(value);
    std::snprintf(tail, sizeof tail, " - Mode %d - 0x%llx", static_cast<int>(mode),
        static_cast<unsigned long long>(shown));
    return std::string(file_name_part(path)) + tail;
}

static void add_line(HWND owner, const insert_entry* entry)
{
    std::string line = format_entry_line(entry->path, entry->mode, entry->value);
    SendDlgItemMessageA(
        owner, IDC_ENTRY_LIST, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
}

static void set_fields(insert_entry* entry, const char* path, insert_mode mode, int64_t value)
{
    // Clearing first and copying one byte less than the array holds keeps the path terminated; a
    // longer one is cut.
    std::memset(entry->path, 0, sizeof entry->path);
    std::strncpy(entry->path, path, sizeof entry->path - 1);
    entry->mode = mode;
    entry->value = value;
}

void list_append(HWND owner, const char* path, insert_mode mode, int64_t value)
{
    insert_entry* entry = new (std::nothrow) insert_entry;
    if (entry == nullptr) {
        show_message(owner, "Out of memory!", MB_ICONERROR);
        return;
    }
    set_fields(entry, path, mode, value);
    entry->next = nullptr;
    if (inserts.head == nullptr)
        inserts.head = entry;
    else
        inserts.tail->next = entry;
    inserts.tail = entry;
    add_line(owner, entry);
}

// Null when index is past the end.
insert_entry* list_entry_at(int index)
{
    insert_entry* entry = inserts.head;
    for (int i = 0; i < index && entry != nullptr; ++i)
        entry = entry->next;
    return entry;
}

void list_remove_at(int index)
{
    if (index < 0 || inserts.head == nullptr)
        return;
    // Links run forward only, so the entry before is needed to unlink. With three entries, index 3
    // finds the last one here and null after it, and nothing is removed.
    insert_entry* before = index == 0 ? nullptr : list_entry_at(index - 1);
    if (index > 0 && before == nullptr)
        return;
    insert_entry* removed = before ? before->next : inserts.head;
    if (removed == nullptr)
        return;
    if (before)
        before->next = removed->next;
    else
        inserts.head = removed->next;
    // Otherwise the next append would write through a freed entry; removing the only entry makes
    // tail null.
    if (inserts.tail == removed)
        inserts.tail = before;
    delete removed;
}

void list_replace_at(HWND owner, int index, const char* path, insert_mode mode, int64_t value)
{
    SendDlgItemMessageA(owner, IDC_ENTRY_LIST, LB_RESETCONTENT, 0, 0);
    if (insert_entry* entry = list_entry_at(index))
        set_fields(entry, path, mode, value);
    for (const insert_entry* entry = inserts.head; entry != nullptr; entry = entry->next)
        add_line(owner, entry);
}

void list_clear()
{
    while (inserts.head != nullptr) {
        // Read before the delete, as the link goes with the entry.
        insert_entry* next = inserts.head->next;
        delete inserts.head;
        inserts.head = next;
    }
    inserts.tail = nullptr;
}
