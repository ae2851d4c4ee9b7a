// The Windows file calls behind file_io, in the system's ANSI code page: each path is
// converted with MultiByteToWideChar(CP_ACP) and handed to the wide calls.
#include "common/windows_files.h"

#ifdef _WIN32

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>

// Paths are turned into UTF-16 here, worked on in that form, and converted back only where a
// caller wants text. to_wide and to_ansi refuse what they cannot convert exactly, and to_wide
// refuses an empty path too, so such a name stops before it reaches the file system. The stream
// functions work on the system handle beneath a FILE, and the interrupt functions share a small
// table of paths under one lock.
static bool to_wide(const char* path, std::wstring* wide)
{
    wide->clear();
    if (path[0] == '\0')
        return false;
    // With length -1 the size counts the terminator, so "a.b" gives 4; the extra character is
    // dropped at the end.
    int size = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
    if (size <= 0)
        return false;
    wide->resize(static_cast<size_t>(size));
    if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path, -1, &(*wide)[0], size) != size)
        return false;
    wide->pop_back(); // the terminator
    return true;
}

// False for a name the code page cannot spell: a stand-in character would name another
// file, or none.
static bool to_ansi(const std::wstring& wide, std::string* text)
{
    text->clear();
    if (wide.empty())
        return true;
    BOOL lossy = FALSE;
    int size = WideCharToMultiByte(
        CP_ACP, WC_NO_BEST_FIT_CHARS, wide.c_str(), -1, nullptr, 0, nullptr, &lossy);
    if (size <= 0 || lossy)
        return false;
    text->resize(static_cast<size_t>(size));
    if (WideCharToMultiByte(
            CP_ACP, WC_NO_BEST_FIT_CHARS, wide.c_str(), -1, &(*text)[0], size, nullptr, &lossy)
            != size
        || lossy)
        return false;
    text->pop_back();
    return true;
}

// UTF-8 text and the code page's, through UTF-16; false for text that is not valid in
// the one or cannot be spelt in the other.
static bool utf8_to_wide(const std::string& text, std::wstring* wide)
{
    wide->clear();
    if (text.empty())
        return true;
    int size = MultiByteToWideChar(
        CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (size <= 0)
        return false;
    wide->resize(static_cast<size_t>(size));
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
               static_cast<int>(text.size()), &(*wide)[0], size)
        == size;
}

bool windows_from_utf8(const std::string& text, std::string* ansi)
{
    std::wstring wide;
    // A zero character inside the text would cut the name short once it is used as a C string, so
    // it is refused.
    return utf8_to_wide(text, &wide) && wide.find(L'\0') == std::wstring::npos
        && to_ansi(wide, ansi);
}

bool windows_to_utf8(const std::string& ansi, std::string* text)
{
    text->clear();
    if (ansi.empty())
        return true;
    std::wstring wide;
    if (!to_wide(ansi.c_str(), &wide))
        return false;
    int size = WideCharToMultiByte(
        CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return false;
    text->resize(static_cast<size_t>(size));
    return WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &(*text)[0],
               size, nullptr, nullptr)
        == size;
}

// Where the file name starts: after the last '\', '/' or drive colon. Found in UTF-16,
// where a '\' is never the second byte of a double-byte character.
static size_t name_start(const std::wstring& path)
{
    // "C:a.bin" gives 2 and a bare name 0; a path ending in a separator gives its own length,
    // which means it has no file name.
    size_t slash = path.find_last_of(L"\\/:");
    return slash == std::wstring::npos ? 0 : slash + 1;
}

windows_path_kind windows_kind_of(const char* path)
{
    std::wstring wide;
    if (!to_wide(path, &wide))
        return WINDOWS_BAD_NAME;
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return WINDOWS_MISSING;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return WINDOWS_FOLDER;
    return (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? WINDOWS_READ_ONLY : WINDOWS_FILE;
}

FILE* windows_open(const char* path, const wchar_t* mode)
{
    std::wstring wide;
    return to_wide(path, &wide) ? _wfopen(wide.c_str(), mode) : nullptr;
}

static HANDLE handle_of(FILE* stream)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

bool windows_on_disk(FILE* stream)
{
    return GetFileType(handle_of(stream)) == FILE_TYPE_DISK;
}

// Reads exactly count bytes or fails, and reaching the end early is a failure. It goes past the
// stream's buffer, so written data still held there is not seen.
bool windows_read_at(FILE* stream, long long position, void* into, size_t count)
{
    unsigned char* at = static_cast<unsigned char*>(into);
    while (count > 0) {
        OVERLAPPED where {};
        where.Offset = static_cast<DWORD>(position);
        where.OffsetHigh = static_cast<DWORD>(static_cast<unsigned long long>(position) >> 32);
        // ReadFile counts in 32 bits, so large reads go in pieces of at most 1 GiB; 2.5 GiB takes
        // at least three.
        DWORD wanted = count > (1u << 30) ? (1u << 30) : static_cast<DWORD>(count);
        DWORD read = 0;
        if (!ReadFile(handle_of(stream), at, wanted, &read, &where) || read == 0)
            return false;
        at += read;
        position += read;
        count -= read;
    }
    return true;
}

// Finds out by opening, since attributes tell nothing of access rights or of another program's
// sharing. OPEN_EXISTING neither creates nor empties the file, and on_disk is set only on success.
bool windows_opens_for_writing(const char* path, bool* on_disk)
{
    std::wstring wide;
    if (!to_wide(path, &wide))
        return false;
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
        nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    *on_disk = GetFileType(file) == FILE_TYPE_DISK;
    CloseHandle(file);
    return true;
}

static bool identity_of(const char* path, BY_HANDLE_FILE_INFORMATION* info)
{
    std::wstring wide;
    if (!to_wide(path, &wide))
        return false;
    // FILE_FLAG_BACKUP_SEMANTICS lets folders be opened too. Asking for attributes alone, with
    // full sharing, lets a file that others hold open be identified as well.
    HANDLE file = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    bool known = GetFileInformationByHandle(file, info) != 0;
    CloseHandle(file);
    return known;
}

// The two values together tell whether differently spelt paths or hard links lead to one file. The
// index joins two 32-bit halves: high 1 and low 5 give 0x100000005.
bool windows_identify_file(const char* path, uint64_t* volume, uint64_t* index)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!identity_of(path, &info))
        return false;
    *volume = info.dwVolumeSerialNumber;
    *index = static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    return true;
}

static std::wstring folder_of(const std::wstring& path)
{
    // The separator is still on at this point: "C:\a\b.bin" gives "C:\a\", trimmed below to
    // "C:\a". "C:a.bin" gives "C:", which means that drive's current folder.
    std::wstring folder = path.substr(0, name_start(path));
    // "C:\" and "\" are folders themselves; "C:\a\" is "C:\a".
    while (folder.size() > 1 && (folder.back() == L'\\' || folder.back() == L'/')
        && folder[folder.size() - 2] != L':')
        folder.pop_back();
    return folder;
}

// Has to run right after the failed call, before another one replaces the thread's last error.
// Codes other than missing and denied become EINVAL.
static void set_errno_from_system()
{
    DWORD error = GetLastError();
    errno = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ENOENT
        : error == ERROR_ACCESS_DENIED                                     ? EACCES
                                                                           : EINVAL;
}

bool windows_enter_folder_of(const char* path)
{
    std::wstring wide;
    if (!to_wide(path, &wide)) {
        errno = EINVAL;
        return false;
    }
    std::wstring folder = folder_of(wide);
    if (folder.empty())
        return true;
    if (SetCurrentDirectoryW(folder.c_str()) != 0)
        return true;
    set_errno_from_system();
    return false;
}

std::string windows_folder_part(const char* path)
{
    std::wstring wide;
    std::string folder;
    if (to_wide(path, &wide))
        to_ansi(folder_of(wide), &folder);
    return folder;
}

bool windows_full_path(const char* path, std::string* full)
{
    std::wstring wide;
    if (!to_wide(path, &wide)) {
        errno = EINVAL;
        return false;
    }
    std::wstring made(MAX_PATH, L'\0');
    for (;;) {
        DWORD length
            = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(made.size()), &made[0], nullptr);
        if (length == 0) {
            set_errno_from_system();
            return false;
        }
        // Too small a buffer returns the room needed, terminator included; success returns the
        // length without it. So 300 against a size of 260 grows the buffer to 300 and goes round
        // again, while 40 fits and trims it.
        bool fits = length < made.size();
        made.resize(length);
        if (fits)
            break;
    }
    if (!to_ansi(made, full)) {
        errno = EILSEQ;
        return false;
    }
    return true;
}

bool windows_utf8_path(const char* path, std::string* utf8)
{
    std::wstring wide;
    utf8->clear();
    if (!to_wide(path, &wide))
        return false;
    int size = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return false;
    utf8->resize(static_cast<size_t>(size));
    if (WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, &(*utf8)[0], size, nullptr, nullptr)
        != size)
        return false;
    utf8->pop_back();
    return true;
}

// Unlike windows_folder_part this keeps the trailing separator, so that a name can be appended
// directly: "C:\a\b.bin" gives "C:\a\". A bare name gives an empty folder, and a path without a
// file name fails.
bool windows_folder_of(const char* path, std::string* folder)
{
    std::wstring wide;
    if (!to_wide(path, &wide))
        return false;
    size_t start = name_start(wide);
    return start < wide.size() && to_ansi(wide.substr(0, start), folder);
}

// CREATE_NEW tests and creates in one step, so of two processes choosing the same name only one
// gets it and the other sees EEXIST. The caller owns the returned descriptor.
int windows_create_new(const char* path, int* error)
{
    std::wstring wide;
    if (!to_wide(path, &wide)) {
        *error = EINVAL;
        return -1;
    }
    // Shared for deletion, so that an interrupt can remove it while it is still open.
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE | DELETE,
        FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD failure = GetLastError();
        *error = failure == ERROR_FILE_EXISTS || failure == ERROR_ALREADY_EXISTS ? EEXIST
            : failure == ERROR_ACCESS_DENIED                                     ? EACCES
                                                                                 : EINVAL;
        return -1;
    }
    // On success the descriptor owns the handle, and closing it closes both. On failure the handle
    // is still owned here, so it is closed and the new file deleted.
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(file);
        DeleteFileW(wide.c_str());
        *error = EINVAL;
        return -1;
    }
    *error = 0;
    return fd;
}

bool windows_replace(const char* temp, const char* target)
{
    std::wstring from, to;
    if (!to_wide(temp, &from) || !to_wide(target, &to))
        return false;
    // ReplaceFileW carries the target's attributes and access list over to the new content, but
    // needs a target that exists. A new name, or a failed replacement, goes on to the plain move.
    if (GetFileAttributesW(to.c_str()) != INVALID_FILE_ATTRIBUTES
        && ReplaceFileW(
            to.c_str(), from.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr))
        return true;
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
        != 0;
}

void windows_remove(const char* path)
{
    std::wstring wide;
    if (to_wide(path, &wide))
        DeleteFileW(wide.c_str());
}

bool windows_sync(FILE* stream, bool cut_here)
{
    if (!windows_on_disk(stream))
        return true;
    // Cuts the file at the stream's position, dropping what longer earlier content left: position
    // 100 in a 250-byte file leaves 100 bytes. The flush below works beneath the C buffer, so the
    // stream has to be flushed beforehand.
    if (cut_here && _chsize_s(_fileno(stream), _ftelli64(stream)) != 0)
        return false;
    return FlushFileBuffers(handle_of(stream)) != 0;
}

void windows_empty(FILE* stream)
{
    // Flushed first, so that bytes still buffered are not written after the cut.
    if (std::fflush(stream) == 0 && windows_on_disk(stream))
        _chsize_s(_fileno(stream), 0);
}

bool windows_lock(FILE* stream)
{
    if (!windows_on_disk(stream))
        return true;
    // The range starts at offset 0 and spans the greatest length, so it still covers the file as
    // it grows. Without LOCKFILE_FAIL_IMMEDIATELY the call waits until another holder lets go.
    OVERLAPPED from_start = {};
    return LockFileEx(
               handle_of(stream), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &from_start)
        != 0;
}

// The console's handler runs on a thread of its own, so the slots are read and changed
// under a lock, which the handler keeps until the program has ended.
constexpr int INTERRUPT_SLOTS = 4;
static std::wstring interrupt_files[INTERRUPT_SLOTS];
static SRWLOCK interrupt_lock = SRWLOCK_INIT;

static BOOL WINAPI remove_files_on_interrupt(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    AcquireSRWLockExclusive(&interrupt_lock);
    for (const std::wstring& file : interrupt_files)
        if (!file.empty())
            DeleteFileW(file.c_str());
    // Ended with the status the system's own handler gives, but at once: its exit would
    // flush the C library's streams, whose locks a thread stopped mid-write may hold.
    TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
    return FALSE;
}

void windows_remove_on_interrupt_start()
{
    SetConsoleCtrlHandler(remove_files_on_interrupt, TRUE);
}

int windows_remove_on_interrupt(const char* path)
{
    std::wstring wide;
    if (!to_wide(path, &wide))
        return -1;
    int slot = -1;
    AcquireSRWLockExclusive(&interrupt_lock);
    // An empty string marks a free slot, and the search ends at the first: with 0 and 2 taken, it
    // returns 1. A full table returns -1, and the file is then not removed on interrupt.
    for (int free = 0; free < INTERRUPT_SLOTS && slot < 0; ++free)
        if (interrupt_files[free].empty()) {
            interrupt_files[free] = wide;
            slot = free;
        }
    ReleaseSRWLockExclusive(&interrupt_lock);
    return slot;
}

void windows_forget_on_interrupt(int slot)
{
    if (slot < 0)
        return;
    AcquireSRWLockExclusive(&interrupt_lock);
    interrupt_files[slot].clear();
    ReleaseSRWLockExclusive(&interrupt_lock);
}

unsigned long windows_process_id()
{
    return GetCurrentProcessId();
}

static bool process_ended(unsigned long process)
{
    HANDLE handle = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(process));
    // ERROR_INVALID_PARAMETER is what OpenProcess gives when no process has this number. After
    // another failure, such as denied access, the process may still run, so it counts as not
    // ended.
    if (handle == nullptr)
        return GetLastError() == ERROR_INVALID_PARAMETER;
    bool ended = WaitForSingleObject(handle, 0) == WAIT_OBJECT_0;
    CloseHandle(handle);
    return ended;
}

void windows_remove_stale(const std::string& folder, unsigned long (*owner_of)(const char* name))
{
    std::wstring wide_folder;
    if (!folder.empty() && !to_wide(folder.c_str(), &wide_folder))
        return;
    WIN32_FIND_DATAW found;
    // The pattern is appended directly, so folder has to end in its separator, as
    // windows_folder_of returns it; empty means the current folder.
    HANDLE search = FindFirstFileW((wide_folder + L".ss*.tmp").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        std::string name;
        // continue still evaluates the loop's FindNextFileW, so a name the code page cannot spell
        // is passed over and the search moves on.
        if (!to_ansi(found.cFileName, &name))
            continue;
        unsigned long process = owner_of(name.c_str());
        // A file stays when owner_of gives 0, when it belongs to this process, or when its owner
        // still runs. A process number in use again only delays the removal.
        if (process != 0 && process != GetCurrentProcessId() && process_ended(process))
            DeleteFileW((wide_folder + found.cFileName).c_str());
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

#endif
