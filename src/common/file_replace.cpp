// Replacing a patch or project: a new file made exclusively beside the target, synced,
// then renamed over it, so a kill, a full disk or a second build at once never leaves a
// mix of files; and the removal of such new files when a signal ends the program.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <string>

#include "common/file_io.h"
#include "common/messages.h"

#ifdef _WIN32
#include <io.h>

#include "common/windows_files.h"
#else
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdio_ext.h>
#endif

// New files are ".ss<pid>-<8 hex digits>.tmp": short, so a target of the longest name
// the file system allows still has room beside it, and carrying the writer's process,
// so that what a killed build left can be told from a build still running.
static const char TEMP_PREFIX[] = ".ss";
static const char TEMP_SUFFIX[] = ".tmp";
constexpr int NAME_ATTEMPTS = 100;
constexpr size_t TEMP_NAME_ROOM = 32;

static std::string temp_name(unsigned long process)
{
    static std::mt19937_64 numbers([] {
        std::random_device device;
        return (static_cast<uint64_t>(device()) << 32) ^ device();
    }());
    char name[TEMP_NAME_ROOM];
    std::snprintf(name, sizeof name, "%s%lu-%08x%s", TEMP_PREFIX, process,
        static_cast<unsigned>(numbers() & 0xffffffffu), TEMP_SUFFIX);
    return name;
}

// The process named by a temporary file, or 0 when the name is not one of ours.
static unsigned long temp_owner(const char* name)
{
    size_t prefix = sizeof TEMP_PREFIX - 1, suffix = sizeof TEMP_SUFFIX - 1;
    size_t length = std::strlen(name);
    if (length < prefix + 1 + 1 + 8 + suffix || std::strncmp(name, TEMP_PREFIX, prefix) != 0
        || std::strcmp(name + length - suffix, TEMP_SUFFIX) != 0)
        return 0;
    const char* dash = name + length - suffix - 9;
    if (*dash != '-')
        return 0;
    unsigned long process = 0;
    for (const char* digit = name + prefix; digit < dash; ++digit) {
        if (*digit < '0' || *digit > '9' || process > 0xfffffffful / 10)
            return 0;
        process = process * 10 + static_cast<unsigned long>(*digit - '0');
    }
    for (const char* hex = dash + 1; hex < dash + 9; ++hex)
        if (!((*hex >= '0' && *hex <= '9') || (*hex >= 'a' && *hex <= 'f')))
            return 0;
    return process;
}

static bool refuse(HWND owner, output_file* out)
{
    show_message(owner, with_path("Can't create file %s!", out->path.c_str()), MB_ICONERROR);
    return false;
}

static void start_output(const char* path, output_file* out)
{
    out->stream = nullptr;
    out->path = path;
    out->target_path = path;
    out->temp_path.clear();
    out->in_place = false;
    out->folder_fd = -1;
    out->cleanup_slot = -1;
    out->replaced_fd = -1;
}

static bool fail_write(HWND owner, output_file* out)
{
    show_message(owner, with_path("Can't write file %s!", out->path.c_str()), MB_ICONERROR);
    return false;
}

void use_output_stream(FILE* stream, const char* path, output_file* out)
{
    // Not ours to cut or empty: whatever reached a pipe is gone anyway, and a file
    // behind it was opened by whoever started the program.
    start_output(path, out);
    out->stream = stream;
}

#ifdef _WIN32

bool open_output(HWND owner, const char* path, output_file* out)
{
    start_output(path, out);
    windows_path_kind kind = windows_kind_of(path);
    if (kind == WINDOWS_BAD_NAME || kind == WINDOWS_FOLDER || kind == WINDOWS_READ_ONLY)
        return refuse(owner, out);
    bool exists = kind == WINDOWS_FILE;
    if (exists) {
        // Opening it, as a build once did, tells whether it may be written at all.
        bool on_disk = true;
        if (!windows_opens_for_writing(path, &on_disk))
            return refuse(owner, out);
        if (!on_disk) {
            out->stream = windows_open(path, L"wb");
            out->in_place = true;
            return out->stream != nullptr || refuse(owner, out);
        }
    }

    std::string folder;
    if (!windows_folder_of(path, &folder))
        return refuse(owner, out);
    windows_remove_stale(folder, temp_owner);
    int fd = -1;
    int error = 0;
    std::string temp;
    for (int attempt = 0; attempt < NAME_ATTEMPTS && fd < 0; ++attempt) {
        temp = folder + temp_name(windows_process_id());
        fd = windows_create_new(temp.c_str(), &error);
        if (fd < 0 && error != EEXIST)
            break;
    }
    if (fd < 0 && error == EACCES && exists) {
        // A folder we may not write, holding a file we may: that file is rewritten.
        out->stream = windows_open(path, L"r+b");
        out->in_place = true;
    } else if (fd >= 0) {
        out->stream = _fdopen(fd, "wb");
        if (out->stream == nullptr) {
            _close(fd);
            windows_remove(temp.c_str());
        } else {
            out->temp_path = temp;
        }
    }
    if (out->stream == nullptr)
        return refuse(owner, out);
    return true;
}

static void remove_temp(output_file* out)
{
    if (!out->temp_path.empty())
        windows_remove(out->temp_path.c_str());
}

static bool put_in_place(output_file* out)
{
    return windows_replace(out->temp_path.c_str(), out->target_path.c_str());
}

static bool sync_stream(FILE* stream, bool cut_here)
{
    return windows_sync(stream, cut_here);
}

// The stream's buffer cannot be dropped here, so the file is emptied whatever reached it.
static void empty_in_place(FILE* stream)
{
    windows_empty(stream);
}

void remove_temporary_files_on_signals()
{
}

#else

// The signal cleanup: each slot names a temporary file by its folder's descriptor and
// its name, so the handler needs nothing but unlinkat.
constexpr int CLEANUP_SLOTS = 4;
struct cleanup_entry {
    volatile sig_atomic_t used;
    int folder_fd;
    char name[TEMP_NAME_ROOM];
};
static cleanup_entry cleanup[CLEANUP_SLOTS];
static const int CLEANUP_SIGNALS[] = { SIGINT, SIGTERM, SIGHUP };

static void remove_temporary_files(int signal_number)
{
    int saved = errno;
    for (cleanup_entry& entry : cleanup)
        if (entry.used)
            unlinkat(entry.folder_fd, entry.name, 0);
    // Ended as the signal ends the program, once this handler returns.
    signal(signal_number, SIG_DFL);
    raise(signal_number);
    errno = saved;
}

void remove_temporary_files_on_signals()
{
    for (int signal_number : CLEANUP_SIGNALS) {
        struct sigaction action, before;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = remove_temporary_files;
        sigemptyset(&action.sa_mask);
        for (int other : CLEANUP_SIGNALS)
            sigaddset(&action.sa_mask, other);
        if (sigaction(signal_number, nullptr, &before) == 0 && before.sa_handler != SIG_IGN)
            sigaction(signal_number, &action, nullptr);
    }
}

// Held around the making and the renaming of a temporary file, so that the handler
// never sees a file the registry does not name, nor a name already renamed.
struct signals_held {
    sigset_t before;
    signals_held()
    {
        sigset_t held;
        sigemptyset(&held);
        for (int signal_number : CLEANUP_SIGNALS)
            sigaddset(&held, signal_number);
        sigprocmask(SIG_BLOCK, &held, &before);
    }
    ~signals_held() { sigprocmask(SIG_SETMASK, &before, nullptr); }
};

static int register_cleanup(int folder_fd, const std::string& name)
{
    for (int slot = 0; slot < CLEANUP_SLOTS; ++slot) {
        if (cleanup[slot].used)
            continue;
        cleanup[slot].folder_fd = folder_fd;
        std::snprintf(cleanup[slot].name, sizeof cleanup[slot].name, "%s", name.c_str());
        cleanup[slot].used = 1;
        return slot;
    }
    return -1;
}

static void unregister_cleanup(output_file* out)
{
    if (out->cleanup_slot >= 0)
        cleanup[out->cleanup_slot].used = 0;
    out->cleanup_slot = -1;
}

// Follows path's links to the file they end at, which need not exist; false for a loop
// or a link that cannot be read.
static bool final_target(const std::string& path, std::string* target)
{
    std::string current = path;
    for (int hop = 0; hop < 40; ++hop) {
        char link[4096];
        ssize_t length = readlink(current.c_str(), link, sizeof link);
        if (length < 0) {
            *target = current;
            return errno == EINVAL || errno == ENOENT;
        }
        if (static_cast<size_t>(length) == sizeof link)
            return false;
        std::string points_to(link, static_cast<size_t>(length));
        size_t slash = current.rfind('/');
        if (points_to[0] == '/' || slash == std::string::npos)
            current = points_to;
        else
            current = current.substr(0, slash + 1) + points_to;
    }
    return false;
}

static std::string file_name_part(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

static int open_folder(const std::string& target)
{
    size_t slash = target.rfind('/');
    std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    return open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// A file left by a build that died: its process is gone and nobody holds its lock
// (which also covers a writer whose process this system numbers differently).
static void remove_stale_files(int folder_fd)
{
    int listing = dup(folder_fd);
    DIR* folder = listing < 0 ? nullptr : fdopendir(listing);
    if (folder == nullptr) {
        if (listing >= 0)
            close(listing);
        return;
    }
    while (const dirent* entry = readdir(folder)) {
        unsigned long process = temp_owner(entry->d_name);
        if (process == 0 || process == static_cast<unsigned long>(getpid())
            || kill(static_cast<pid_t>(process), 0) == 0 || errno != ESRCH)
            continue;
        int fd = openat(folder_fd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat status;
        if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0)
            unlinkat(folder_fd, entry->d_name, 0);
        close(fd);
    }
    closedir(folder);
}

static bool in_place(HWND owner, output_file* out, int fd)
{
    out->stream = fdopen(fd, "wb");
    if (out->stream == nullptr) {
        close(fd);
        return refuse(owner, out);
    }
    out->in_place = true;
    return true;
}

bool open_output(HWND owner, const char* path, output_file* out)
{
    start_output(path, out);
    if (path[0] == '\0' || !final_target(path, &out->target_path))
        return refuse(owner, out);
    const std::string& target = out->target_path;
    struct stat status;
    bool exists = stat(target.c_str(), &status) == 0;
    if (!exists && errno != ENOENT)
        return refuse(owner, out);
    if (exists && S_ISDIR(status.st_mode))
        return refuse(owner, out);
    if (exists && !S_ISREG(status.st_mode)) {
        // A device or pipe cannot be replaced, only written.
        int fd = open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        return fd >= 0 ? in_place(owner, out, fd) : refuse(owner, out);
    }
    // Opening the target, as a build once did, tells whether it may be written at all.
    int writable = exists ? open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC) : -1;
    if (exists && writable < 0)
        return refuse(owner, out);

    std::string name_of_target = file_name_part(target);
    out->folder_fd = name_of_target.empty() ? -1 : open_folder(target);
    if (out->folder_fd < 0) {
        if (writable >= 0)
            close(writable);
        return refuse(owner, out);
    }
    remove_stale_files(out->folder_fd);

    int fd = -1;
    int error = 0;
    {
        signals_held held;
        std::string name;
        for (int attempt = 0; attempt < NAME_ATTEMPTS && fd < 0; ++attempt) {
            name = temp_name(static_cast<unsigned long>(getpid()));
            fd = openat(out->folder_fd, name.c_str(),
                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                exists ? 0600 : 0666);
            error = errno;
            if (fd < 0 && error != EEXIST)
                break;
        }
        if (fd >= 0) {
            out->temp_path = name;
            out->cleanup_slot = register_cleanup(out->folder_fd, name);
        }
    }
    if (fd < 0) {
        close(out->folder_fd);
        out->folder_fd = -1;
        // A folder we may not write, holding a file we may: that file is rewritten.
        if (writable >= 0 && (error == EACCES || error == EPERM))
            return in_place(owner, out, writable);
        if (writable >= 0)
            close(writable);
        return refuse(owner, out);
    }
    out->replaced_fd = writable;
    flock(fd, LOCK_EX | LOCK_NB);
    if (exists) {
        // Owner and mode as the replaced file had them, where this user may set them; a
        // file system without either keeps what it gives every file.
        // The mode is set after the owner, whose change clears the set-id bits.
        (void)!fchown(fd, status.st_uid, status.st_gid);
        (void)!fchmod(fd, status.st_mode & 07777);
    }
    out->stream = fdopen(fd, "wb");
    if (out->stream == nullptr) {
        close(fd);
        discard_output(out);
        return refuse(owner, out);
    }
    return true;
}

static void remove_temp(output_file* out)
{
    signals_held held;
    if (!out->temp_path.empty())
        unlinkat(out->folder_fd, out->temp_path.c_str(), 0);
    unregister_cleanup(out);
}

static bool put_in_place(output_file* out)
{
    bool moved;
    {
        signals_held held;
        moved = renameat(out->folder_fd, out->temp_path.c_str(), out->folder_fd,
                    file_name_part(out->target_path).c_str())
            == 0;
        if (moved)
            unregister_cleanup(out);
    }
    // The rename lasts only once the folder is on the disk; some file systems cannot
    // sync a folder and say so.
    return moved && (fsync(out->folder_fd) == 0 || errno == EINVAL);
}

static bool sync_stream(FILE* stream, bool cut_here)
{
    int fd = fileno(stream);
    struct stat status;
    if (fstat(fd, &status) != 0)
        return false;
    if (!S_ISREG(status.st_mode))
        return true;
    if (cut_here && ftruncate(fd, ftello(stream)) != 0)
        return false;
    return fsync(fd) == 0;
}

// Large files that lose their last name here are closed by a grandchild that keeps
// nothing else open and leaves the session, so the caller goes on at once and nothing
// waits on pipes or a terminal the freeing does not need. The grandchild waits for the
// caller's copy to close first, so that its own close is the one that frees.
constexpr off_t FREED_IN_BACKGROUND = 32 << 20;

static void let_go_of_replaced(output_file* out)
{
    int fd = out->replaced_fd;
    out->replaced_fd = -1;
    if (fd < 0)
        return;
    struct stat status;
    int caller_done[2];
    if (fstat(fd, &status) == 0 && status.st_nlink == 0 && status.st_size >= FREED_IN_BACKGROUND
        && pipe2(caller_done, O_CLOEXEC) == 0) {
        pid_t child = fork();
        if (child == 0) {
            // Only async-signal-safe calls: the caller may have threads.
            if (fork() == 0) {
                setsid();
                int low = std::min(fd, caller_done[0]), high = std::max(fd, caller_done[0]);
                if (low > 0)
                    close_range(0, static_cast<unsigned>(low) - 1, 0);
                close_range(static_cast<unsigned>(low) + 1, static_cast<unsigned>(high) - 1, 0);
                close_range(static_cast<unsigned>(high) + 1, ~0u, 0);
                char none;
                while (read(caller_done[0], &none, 1) < 0 && errno == EINTR) { }
                close(fd);
            }
            _exit(0);
        }
        close(fd);
        close(caller_done[1]);
        close(caller_done[0]);
        if (child > 0)
            while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) { }
        return;
    }
    close(fd);
}

static void empty_in_place(FILE* stream)
{
    int fd = fileno(stream);
    struct stat status;
    // Bytes still in the stream's buffer are dropped; only when some reached the file
    // is it emptied, so a build stopped early leaves the earlier file whole.
    __fpurge(stream);
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && lseek(fd, 0, SEEK_CUR) > 0)
        (void)!ftruncate(fd, 0);
}

#endif

// The folder and the replaced file, held open while the new file was written.
static void close_handles(output_file* out)
{
#ifndef _WIN32
    let_go_of_replaced(out);
    if (out->folder_fd >= 0)
        close(out->folder_fd);
    out->folder_fd = -1;
#else
    (void)out;
#endif
}

bool commit_output(HWND owner, output_file* out)
{
    bool written = std::ferror(out->stream) == 0;
    written = std::fflush(out->stream) == 0 && written;
    written = written && sync_stream(out->stream, out->in_place);
    if (!written && out->in_place)
        empty_in_place(out->stream);
    written = std::fclose(out->stream) == 0 && written;
    out->stream = nullptr;

    if (written && !out->temp_path.empty())
        written = put_in_place(out);
    if (!written)
        remove_temp(out);
    close_handles(out);
    return written || fail_write(owner, out);
}

void discard_output(output_file* out)
{
    if (out->stream != nullptr) {
        if (out->in_place)
            empty_in_place(out->stream);
        std::fclose(out->stream);
    }
    out->stream = nullptr;
    remove_temp(out);
    close_handles(out);
}
