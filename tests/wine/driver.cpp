// Test driver for sectorsmith.exe under Wine: a Win32 console program that starts the
// real program and works its dialog, choosers and message boxes as a user would.
//
// It reads one command per line on stdin, fields separated by tabs, and answers each
// with one line on stdout: "ok" and any fields, or "fail" and the reason. Actions are
// posted so the driver never blocks on the program's modal loops; queries use
// SendMessageTimeout; every wait is bounded.
#include <windows.h>

#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

static const char* const DIALOG_CAPTION = "sectorsmith v.1.0 by Quorrel";
static const DWORD WAIT_MS = 20000;
static const UINT QUERY_MS = 5000;
static const DWORD POLL_MS = 20;

// The chooser's file-name box (an Edit inside a ComboBox inside a ComboBoxEx32 in
// Wine 8, all with this id), the older plain Edit id, and a message box's text.
static const int CHOOSER_NAME_ID = 0x47c;
static const int CHOOSER_NAME_OLD_ID = 0x480;
static const int BOX_TEXT_ID = 0xFFFF;

static PROCESS_INFORMATION app;
static bool app_started = false;
static HWND dialog = nullptr;

static std::wstring to_wide(const std::string& text)
{
    if (text.empty())
        return std::wstring();
    int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), (int)text.size(), nullptr, 0);
    std::wstring wide(size, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), (int)text.size(), &wide[0], size);
    return wide;
}

static std::string to_utf8(const std::wstring& wide)
{
    if (wide.empty())
        return std::string();
    int size = WideCharToMultiByte(
        CP_UTF8, 0, wide.data(), (int)wide.size(), nullptr, 0, nullptr, nullptr);
    std::string text(size, '\0');
    WideCharToMultiByte(
        CP_UTF8, 0, wide.data(), (int)wide.size(), &text[0], size, nullptr, nullptr);
    return text;
}

static bool send_query(HWND window, UINT message, WPARAM wparam, LPARAM lparam, DWORD_PTR* result)
{
    *result = 0;
    return SendMessageTimeoutW(window, message, wparam, lparam, SMTO_ABORTIFHUNG, QUERY_MS, result)
        != 0;
}

static bool window_text(HWND window, std::string* text)
{
    DWORD_PTR length = 0;
    if (!send_query(window, WM_GETTEXTLENGTH, 0, 0, &length))
        return false;
    std::vector<wchar_t> buffer(length + 1, L'\0');
    DWORD_PTR copied = 0;
    if (!send_query(window, WM_GETTEXT, buffer.size(), (LPARAM)buffer.data(), &copied))
        return false;
    *text = to_utf8(std::wstring(buffer.data(), copied));
    return true;
}

static std::string class_of(HWND window)
{
    wchar_t name[64] = { 0 };
    GetClassNameW(window, name, 64);
    return to_utf8(name);
}

static bool is_app_window(HWND window)
{
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    return app_started && process == app.dwProcessId && IsWindowVisible(window);
}

static BOOL CALLBACK collect_window(HWND window, LPARAM list)
{
    if (is_app_window(window))
        ((std::vector<HWND>*)list)->push_back(window);
    return TRUE;
}

static std::vector<HWND> app_windows()
{
    std::vector<HWND> windows;
    EnumWindows(collect_window, (LPARAM)&windows);
    return windows;
}

static BOOL CALLBACK collect_child(HWND window, LPARAM list)
{
    ((std::vector<HWND>*)list)->push_back(window);
    return TRUE;
}

// EnumChildWindows walks every descendant, not only the direct children.
static std::vector<HWND> descendants(HWND window)
{
    std::vector<HWND> windows;
    EnumChildWindows(window, collect_child, (LPARAM)&windows);
    return windows;
}

static bool is_dialog_class(HWND window)
{
    return class_of(window) == "#32770";
}

static HWND chooser_name_box(HWND chooser)
{
    HWND old_box = nullptr;
    for (HWND child : descendants(chooser)) {
        if (class_of(child) != "Edit")
            continue;
        int id = GetDlgCtrlID(child);
        if (id == CHOOSER_NAME_ID)
            return child;
        if (id == CHOOSER_NAME_OLD_ID)
            old_box = child;
    }
    return old_box;
}

// A message box; the main dialog's unnamed statics share the id of a box's text.
static HWND find_box()
{
    for (HWND window : app_windows())
        if (window != dialog && is_dialog_class(window) && GetDlgItem(window, BOX_TEXT_ID)
            && !chooser_name_box(window))
            return window;
    return nullptr;
}

static HWND find_chooser()
{
    for (HWND window : app_windows())
        if (window != dialog && is_dialog_class(window) && IsWindowEnabled(window)
            && chooser_name_box(window))
            return window;
    return nullptr;
}

// What the program shows right now, for the reason of a failed step.
static std::string describe_screen()
{
    if (!app_started)
        return "no program running";
    DWORD code = 0;
    if (GetExitCodeProcess(app.hProcess, &code) && code != STILL_ACTIVE)
        return "program exited with status " + std::to_string(code);
    std::string shown;
    for (HWND window : app_windows()) {
        wchar_t caption[256] = { 0 };
        GetWindowTextW(window, caption, 256);
        shown += " [" + class_of(window) + " \"" + to_utf8(caption) + "\"";
        HWND text_box = window == dialog ? nullptr : GetDlgItem(window, BOX_TEXT_ID);
        std::string text;
        if (text_box && window_text(text_box, &text))
            shown += " text \"" + text + "\"";
        shown += "]";
    }
    return shown.empty() ? "no window shown" : "showing" + shown;
}

template <typename Condition> static bool wait_until(Condition condition)
{
    ULONGLONG deadline = GetTickCount64() + WAIT_MS;
    for (;;) {
        if (condition())
            return true;
        if (GetTickCount64() > deadline)
            return false;
        Sleep(POLL_MS);
    }
}

static void reply(const std::string& line)
{
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

static void fail(const std::string& reason)
{
    reply("fail\t" + reason + "; " + describe_screen());
}

static HWND control(const std::string& id)
{
    return dialog ? GetDlgItem(dialog, std::atoi(id.c_str())) : nullptr;
}

static void post_click(HWND button)
{
    PostMessageW(button, BM_CLICK, 0, 0);
}

static void stop_app()
{
    if (!app_started)
        return;
    if (WaitForSingleObject(app.hProcess, 0) == WAIT_TIMEOUT) {
        TerminateProcess(app.hProcess, 99);
        WaitForSingleObject(app.hProcess, WAIT_MS);
    }
    CloseHandle(app.hProcess);
    if (app.hThread != nullptr)
        CloseHandle(app.hThread);
    app_started = false;
    dialog = nullptr;
}

// Waits for the dialog of the program just started, and answers.
static void wait_for_dialog()
{
    app_started = true;
    bool shown = wait_until([] {
        for (HWND window : app_windows()) {
            wchar_t caption[256] = { 0 };
            GetWindowTextW(window, caption, 256);
            if (to_utf8(caption) == DIALOG_CAPTION) {
                dialog = window;
                return true;
            }
        }
        return false;
    });
    if (!shown) {
        fail("the dialog did not appear");
        return;
    }
    reply("ok");
}

// start EXE FOLDER [ARGUMENT]: runs the program with FOLDER as its current directory,
// and ARGUMENT quoted on its command line when given, and waits for its dialog.
static void start(const std::vector<std::string>& args)
{
    stop_app();
    std::wstring exe = to_wide(args.at(1));
    std::wstring folder = to_wide(args.at(2));
    std::wstring command = L"\"" + exe + L"\"";
    if (args.size() > 3)
        command += L" \"" + to_wide(args.at(3)) + L"\"";
    STARTUPINFOW startup;
    std::memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    // Wine has been seen to refuse one start in a whole run (error 1359, an internal
    // error) where the same start works every other time, so a refused start is tried
    // again a few times before the scenario fails.
    bool created = false;
    DWORD error = 0;
    for (int attempt = 0; attempt < 5 && !created; ++attempt) {
        if (attempt > 0)
            Sleep(200);
        std::memset(&app, 0, sizeof app);
        created = CreateProcessW(exe.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr,
            folder.c_str(), &startup, &app) != 0;
        if (!created)
            error = GetLastError();
    }
    if (!created) {
        reply("fail\tcannot start " + args.at(1) + ", error " + std::to_string(error));
        return;
    }
    wait_for_dialog();
}

// open FILE FOLDER: opens FILE as a double-click in Explorer does, through the program
// its file type names, with FOLDER as the current directory, and waits for the dialog.
static void open_file(const std::vector<std::string>& args)
{
    stop_app();
    std::wstring file = to_wide(args.at(1));
    std::wstring folder = to_wide(args.at(2));
    SHELLEXECUTEINFOW shell;
    std::memset(&shell, 0, sizeof shell);
    shell.cbSize = sizeof shell;
    shell.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    shell.lpVerb = L"open";
    shell.lpFile = file.c_str();
    shell.lpDirectory = folder.c_str();
    shell.nShow = SW_SHOWNORMAL;
    std::memset(&app, 0, sizeof app);
    if (!ShellExecuteExW(&shell) || shell.hProcess == nullptr) {
        reply("fail\tcannot open " + args.at(1) + ", error " + std::to_string(GetLastError()));
        return;
    }
    app.hProcess = shell.hProcess;
    app.dwProcessId = GetProcessId(shell.hProcess);
    wait_for_dialog();
}

static void set_text(const std::vector<std::string>& args)
{
    HWND box = control(args.at(1));
    std::string wanted = args.size() > 2 ? args[2] : "";
    std::wstring wide = to_wide(wanted);
    DWORD_PTR result = 0;
    std::string shown;
    if (!box || !send_query(box, WM_SETTEXT, 0, (LPARAM)wide.c_str(), &result)
        || !window_text(box, &shown) || shown != wanted) {
        fail("cannot set the text of control " + args.at(1));
        return;
    }
    reply("ok");
}

static void get_text(const std::vector<std::string>& args)
{
    HWND box = control(args.at(1));
    std::string text;
    if (!box || !window_text(box, &text)) {
        fail("cannot read control " + args.at(1));
        return;
    }
    reply("ok\t" + text);
}

// wait-text ID TEXT: the visible effect of a click that changes a control's text.
static void wait_text(const std::vector<std::string>& args)
{
    HWND box = control(args.at(1));
    std::string wanted = args.size() > 2 ? args[2] : "";
    std::string text;
    if (!box || !wait_until([&] { return window_text(box, &text) && text == wanted; })) {
        fail("control " + args.at(1) + " shows \"" + text + "\", not \"" + wanted + "\"");
        return;
    }
    reply("ok");
}

static void checked(const std::vector<std::string>& args)
{
    HWND button = control(args.at(1));
    DWORD_PTR state = 0;
    if (!button || !send_query(button, BM_GETCHECK, 0, 0, &state)) {
        fail("cannot read button " + args.at(1));
        return;
    }
    reply("ok\t" + std::to_string(state));
}

static void click(const std::vector<std::string>& args)
{
    HWND button = control(args.at(1));
    if (!button) {
        fail("no control " + args.at(1));
        return;
    }
    post_click(button);
    reply("ok");
}

// key ID VK: a key pressed while control ID has the focus; the dialog manager turns
// Esc and Enter into commands.
static void key(const std::vector<std::string>& args)
{
    HWND target = control(args.at(1));
    WPARAM code = (WPARAM)std::strtoul(args.at(2).c_str(), nullptr, 0);
    if (!target) {
        fail("no control " + args.at(1));
        return;
    }
    PostMessageW(target, WM_KEYDOWN, code, 1);
    PostMessageW(target, WM_KEYUP, code, (LPARAM)0xC0000001u);
    reply("ok");
}

// close: the close box of the caption.
static void close_box(const std::vector<std::string>&)
{
    if (!dialog) {
        fail("no dialog");
        return;
    }
    PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
    reply("ok");
}

// box: waits for a message box; answers its caption and text.
static void box(const std::vector<std::string>&)
{
    HWND found = nullptr;
    if (!wait_until([&] { return (found = find_box()) != nullptr; })) {
        fail("no message box appeared");
        return;
    }
    wchar_t caption[256] = { 0 };
    GetWindowTextW(found, caption, 256);
    std::string text;
    if (!window_text(GetDlgItem(found, BOX_TEXT_ID), &text)) {
        fail("cannot read the message box");
        return;
    }
    reply("ok\t" + to_utf8(caption) + "\t" + text);
}

// answer ID: presses the message box's button ID (IDOK, IDYES, ...) and waits for the
// box to go.
static void answer(const std::vector<std::string>& args)
{
    HWND found = find_box();
    HWND button = found ? GetDlgItem(found, std::atoi(args.at(1).c_str())) : nullptr;
    if (!button || !IsWindowVisible(button)) {
        fail("no message box with button " + args.at(1));
        return;
    }
    post_click(button);
    if (!wait_until([&] { return !IsWindow(found) || !IsWindowVisible(found); })) {
        fail("the message box stayed");
        return;
    }
    reply("ok");
}

// choose PATH: types PATH into the chooser's file-name box and presses its OK; with no
// PATH, presses Cancel. Waits for the chooser to go.
static void choose(const std::vector<std::string>& args)
{
    HWND chooser = nullptr;
    if (!wait_until([&] { return (chooser = find_chooser()) != nullptr; })) {
        fail("no chooser appeared");
        return;
    }
    HWND button = nullptr;
    if (args.size() > 1 && !args[1].empty()) {
        HWND name_box = chooser_name_box(chooser);
        std::wstring wide = to_wide(args[1]);
        DWORD_PTR result = 0;
        std::string shown;
        bool typed = wait_until([&] {
            return send_query(name_box, WM_SETTEXT, 0, (LPARAM)wide.c_str(), &result)
                && window_text(name_box, &shown) && shown == args[1];
        });
        if (!typed) {
            fail("cannot type into the chooser");
            return;
        }
        button = GetDlgItem(chooser, IDOK);
    } else {
        button = GetDlgItem(chooser, IDCANCEL);
    }
    if (!button) {
        fail("the chooser has no such button");
        return;
    }
    post_click(button);
    if (!wait_until([&] { return !IsWindow(chooser) || !IsWindowVisible(chooser); })) {
        fail("the chooser stayed");
        return;
    }
    reply("ok");
}

// lines: the list box's lines, read with the W form (the A form answers UTF-16 across
// processes under Wine).
static void lines(const std::vector<std::string>&)
{
    HWND list = control("1011");
    DWORD_PTR count = 0;
    if (!list || !send_query(list, LB_GETCOUNT, 0, 0, &count) || (LRESULT)count < 0) {
        fail("cannot read the list");
        return;
    }
    std::string answer = "ok\t";
    answer += std::to_string(count);
    for (DWORD_PTR i = 0; i < count; ++i) {
        DWORD_PTR length = 0;
        if (!send_query(list, LB_GETTEXTLEN, i, 0, &length) || (LRESULT)length < 0) {
            fail("cannot read line " + std::to_string(i));
            return;
        }
        std::vector<wchar_t> buffer(length + 1, L'\0');
        DWORD_PTR copied = 0;
        if (!send_query(list, LB_GETTEXT, i, (LPARAM)buffer.data(), &copied)) {
            fail("cannot read line " + std::to_string(i));
            return;
        }
        answer += '\t';
        answer += to_utf8(std::wstring(buffer.data(), copied));
    }
    reply(answer);
}

static void wait_count(const std::vector<std::string>& args)
{
    HWND list = control("1011");
    DWORD_PTR count = 0;
    DWORD_PTR wanted = std::strtoul(args.at(1).c_str(), nullptr, 10);
    if (!list || !wait_until([&] {
            return send_query(list, LB_GETCOUNT, 0, 0, &count) && count == wanted;
        })) {
        fail("the list holds " + std::to_string(count) + " lines, not " + args.at(1));
        return;
    }
    reply("ok");
}

static void selection(const std::vector<std::string>&)
{
    HWND list = control("1011");
    DWORD_PTR index = 0;
    if (!list || !send_query(list, LB_GETCURSEL, 0, 0, &index)) {
        fail("cannot read the selection");
        return;
    }
    reply("ok\t" + std::to_string((LRESULT)index));
}

// dblclick I: a double-click with the mouse on line I of the list box.
static void double_click(const std::vector<std::string>& args)
{
    HWND list = control("1011");
    DWORD_PTR height = 0;
    if (!list || !send_query(list, LB_GETITEMHEIGHT, 0, 0, &height) || (LRESULT)height <= 0) {
        fail("cannot measure the list");
        return;
    }
    int line = std::atoi(args.at(1).c_str());
    LPARAM point = MAKELPARAM(4, (int)height * line + (int)height / 2);
    PostMessageW(list, WM_LBUTTONDOWN, MK_LBUTTON, point);
    PostMessageW(list, WM_LBUTTONUP, 0, point);
    PostMessageW(list, WM_LBUTTONDBLCLK, MK_LBUTTON, point);
    PostMessageW(list, WM_LBUTTONUP, 0, point);
    reply("ok");
}

// rect: where the dialog lies on the screen, for a screenshot.
static void rect(const std::vector<std::string>&)
{
    RECT area;
    if (!dialog || !GetWindowRect(dialog, &area)) {
        fail("no dialog");
        return;
    }
    reply("ok\t" + std::to_string(area.left) + "\t" + std::to_string(area.top) + "\t"
        + std::to_string(area.right - area.left) + "\t" + std::to_string(area.bottom - area.top));
}

// exit: waits for the program to end; answers its exit status.
static void wait_exit(const std::vector<std::string>&)
{
    if (!app_started) {
        fail("no program running");
        return;
    }
    if (WaitForSingleObject(app.hProcess, WAIT_MS) != WAIT_OBJECT_0) {
        fail("the program did not end");
        return;
    }
    DWORD code = 0;
    GetExitCodeProcess(app.hProcess, &code);
    CloseHandle(app.hProcess);
    if (app.hThread != nullptr)
        CloseHandle(app.hThread);
    app_started = false;
    dialog = nullptr;
    reply("ok\t" + std::to_string(code));
}

// idle: nothing but the dialog is shown and the program is still running.
static void idle(const std::vector<std::string>&)
{
    std::vector<HWND> windows = app_windows();
    DWORD code = 0;
    bool running = app_started && GetExitCodeProcess(app.hProcess, &code) && code == STILL_ACTIVE;
    if (!running || windows.size() != 1 || windows[0] != dialog) {
        fail("not idle");
        return;
    }
    reply("ok");
}

static std::vector<std::string> split_fields(const std::string& line)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? tab : tab - start));
        if (tab == std::string::npos)
            return fields;
        start = tab + 1;
    }
}

struct command {
    const char* name;
    size_t least_fields;
    void (*run)(const std::vector<std::string>&);
};

static const command COMMANDS[] = {
    { "start", 3, start },
    { "open", 3, open_file },
    { "set", 2, set_text },
    { "text", 2, get_text },
    { "wait-text", 2, wait_text },
    { "checked", 2, checked },
    { "click", 2, click },
    { "key", 3, key },
    { "close", 1, close_box },
    { "box", 1, box },
    { "answer", 2, answer },
    { "choose", 1, choose },
    { "lines", 1, lines },
    { "wait-count", 2, wait_count },
    { "selection", 1, selection },
    { "dblclick", 2, double_click },
    { "rect", 1, rect },
    { "exit", 1, wait_exit },
    { "idle", 1, idle },
};

int main()
{
    // Under Wine a console program's text-mode stdout turns LF into CR LF.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stdin), _O_BINARY);

    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, stdin)) {
        std::string line(buffer);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        if (line.empty())
            continue;
        std::vector<std::string> fields = split_fields(line);
        const command* found = nullptr;
        for (const command& known : COMMANDS)
            if (fields[0] == known.name)
                found = &known;
        if (!found)
            reply("fail\tunknown command " + fields[0]);
        else if (fields.size() < found->least_fields)
            reply("fail\ttoo few fields for " + fields[0]);
        else
            found->run(fields);
    }
    stop_app();
    return 0;
}
