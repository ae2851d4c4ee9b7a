// The benchmarks' window system: every call answers at once and draws nothing.
#include "quiet_platform.h"

namespace {

// Only has to differ from null; nothing here looks behind it.
HWND__* const window = reinterpret_cast<HWND__*>(uintptr_t { 1 });
std::string last_message;
UINT last_style = 0;

} // namespace

HWND quiet_window()
{
    return window;
}

const std::string& quiet_last_message()
{
    return last_message;
}

UINT quiet_last_style()
{
    return last_style;
}

void quiet_forget_messages()
{
    last_message.clear();
    last_style = 0;
}

extern "C" {

INT_PTR WINAPI DialogBoxParamA(HINSTANCE, LPCSTR, HWND, DLGPROC, LPARAM)
{
    // -1 is the call's own sign of failure, so no dialog procedure ever runs.
    return -1;
}

BOOL WINAPI EndDialog(HWND, INT_PTR)
{
    return TRUE;
}

UINT WINAPI GetDlgItemTextA(HWND, int, LPSTR text, int size)
{
    // An empty field: terminated text and length 0. With no room, not even the terminator is
    // written.
    if (size > 0)
        text[0] = '\0';
    return 0;
}

BOOL WINAPI SetDlgItemTextA(HWND, int, LPCSTR)
{
    return TRUE;
}

// List boxes are empty to any question and keep no line.
LRESULT WINAPI SendDlgItemMessageA(HWND, int, UINT message, WPARAM, LPARAM)
{
    // LB_ERR says that no line is selected; a plain 0 would mean the first line is.
    return message == LB_GETCURSEL ? LB_ERR : 0;
}

int WINAPI MessageBoxA(HWND, LPCSTR text, LPCSTR, UINT style)
{
    // Copied, so the text outlives the caller's buffer until the next box or
    // quiet_forget_messages.
    last_message = text;
    last_style = style;
    // The mask drops icon and default-button bits, so MB_YESNO | MB_ICONQUESTION still counts as
    // MB_YESNO.
    UINT buttons = style & MB_TYPEMASK;
    return buttons == MB_YESNO || buttons == MB_YESNOCANCEL ? IDYES : IDOK;
}

HWND WINAPI GetActiveWindow(void)
{
    return window;
}

BOOL WINAPI GetOpenFileNameA(LPOPENFILENAMEA chooser)
{
    // Answers as if the user had cancelled, with the name emptied as well.
    if (chooser->nMaxFile > 0)
        chooser->lpstrFile[0] = '\0';
    return FALSE;
}

BOOL WINAPI GetSaveFileNameA(LPOPENFILENAMEA chooser)
{
    if (chooser->nMaxFile > 0)
        chooser->lpstrFile[0] = '\0';
    return FALSE;
}
}
