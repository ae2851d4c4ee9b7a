// The open and save choosers for insert files, patches and projects, over the
// platform's common dialogs.
#include "ui/file_choosers.h"

#include <cstring>

#include "common/file_io.h"
#include "platform/platform.h"

// Room the chooser is given, terminator included: it returns at most 254 characters,
// which leaves space in the callers' buffers for a default extension.
constexpr DWORD CHOOSER_ROOM = 255;

// filter is one description and pattern pair, each zero-terminated, with the
// literal's own terminator closing the list.
static int run_chooser(char* path, const char* filter, bool save)
{
    OPENFILENAMEA record;
    std::memset(&record, 0, sizeof record);
    record.lStructSize = sizeof(OPENFILENAMEA);
    record.hwndOwner = GetActiveWindow();
    record.lpstrFilter = filter;
    record.nFilterIndex = 1;
    path[0] = '\0';
    record.lpstrFile = path;
    record.nMaxFile = CHOOSER_ROOM;
    record.Flags = OFN_EXPLORER;

    BOOL chosen = save ? GetSaveFileNameA(&record) : GetOpenFileNameA(&record);
    if (!chosen || path[0] == '\0') {
        // A cancel, or a path too long for the room (the platform then leaves the
        // size it wanted in the buffer): both read as no path.
        path[0] = '\0';
        return 0;
    }

    // file_id.diz and bare insert names are looked up beside the chosen file, so the
    // current directory follows it whatever the chooser did. A folder just chosen from
    // cannot fail in a way worth telling the user.
    enter_folder_of(path);
    return 1;
}

int choose_insert_file(char* path)
{
    return run_chooser(path, "All files (*.*)\0*.*\0", false);
}

int choose_patch_file(char* path)
{
    return run_chooser(path, "PPF files (*.ppf)\0*.ppf\0", true);
}

int choose_project_to_open(char* path)
{
    return run_chooser(path, "PPJ Project files (*.ppj)\0*.ppj\0", false);
}

int choose_project_to_save(char* path)
{
    return run_chooser(path, "PPJ Project files (*.ppj)\0*.ppj\0", true);
}
