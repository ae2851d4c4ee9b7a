// The Create PPF job: header, the records of each insert, the trailer, and a message for
// every outcome. The patch is written beside its target and only replaces it when whole.
#include "patch/build.h"

#include <cstring>

#include "common/file_io.h"
#include "common/messages.h"
#include "common/state.h"
#include "inserts/insert_list.h"
#include "patch/address.h"
#include "patch/diz_trailer.h"
#include "patch/header.h"
#include "patch/records.h"

enum insert_outcome {
    INSERT_DONE, // written, or skipped at the user's word
    INSERT_STOP, // told to the user; the build ends and leaves no file
    INSERT_UNWRITTEN // a write failed; committing tells the user and removes the file
};

// A refused insert ends a single-file build; in a list the user may go on without it.
static insert_outcome refuse(HWND owner, bool list_mode, const char* format)
{
    if (!list_mode) {
        show_message(owner, with_path(format, current_insert.path), MB_ICONERROR);
        return INSERT_STOP;
    }
    std::string question = with_path(format, current_insert.path) + " Continuing with next file?";
    return show_message(owner, question, MB_ICONWARNING | MB_YESNO) == IDYES ? INSERT_DONE
                                                                             : INSERT_STOP;
}

static insert_outcome cannot_read(HWND owner)
{
    show_message(owner, with_path("Can't read file %s!", current_insert.path), MB_ICONERROR);
    return INSERT_STOP;
}

// Writes current_insert's records to out, adding them to *records.
static insert_outcome write_current_insert(HWND owner, bool list_mode, FILE* out, int64_t* records)
{
    FILE* in = open_input(current_insert.path);
    if (in == nullptr)
        return refuse(owner, list_mode, "File %s not found!");
    if (!is_insert_mode(current_insert.mode)) {
        std::fclose(in);
        return refuse(owner, list_mode, "Invalid insert mode for file %s!");
    }
    int64_t size = 0;
    if (!input_size(in, &size)) {
        std::fclose(in);
        return cannot_read(owner);
    }
    records_result result
        = write_insert_records(in, size, current_insert.mode, current_insert.value, out);
    bool closed = std::fclose(in) == 0;
    *records += result.records;
    switch (result.status) {
    case RECORDS_WRITTEN:
        return closed ? INSERT_DONE : cannot_read(owner);
    case RECORDS_DO_NOT_FIT:
        return refuse(owner, list_mode, "File %s does not fit at that position!");
    case RECORDS_INVALID_MODE:
        return refuse(owner, list_mode, "Invalid insert mode for file %s!");
    case RECORDS_READ_FAILED:
        return cannot_read(owner);
    case RECORDS_WRITE_FAILED:
        break;
    }
    return INSERT_UNWRITTEN;
}

static void take_entry(const insert_entry* entry)
{
    std::memset(current_insert.path, 0, sizeof current_insert.path);
    std::memcpy(
        current_insert.path, entry->path, strnlen(entry->path, sizeof current_insert.path - 1));
    current_insert.mode = entry->mode;
    current_insert.value = entry->value;
}

void build_patch(HWND owner)
{
    add_default_extension(patch_path, sizeof patch_path, ".ppf");
    output_file patch;
    if (!open_output(owner, patch_path, &patch))
        return;
    if (!write_patch_header(patch.stream)) {
        commit_output(owner, &patch);
        return;
    }

    int64_t records = 0;
    insert_outcome outcome = INSERT_DONE;
    if (inserts.head == nullptr) {
        outcome = write_current_insert(owner, false, patch.stream, &records);
    } else {
        for (const insert_entry* entry = inserts.head; entry && outcome == INSERT_DONE;
             entry = entry->next) {
            take_entry(entry);
            outcome = write_current_insert(owner, true, patch.stream, &records);
        }
    }
    if (outcome == INSERT_UNWRITTEN) {
        commit_output(owner, &patch);
        return;
    }
    if (outcome == INSERT_STOP) {
        discard_output(&patch);
        return;
    }

    // Appliers loop on or reject a patch without records, so none is made.
    if (records == 0) {
        discard_output(&patch);
        show_message(
            owner, with_path("Nothing to insert! File %s not created!", patch_path), MB_ICONERROR);
        return;
    }

    switch (append_diz_trailer(owner, patch.stream)) {
    case DIZ_READ_FAILED:
        discard_output(&patch);
        return;
    case DIZ_WRITE_FAILED:
        commit_output(owner, &patch);
        return;
    default:
        break;
    }
    if (commit_output(owner, &patch))
        show_message(owner, with_path("File %s created!", patch_path), MB_ICONINFORMATION, "OK");
}
