// The main dialog's procedure: every command of the window, the save question of Quit
// and Load Project, and loading a list line back into the inputs.
#include "ui/main_dialog.h"

#include <cstdio>
#include <cstring>

#include "common/control_ids.h"
#include "common/messages.h"
#include "common/state.h"
#include "inserts/insert_list.h"
#include "inserts/project_file.h"
#include "patch/build.h"
#include "ui/file_choosers.h"
#include "ui/input_capture.h"

static int selected_line(HWND dialog)
{
    return static_cast<int>(SendDlgItemMessageA(dialog, IDC_ENTRY_LIST, LB_GETCURSEL, 0, 0));
}

static void set_check(HWND dialog, int id, bool checked)
{
    SendDlgItemMessageA(dialog, id, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

static void choose_mode(HWND dialog, insert_mode mode)
{
    current_insert.mode = mode;
    SetDlgItemTextA(dialog, IDC_POSITION_LABEL,
        mode == INSERT_ABSOLUTE_OFFSET ? "Enter Offset" : "Enter Sector");
}

// False when the project was not written (cancelled, or the save failed and said so):
// the command that asked must then leave everything as it was.
static bool save_steps(HWND dialog)
{
    choose_project_to_save(project_path);
    if (project_path[0] == '\0')
        return false;
    add_default_extension(project_path, sizeof project_path, ".ppj");
    return save_project(dialog, project_path);
}

// Asked before the list is thrown away. True when the command may go on.
static bool save_question(HWND dialog, bool capture_first)
{
    int answer
        = show_message(dialog, "Save project before exiting?", MB_ICONWARNING | MB_YESNOCANCEL);
    if (answer == IDNO)
        return true;
    if (answer != IDYES)
        return false;
    if (capture_first && capture_inputs(dialog) != 0)
        return false;
    return save_steps(dialog);
}

static void browse(HWND dialog)
{
    choose_insert_file(current_insert.path);
    SetDlgItemTextA(dialog, IDC_INSERT_FILE, current_insert.path);
}

static void create_patch(HWND dialog)
{
    if (inserts.head == nullptr && capture_inputs(dialog) != 0)
        return;
    choose_patch_file(patch_path);
    if (patch_path[0] == '\0')
        return;
    build_patch(dialog);
}

static void quit(HWND dialog)
{
    if (inserts.head != nullptr && !save_question(dialog, false))
        return;
    list_clear();
    EndDialog(dialog, 0);
}

static void add_entry(HWND dialog)
{
    if (capture_inputs(dialog) != 0)
        return;
    list_append(dialog, current_insert.path, current_insert.mode, current_insert.value);
}

static void remove_entry(HWND dialog)
{
    int index = selected_line(dialog);
    if (index < 0)
        return;
    list_remove_at(index);
    SendDlgItemMessageA(dialog, IDC_ENTRY_LIST, LB_DELETESTRING, static_cast<WPARAM>(index), 0);
}

// Load Project's save question also captures the inputs, so the saved project carries
// the description box as it stands.
static void load_project_command(HWND dialog)
{
    if (inserts.head != nullptr && !save_question(dialog, true))
        return;
    list_clear();
    SendDlgItemMessageA(dialog, IDC_ENTRY_LIST, LB_RESETCONTENT, 0, 0);
    choose_project_to_open(project_path);
    load_project(dialog, project_path);
}

static void save_project_command(HWND dialog)
{
    if (inserts.head != nullptr)
        save_steps(dialog);
}

static void update_entry(HWND dialog)
{
    int index = selected_line(dialog);
    if (index < 0)
        return;
    if (capture_inputs(dialog) != 0)
        return;
    list_replace_at(dialog, index, current_insert.path, current_insert.mode, current_insert.value);
}

// A double-click puts the selected line's entry (the first when none is selected) back
// into the inputs. The description box and the label keep their text.
static void load_entry(HWND dialog)
{
    if (inserts.head == nullptr)
        return;
    const insert_entry* entry = list_entry_at(selected_line(dialog));
    if (entry == nullptr)
        return;

    std::memset(current_insert.path, 0, sizeof current_insert.path);
    std::memcpy(current_insert.path, entry->path, sizeof current_insert.path - 1);
    SetDlgItemTextA(dialog, IDC_INSERT_FILE, current_insert.path);
    current_insert.value = entry->value;
    char value_text[16];
    std::snprintf(value_text, sizeof value_text, "0x%x",
        static_cast<unsigned>(static_cast<uint32_t>(entry->value)));
    SetDlgItemTextA(dialog, IDC_POSITION, value_text);
    current_insert.mode = entry->mode;

    static const struct {
        insert_mode mode;
        int button;
    } buttons[] = {
        { INSERT_ISO_SECTOR, IDC_MODE_ISO },
        { INSERT_BIN_SECTOR, IDC_MODE_BIN },
        { INSERT_ABSOLUTE_OFFSET, IDC_MODE_OFFSET },
    };
    // A mode from a project file may match no button; they then stay as they are.
    bool known = false;
    for (const auto& b : buttons)
        known = known || b.mode == entry->mode;
    if (!known)
        return;
    for (const auto& b : buttons)
        set_check(dialog, b.button, b.mode == entry->mode);
}

static void run_command(HWND dialog, int id)
{
    switch (id) {
    case IDC_BROWSE:
        browse(dialog);
        break;
    case IDC_MODE_ISO:
        choose_mode(dialog, INSERT_ISO_SECTOR);
        break;
    case IDC_MODE_BIN:
        choose_mode(dialog, INSERT_BIN_SECTOR);
        break;
    case IDC_MODE_OFFSET:
        choose_mode(dialog, INSERT_ABSOLUTE_OFFSET);
        break;
    case IDC_CREATE:
        create_patch(dialog);
        break;
    case IDC_QUIT:
        quit(dialog);
        break;
    case IDC_ADD:
        add_entry(dialog);
        break;
    case IDC_REMOVE:
        remove_entry(dialog);
        break;
    case IDC_LOAD_PROJECT:
        load_project_command(dialog);
        break;
    case IDC_SAVE_PROJECT:
        save_project_command(dialog);
        break;
    case IDC_UPDATE:
        update_entry(dialog);
        break;
    default:
        // Also what the Esc key's IDCANCEL meets.
        show_message(dialog, "Not implented!", MB_ICONWARNING, "Warning");
        break;
    }
}

// A project named on the program's command line: loaded as Load Project loads a chosen
// one, once the dialog exists to hold the list and own the messages.
static void load_start_project(HWND dialog, const char* path)
{
    list_clear();
    SendDlgItemMessageA(dialog, IDC_ENTRY_LIST, LB_RESETCONTENT, 0, 0);
    load_project(dialog, path);
}

INT_PTR CALLBACK main_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_INITDIALOG:
        if (lparam != 0)
            load_start_project(dialog, reinterpret_cast<const char*>(lparam));
        return FALSE;
    case WM_CLOSE:
        EndDialog(dialog, 0);
        return TRUE;
    case WM_COMMAND:
        if (HIWORD(wparam) == LBN_DBLCLK) {
            load_entry(dialog);
            return TRUE;
        }
        if (HIWORD(wparam) == BN_CLICKED) {
            run_command(dialog, LOWORD(wparam));
            return TRUE;
        }
        return FALSE;
    default:
        return FALSE;
    }
}

int run_sectorsmith(const char* project)
{
    list_clear();
    // -1: no window could be opened (the platform has said why); the dialog itself
    // always ends with 0.
    if (DialogBoxParamA(nullptr, MAKEINTRESOURCEA(IDD_MAIN), nullptr, main_dialog_proc,
            reinterpret_cast<LPARAM>(project))
        == -1)
        return 1;
    return 0;
}
