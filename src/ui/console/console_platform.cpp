// The platform calls answered on a console: no window is ever shown. Box texts go to
// stderr as "sectorsmith-cli: TEXT" (information to stdout), and nothing waits for a person.
#include "ui/console/console_platform.h"

#include "ui/console/terminal_text.h"

#include <cstdio>
#include <cstring>
#include <map>

#include "ui/console/cli_messages.h"
#include "ui/console/progress_meter.h"

namespace {

struct console_state {
    std::map<int, std::string> texts;
    std::map<int, int> checks;
    // Only the list box's line count: its lines are those of the insert list's entries
    // (format_entry_line), which the commands format again as they print them.
    size_t lines = 0;
    std::vector<std::string> skipped;
    bool skip_missing = false;
    bool add_diz = false;
    bool quiet = false;
    bool error_shown = false;
    bool information_shown = false;
    bool stdout_taken = false;
    std::string (*detail)(const std::string& text) = nullptr;
};

console_state console;

const char CONTINUE_QUESTION[] = " Continuing with next file?";

bool ends_with(const char* text, const char* tail)
{
    size_t length = std::strlen(text);
    size_t tail_length = std::strlen(tail);
    return length >= tail_length && std::strcmp(text + length - tail_length, tail) == 0;
}

bool starts_with(const char* text, const char* head)
{
    return std::strncmp(text, head, std::strlen(head)) == 0;
}

// What the command line knows beyond a box's text: sentences to follow it, or none.
std::string detail_of(const std::string& text)
{
    std::string detail = console.detail ? console.detail(text) : std::string();
    return detail.empty() ? detail : " " + detail;
}

// A build's "... Continuing with next file?": answered by --skip-missing, and told as
// what happens to the entry. Returns the answer and sets *told to the line to print,
// empty for none.
int answer_continue(const char* raw_text, std::string* told)
{
    std::string entry(raw_text, std::strlen(raw_text) - std::strlen(CONTINUE_QUESTION));
    std::string shown = entry + detail_of(entry);
    if (!console.skip_missing) {
        *told = shown + " The build stopped at this entry; --skip-missing goes past it.";
        return IDNO;
    }
    console.skipped.push_back(entry);
    if (!console.quiet)
        *told = shown + " The build goes past this entry (--skip-missing).";
    return IDYES;
}

// The file_id.diz question: only --diz asks for the trailer, and only then is it told.
int answer_diz(const char* raw_text, std::string* told)
{
    if (!console.add_diz)
        return IDNO;
    if (!console.quiet)
        *told = std::string(raw_text) + " Yes (--diz)";
    return IDYES;
}

} // namespace

HWND console_window()
{
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(0x5c11));
}

void console_answer_questions(bool skip_missing, bool add_diz)
{
    console.skip_missing = skip_missing;
    console.add_diz = add_diz;
}

void console_set_quiet(bool quiet)
{
    console.quiet = quiet;
}

void console_keep_stdout_clear(bool clear)
{
    console.stdout_taken = clear;
}

void console_set_message_detail(std::string (*detail)(const std::string& text))
{
    console.detail = detail;
}

const std::vector<std::string>& console_skipped_entries()
{
    return console.skipped;
}

void console_set_control_text(int id, const std::string& text)
{
    console.texts[id] = text;
}

std::string console_control_text(int id)
{
    auto found = console.texts.find(id);
    return found == console.texts.end() ? std::string() : found->second;
}

bool console_error_shown()
{
    return console.error_shown;
}

bool console_information_shown()
{
    return console.information_shown;
}

extern "C" {

INT_PTR WINAPI DialogBoxParamA(HINSTANCE, LPCSTR, HWND, DLGPROC, LPARAM)
{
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
    std::string held = console_control_text(id);
    size_t count
        = held.size() < static_cast<size_t>(size - 1) ? held.size() : static_cast<size_t>(size - 1);
    std::memcpy(text, held.data(), count);
    text[count] = '\0';
    return static_cast<UINT>(count);
}

BOOL WINAPI SetDlgItemTextA(HWND, int id, LPCSTR text)
{
    console_set_control_text(id, text ? text : "");
    return TRUE;
}

LRESULT WINAPI SendDlgItemMessageA(HWND, int id, UINT message, WPARAM wparam, LPARAM)
{
    size_t& lines = console.lines;
    switch (message) {
    case LB_ADDSTRING:
        return static_cast<LRESULT>(lines++);
    case LB_DELETESTRING:
        if (wparam >= lines)
            return LB_ERR;
        return static_cast<LRESULT>(--lines);
    case LB_RESETCONTENT:
        lines = 0;
        return 0;
    case LB_GETCURSEL:
        return LB_ERR; // nothing is ever selected
    case LB_GETCOUNT:
        return static_cast<LRESULT>(lines);
    case BM_SETCHECK:
        console.checks[id] = static_cast<int>(wparam);
        return 0;
    case BM_GETCHECK: {
        auto found = console.checks.find(id);
        return found == console.checks.end() ? BST_UNCHECKED : found->second;
    }
    default:
        return 0;
    }
}

int WINAPI MessageBoxA(HWND, LPCSTR raw_text, LPCSTR, UINT style)
{
    UINT buttons = style & MB_TYPEMASK;
    UINT icon = style & MB_ICONMASK;
    // stdout first, so that the two streams read in the order the boxes came.
    std::fflush(stdout);
    progress_hold held;
    if (buttons == MB_OK && icon == MB_ICONINFORMATION) {
        console.information_shown = true;
        if (console.quiet || console.stdout_taken)
            return IDOK;
        std::printf("%s\n", terminal_line(raw_text).c_str());
        std::fflush(stdout);
        return IDOK;
    }
    if (buttons == MB_YESNO || buttons == MB_YESNOCANCEL) {
        std::string told;
        int answer = IDNO;
        if (ends_with(raw_text, CONTINUE_QUESTION))
            answer = answer_continue(raw_text, &told);
        else if (starts_with(raw_text, "file_id.diz found"))
            answer = answer_diz(raw_text, &told);
        else if (!console.quiet)
            told = std::string(raw_text) + " No";
        // Paths in messages come from projects too, so they reach the terminal escaped.
        if (!told.empty())
            std::fprintf(stderr, CLI_MESSAGE_PREFIX "%s\n", terminal_line(told).c_str());
        return answer;
    }
    console.error_shown = true;
    std::fprintf(
        stderr, CLI_MESSAGE_PREFIX "%s\n", terminal_line(raw_text + detail_of(raw_text)).c_str());
    return buttons == MB_OKCANCEL ? IDCANCEL : IDOK;
}

HWND WINAPI GetActiveWindow(void)
{
    return console_window();
}

// The command line names every path itself; a chooser, should one be asked for, is
// answered as cancelled.
BOOL WINAPI GetOpenFileNameA(LPOPENFILENAMEA chooser)
{
    if (chooser->lpstrFile != nullptr && chooser->nMaxFile > 0)
        chooser->lpstrFile[0] = '\0';
    return FALSE;
}

BOOL WINAPI GetSaveFileNameA(LPOPENFILENAMEA chooser)
{
    return GetOpenFileNameA(chooser);
}

} // extern "C"
