// The quiet window system: state in memory, answers by rule, no output.
#include "support/quiet_platform.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "common/control_ids.h"

namespace {

// Holds everything the imitated window system remembers, in one object that both sides reach: the
// quiet functions prepare and inspect it, and the Windows functions below read and change it as
// the program calls them. Control texts and check states are kept by control id, but there is a
// single list of lines whatever id is used. Answers set beforehand stay in force for every later
// call until they are changed or reset, rather than being used up one by one.
struct world {
    std::map<int, std::string> texts;
    std::map<int, int> checks;
    std::vector<std::string> lines;
    int selection = -1;
    bool keep_lines = true;
    std::vector<quiet::message_box> shown;
    int answer = IDYES;
    std::string chosen;
};

world& the_world()
{
    static world w;
    return w;
}

// An empty choice counts as a cancel, and so does a path that does not fit with its zero byte: 260
// characters need a buffer of 261. The buffer is emptied first, so after a cancel it holds an
// empty string and not its old contents.
BOOL choose_into(LPOPENFILENAMEA chooser)
{
    const std::string& chosen = the_world().chosen;
    if (chooser->lpstrFile == nullptr || chooser->nMaxFile == 0)
        return FALSE;
    chooser->lpstrFile[0] = '\0';
    if (chosen.empty() || chosen.size() + 1 > chooser->nMaxFile)
        return FALSE;
    std::memcpy(chooser->lpstrFile, chosen.c_str(), chosen.size() + 1);
    return TRUE;
}

} // namespace

namespace quiet {

// The address of a static variable serves as the handle: it is not null and stays the same for the
// whole run. Nothing reads through it.
HWND dialog()
{
    static char handle;
    return reinterpret_cast<HWND>(&handle);
}

// Also puts the rules back to their defaults: questions are answered IDYES, choosers cancel and
// lines are kept.
void reset()
{
    the_world() = world();
}

void answer_questions_with(int answer)
{
    the_world().answer = answer;
}

void choose(const std::string& path)
{
    the_world().chosen = path;
}

const std::vector<message_box>& shown()
{
    return the_world().shown;
}

void forget_shown()
{
    the_world().shown.clear();
}

std::string last_text()
{
    const std::vector<message_box>& all = the_world().shown;
    return all.empty() ? std::string() : all.back().text;
}

std::string text(int id)
{
    auto found = the_world().texts.find(id);
    return found == the_world().texts.end() ? std::string() : found->second;
}

void set_text(int id, const std::string& text)
{
    // An edit box holds a C string: whatever follows a zero byte is not in it.
    the_world().texts[id] = std::string(text.c_str());
}

const std::vector<std::string>& lines()
{
    return the_world().lines;
}

// When false, added lines are dropped but the caller is still told that adding worked, so long
// runs do not pile up text. Lines already held stay.
void keep_lines(bool keep)
{
    the_world().keep_lines = keep;
}

int check_state(int id)
{
    auto found = the_world().checks.find(id);
    return found == the_world().checks.end() ? BST_UNCHECKED : found->second;
}

} // namespace quiet

extern "C" {

INT_PTR WINAPI DialogBoxParamA(HINSTANCE, LPCSTR, HWND, DLGPROC dialog_proc, LPARAM init_param)
{
    // No one closes a dialog here; the procedure sees its start and nothing more.
    dialog_proc(quiet::dialog(), WM_INITDIALOG, 0, init_param);
    return 0;
}

BOOL WINAPI EndDialog(HWND, INT_PTR)
{
    return TRUE;
}

UINT WINAPI GetDlgItemTextA(HWND, int id, LPSTR text, int size)
{
    if (size <= 0)
        return 0;
    std::string held = quiet::text(id);
    // One byte is kept for the terminator: with a size of 5, "abcdefg" comes back as "abcd" and
    // the result is 4.
    size_t count = std::min(held.size(), static_cast<size_t>(size - 1));
    std::memcpy(text, held.data(), count);
    text[count] = '\0';
    return static_cast<UINT>(count);
}

BOOL WINAPI SetDlgItemTextA(HWND, int id, LPCSTR text)
{
    quiet::set_text(id, text);
    return TRUE;
}

LRESULT WINAPI SendDlgItemMessageA(HWND, int id, UINT message, WPARAM wparam, LPARAM lparam)
{
    world& w = the_world();
    std::vector<std::string>& lines = w.lines;
    switch (message) {
    case LB_ADDSTRING:
        // Index 0 is returned, not LB_ERR, so the caller does not take the dropped line for a
        // failure.
        if (!w.keep_lines)
            return 0;
        lines.push_back(reinterpret_cast<const char*>(lparam));
        return static_cast<LRESULT>(lines.size() - 1);
    case LB_DELETESTRING:
        // wparam is unsigned, so an index of -1 arrives as a huge number and is refused here too.
        if (wparam >= lines.size())
            return LB_ERR;
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(wparam));
        w.selection = -1;
        return static_cast<LRESULT>(lines.size());
    case LB_RESETCONTENT:
        lines.clear();
        w.selection = -1;
        return 0;
    case LB_GETCURSEL:
        // No message handled here selects a line, so this is -1, the value of LB_ERR.
        return w.selection;
    case LB_GETCOUNT:
        return static_cast<LRESULT>(lines.size());
    case BM_SETCHECK:
        w.checks[id] = static_cast<int>(wparam);
        return 0;
    case BM_GETCHECK:
        return quiet::check_state(id);
    default:
        return 0;
    }
}

int WINAPI MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT style)
{
    world& w = the_world();
    w.shown.push_back({ text, caption ? caption : "", style });
    // The style also carries icon and default-button bits, so the button kind has to be masked out
    // before comparing: MB_YESNO with a question icon is 0x24, and 0x24 & 0xF is 4, MB_YESNO.
    // Boxes of other kinds get IDOK whatever answer is set.
    UINT buttons = style & MB_TYPEMASK;
    return buttons == MB_YESNO || buttons == MB_YESNOCANCEL ? w.answer : IDOK;
}

HWND WINAPI GetActiveWindow(void)
{
    return quiet::dialog();
}

BOOL WINAPI GetOpenFileNameA(LPOPENFILENAMEA chooser)
{
    return choose_into(chooser);
}

BOOL WINAPI GetSaveFileNameA(LPOPENFILENAMEA chooser)
{
    return choose_into(chooser);
}

} // extern "C"
