// The scripted window system behind the unit tests.
#include "support/fake_platform.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "common/state.h"
#include "inserts/insert_list.h"

namespace fake {
namespace {

    // Answers the Windows dialog, message box and file chooser calls from a script, keeping
    // control texts, check marks and list lines in one world object. A test queues answers with
    // expect_message and choose; the calls take them from the front and fail the test when none is
    // left. expect_script_done reports answers never used, and reset starts over with a new world
    // and cleared program state.
    struct scripted_box {
        std::string text;
        std::string caption;
        UINT style;
        int answer;
    };

    // Boxes and paths wait in separate queues, so the order is checked among message boxes but not
    // between a box and a chooser.
    struct world {
        std::map<int, std::string> texts;
        std::map<int, int> checks;
        std::vector<std::string> lines;
        int selection = -1;
        bool ended = false;
        std::deque<scripted_box> boxes;
        std::deque<std::string> paths;
        std::vector<message_box> shown;
        std::vector<chooser_call> choosers;
    };

    world& the_world()
    {
        static world w;
        return w;
    }

    BOOL answer_chooser(LPOPENFILENAMEA record, bool save)
    {
        world& w = the_world();
        chooser_call call { save, *record, {} };
        // The filter is a run of zero-terminated strings closed by an empty one;
        // "Patch\0*.ppf\0\0" is kept as "Patch|*.ppf".
        for (const char* p = record->lpstrFilter; p && *p; p += std::strlen(p) + 1) {
            if (!call.filter.empty())
                call.filter += '|';
            call.filter += p;
        }
        w.choosers.push_back(call);
        record->lpstrFile[0] = '\0';
        if (w.paths.empty()) {
            ADD_FAILURE() << "unexpected chooser";
            return FALSE;
        }
        std::string path = w.paths.front();
        w.paths.pop_front();
        // An empty path plays the user cancelling. A path that doesn't fit with its closing zero
        // fails the same way, and in both cases it is already used up.
        if (path.empty() || path.size() + 1 > record->nMaxFile)
            return FALSE;
        std::memcpy(record->lpstrFile, path.c_str(), path.size() + 1);
        // Moves the current folder to that of the chosen file, as the Windows chooser can, so
        // later relative names resolve there. A bare name leaves it alone, and a folder that
        // doesn't exist is passed over without throwing.
        std::filesystem::path folder = std::filesystem::path(path).parent_path();
        if (!folder.empty()) {
            std::error_code error;
            std::filesystem::current_path(folder, error);
        }
        return TRUE;
    }

} // namespace

HWND dialog()
{
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(0x1010));
}

void reset()
{
    // Drops unused answers without a failure, so expect_script_done has to come before it. The
    // world is assigned in place, and references to its lines or selection stay valid.
    the_world() = world {};
    list_clear();
    std::memset(&current_insert, 0, sizeof current_insert);
    std::memset(patch_description, 0, sizeof patch_description);
    std::memset(patch_path, 0, sizeof patch_path);
    std::memset(project_path, 0, sizeof project_path);
}

void expect_message(const std::string& text, UINT style, int answer, const std::string& caption)
{
    the_world().boxes.push_back({ text, caption, style, answer });
}

void choose(const std::string& path)
{
    the_world().paths.push_back(path);
}

void expect_script_done()
{
    world& w = the_world();
    for (const scripted_box& box : w.boxes)
        ADD_FAILURE() << "message box never shown: " << box.text;
    for (const std::string& path : w.paths)
        ADD_FAILURE() << "chooser never opened for: " << path;
    // Emptied so that the same leftovers aren't reported again by a later call.
    w.boxes.clear();
    w.paths.clear();
}

const std::vector<message_box>& shown()
{
    return the_world().shown;
}
const std::vector<chooser_call>& choosers()
{
    return the_world().choosers;
}

std::string text(int id)
{
    auto found = the_world().texts.find(id);
    // A control never written to reads as empty.
    return found == the_world().texts.end() ? std::string() : found->second;
}

void set_text(int id, const std::string& text)
{
    the_world().texts[id] = text;
}
std::vector<std::string>& lines()
{
    return the_world().lines;
}
int& selection()
{
    return the_world().selection;
}

int check_state(int id)
{
    auto found = the_world().checks.find(id);
    return found == the_world().checks.end() ? BST_UNCHECKED : found->second;
}

bool dialog_ended()
{
    return the_world().ended;
}

} // namespace fake

using fake::the_world;

extern "C" {

INT_PTR WINAPI DialogBoxParamA(HINSTANCE, LPCSTR, HWND, DLGPROC, LPARAM)
{
    // Returns at once without calling the dialog procedure.
    return 0;
}

BOOL WINAPI EndDialog(HWND dialog, INT_PTR)
{
    EXPECT_EQ(dialog, fake::dialog());
    the_world().ended = true;
    return TRUE;
}

UINT WINAPI GetDlgItemTextA(HWND dialog, int id, LPSTR text, int size)
{
    EXPECT_EQ(dialog, fake::dialog());
    if (size <= 0)
        return 0;
    std::string held = fake::text(id);
    // Leaves room for the closing zero: "abcdef" with size 5 gives "abcd" and returns 4. The check
    // above keeps size - 1 from wrapping to a huge count.
    size_t count = std::min(held.size(), static_cast<size_t>(size - 1));
    std::memcpy(text, held.data(), count);
    text[count] = '\0';
    return static_cast<UINT>(count);
}

BOOL WINAPI SetDlgItemTextA(HWND dialog, int id, LPCSTR text)
{
    EXPECT_EQ(dialog, fake::dialog());
    fake::set_text(id, text);
    return TRUE;
}

LRESULT WINAPI SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wparam, LPARAM lparam)
{
    EXPECT_EQ(dialog, fake::dialog());
    fake::world& w = the_world();
    switch (message) {
    case LB_ADDSTRING:
        EXPECT_EQ(id, 1011);
        w.lines.push_back(reinterpret_cast<const char*>(lparam));
        return static_cast<LRESULT>(w.lines.size() - 1);
    case LB_DELETESTRING: {
        EXPECT_EQ(id, 1011);
        int index = static_cast<int>(wparam);
        if (index < 0 || index >= static_cast<int>(w.lines.size()))
            return LB_ERR;
        w.lines.erase(w.lines.begin() + index);
        if (w.selection == index)
            w.selection = -1;
        else if (w.selection > index)
            --w.selection;
        return static_cast<LRESULT>(w.lines.size());
    }
    case LB_RESETCONTENT:
        EXPECT_EQ(id, 1011);
        w.lines.clear();
        w.selection = -1;
        return 0;
    case LB_GETCURSEL:
        EXPECT_EQ(id, 1011);
        return w.selection;
    case LB_GETCOUNT:
        return static_cast<LRESULT>(w.lines.size());
    case BM_SETCHECK:
        w.checks[id] = static_cast<int>(wparam);
        return 0;
    case BM_GETCHECK:
        return fake::check_state(id);
    default:
        // A message not handled above fails the test, so code that sends a new one needs a case
        // here.
        ADD_FAILURE() << "unexpected message " << message << " to control " << id;
        return 0;
    }
}

int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT style)
{
    fake::world& w = the_world();
    // Recorded before any check, so shown also lists boxes the script did not expect.
    w.shown.push_back({ owner, text, caption, style });
    EXPECT_EQ(owner, fake::dialog()) << text;
    if (w.boxes.empty()) {
        ADD_FAILURE() << "unexpected message box: \"" << text << "\" (" << caption << ")";
        // Lets the program go on after the failure, answering no wherever there is a choice.
        return (style & MB_TYPEMASK) == MB_OK ? IDOK : IDNO;
    }
    // Copied, because pop_front destroys the queued one.
    fake::scripted_box box = w.boxes.front();
    w.boxes.pop_front();
    EXPECT_EQ(text, box.text);
    EXPECT_EQ(caption, box.caption) << text;
    EXPECT_EQ(style, box.style) << text;
    // The scripted answer is given even when the text, caption or style did not match.
    return box.answer;
}

HWND WINAPI GetActiveWindow(void)
{
    return fake::dialog();
}

BOOL WINAPI GetOpenFileNameA(LPOPENFILENAMEA record)
{
    return fake::answer_chooser(record, false);
}

BOOL WINAPI GetSaveFileNameA(LPOPENFILENAMEA record)
{
    return fake::answer_chooser(record, true);
}

} // extern "C"
