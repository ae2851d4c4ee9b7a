// Project files: "ppj10", the 50 description bytes, a signed 32-bit count, then per
// entry a length byte, the path, the low byte of the mode and a signed 32-bit value.
#include "inserts/project_file.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/control_ids.h"
#include "common/file_io.h"
#include "common/little_endian.h"
#include "common/messages.h"
#include "common/state.h"
#include "inserts/insert_list.h"

static const char PROJECT_MAGIC[5] = { 'p', 'p', 'j', '1', '0' };
constexpr size_t HEAD_SIZE = sizeof PROJECT_MAGIC + DESCRIPTION_SIZE + 4;
// Length byte, at most 255 path bytes, mode byte, value.
constexpr size_t ENTRY_SIZE_MAX = 1 + (PATH_SIZE - 1) + 1 + 4;

static int32_t entry_count()
{
    int64_t count = 0;
    for (const insert_entry* entry = inserts.head; entry != nullptr; entry = entry->next)
        ++count;
    return count > INT32_MAX ? INT32_MAX : static_cast<int32_t>(count);
}

// One write per entry: the stream's buffer gathers them into blocks of the disk's size. Stops at a
// short write, which leaves the stream's error flag set for commit_output to report.
static void write_entries(FILE* out, int32_t count)
{
    unsigned char record[ENTRY_SIZE_MAX];
    const insert_entry* entry = inserts.head;
    for (int32_t i = 0; i < count && entry != nullptr; ++i, entry = entry->next) {
        const void* end = std::memchr(entry->path, 0, PATH_SIZE - 1);
        size_t length = end ? static_cast<const char*>(end) - entry->path : PATH_SIZE - 1;
        record[0] = static_cast<unsigned char>(length);
        std::memcpy(record + 1, entry->path, length);
        record[1 + length] = static_cast<unsigned char>(entry->mode & 0xff);
        put_le32(record + 2 + length, static_cast<uint32_t>(entry->value));
        size_t size = length + 6;
        if (std::fwrite(record, 1, size, out) != size)
            return;
    }
}

bool save_project(HWND owner, const char* path)
{
    // The project is looked at once, each entry then.
    file_identity project;
    bool exists = identify_file(path, &project);
    for (const insert_entry* entry = inserts.head; exists && entry != nullptr;
         entry = entry->next) {
        if (names_file(entry->path, project)) {
            show_message(
                owner, with_path("File %s is one of the project's entries!", path), MB_ICONERROR);
            return false;
        }
    }
    output_file out;
    if (!open_output(owner, path, &out))
        return false;
    unsigned char head[HEAD_SIZE];
    std::memcpy(head, PROJECT_MAGIC, sizeof PROJECT_MAGIC);
    std::memcpy(head + sizeof PROJECT_MAGIC, patch_description, DESCRIPTION_SIZE);
    int32_t count = entry_count();
    put_le32(head + sizeof PROJECT_MAGIC + DESCRIPTION_SIZE, static_cast<uint32_t>(count));
    if (std::fwrite(head, 1, sizeof head, out.stream) == sizeof head)
        write_entries(out.stream, count);
    return commit_output(owner, &out);
}

static bool read_bytes(FILE* in, void* into, size_t size)
{
    return std::fread(into, 1, size, in) == size;
}

// Appends entries until count is reached; false when the file ends (or fails) first.
// An entry cut short is left out.
static bool read_entries(HWND owner, FILE* in, int32_t count)
{
    for (int32_t i = 0; i < count; ++i) {
        unsigned char length = 0;
        char path[PATH_SIZE] = {};
        unsigned char mode = 0;
        unsigned char value[4] = {};
        if (!read_bytes(in, &length, 1) || !read_bytes(in, path, length)
            || !read_bytes(in, &mode, 1) || !read_bytes(in, value, sizeof value))
            return false;
        list_append(
            owner, path, static_cast<insert_mode>(mode), static_cast<int32_t>(get_le32(value)));
    }
    return true;
}

void load_project(HWND owner, const char* path, bool foreign_refused)
{
    FILE* in = open_input(path);
    if (in == nullptr) {
        show_message(owner, with_path("File %s not found!", path), MB_ICONERROR);
        return;
    }
    // The dialog reads any file as a project; a script asks for projects only.
    char magic[sizeof PROJECT_MAGIC];
    bool complete = read_bytes(in, magic, sizeof magic);
    if (foreign_refused && (!complete || std::memcmp(magic, PROJECT_MAGIC, sizeof magic) != 0)) {
        std::fclose(in);
        show_message(owner, with_path("File %s is not a project!", path), MB_ICONERROR);
        return;
    }
    std::memset(patch_description, 0, DESCRIPTION_SIZE);
    unsigned char count_bytes[4];
    if (complete) {
        // A description cut short keeps what was read; the rest stays zero.
        complete = read_bytes(in, patch_description, DESCRIPTION_SIZE);
    }
    complete = complete && read_bytes(in, count_bytes, sizeof count_bytes);
    complete = complete && read_entries(owner, in, static_cast<int32_t>(get_le32(count_bytes)));
    // Everything wanted has been read, so a failed close loses nothing.
    std::fclose(in);

    if (!complete)
        show_message(owner, with_path("File %s is incomplete!", path), MB_ICONWARNING);
    SetDlgItemTextA(owner, IDC_DESCRIPTION, description_text().c_str());
}
