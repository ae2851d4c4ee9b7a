// Replacing a patch or project: a new file made exclusively beside the target, synced,
// then renamed over it, so a kill, a full disk or a second build at once never leaves a
// mix of files; where only the target may be written, its rewrite under a lock with its
// first bytes written last; and the removal of such new files when a signal ends the
// program.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <string>

#include "common/durable_file.h"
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
    out->rewrite = nullptr;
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

enum placing { NOT_PLACED, PLACED_UNSYNCED, PLACED };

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
        // Locked for the whole rewrite, so racing builds rewrite it one after another.
        out->stream = windows_open(path, L"r+b");
        out->in_place = true;
        if (out->stream != nullptr && !windows_lock(out->stream)) {
            std::fclose(out->stream);
            out->stream = nullptr;
        }
    } else if (fd >= 0) {
        out->stream = _fdopen(fd, "wb");
        if (out->stream == nullptr) {
            _close(fd);
            windows_remove(temp.c_str());
        } else {
            out->temp_path = temp;
            out->cleanup_slot = windows_remove_on_interrupt(temp.c_str());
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
    windows_forget_on_interrupt(out->cleanup_slot);
    out->cleanup_slot = -1;
}

static placing put_in_place(output_file* out)
{
    // Windows has no sync of a folder that could fail after this.
    if (!windows_replace(out->temp_path.c_str(), out->target_path.c_str()))
        return NOT_PLACED;
    windows_forget_on_interrupt(out->cleanup_slot);
    out->cleanup_slot = -1;
    return PLACED;
}

static bool sync_new_file(output_file* out)
{
    return windows_sync(out->stream, false);
}

static bool finish_in_place(output_file* out)
{
    return windows_sync(out->stream, true);
}

// The stream's buffer cannot be dropped here, so the file is emptied whatever reached it.
static void empty_in_place(output_file* out)
{
    windows_empty(out->stream);
}

void prepare_output_signals()
{
    windows_remove_on_interrupt_start();
}

#else

// The signal cleanup: each slot names a temporary file by its folder's descriptor and
// its name, or a file rewritten in place by its descriptor, so the handler needs nothing
// but unlinkat and ftruncate.
constexpr int CLEANUP_SLOTS = 4;
struct cleanup_entry {
    volatile sig_atomic_t used;
    int folder_fd;
    char name[TEMP_NAME_ROOM];
    int rewritten_fd; // -1 for a temporary file
    volatile sig_atomic_t begun; // the rewrite has reached the file
};
static cleanup_entry cleanup[CLEANUP_SLOTS];
static const int CLEANUP_SIGNALS[] = { SIGINT, SIGTERM, SIGHUP };

static void remove_temporary_files(int signal_number)
{
    int saved = errno;
    for (cleanup_entry& entry : cleanup) {
        if (!entry.used)
            continue;
        if (entry.rewritten_fd < 0)
            unlinkat(entry.folder_fd, entry.name, 0);
        else if (entry.begun)
            (void)!ftruncate(entry.rewritten_fd, 0);
    }
    // Ended as the signal ends the program, once this handler returns.
    signal(signal_number, SIG_DFL);
    raise(signal_number);
    errno = saved;
}

void prepare_output_signals()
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
    // A write past the file-size limit then fails as on a full disk, and is told.
    signal(SIGXFSZ, SIG_IGN);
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

static int register_cleanup(int folder_fd, const std::string& name, int rewritten_fd)
{
    for (int slot = 0; slot < CLEANUP_SLOTS; ++slot) {
        if (cleanup[slot].used)
            continue;
        cleanup[slot].folder_fd = folder_fd;
        std::snprintf(cleanup[slot].name, sizeof cleanup[slot].name, "%s", name.c_str());
        cleanup[slot].rewritten_fd = rewritten_fd;
        cleanup[slot].begun = 0;
        cleanup[slot].used = 1;
        return slot;
    }
    return -1;
}

static void unregister_cleanup(int* slot)
{
    if (*slot >= 0)
        cleanup[*slot].used = 0;
    *slot = -1;
}

// Whether the kernel would follow the link at path, as fs.protected_symlinks has it: not
// another user's link in a sticky folder that anyone may write, unless the folder is
// that user's too. Where the setting cannot be read it counts as on, Debian's default.
static bool kernel_follows(const std::string& path)
{
    char setting = '1';
    int fd = open("/proc/sys/fs/protected_symlinks", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        if (read(fd, &setting, 1) != 1)
            setting = '1';
        close(fd);
    }
    if (setting == '0')
        return true;
    std::string folder = folder_part(path);
    struct stat link, holder;
    // The link was just read through its folder, so both are there; should either have
    // gone meanwhile, the walk's next step fails on its own.
    if (lstat(path.c_str(), &link) != 0
        || stat(folder.empty() ? "." : folder.c_str(), &holder) != 0)
        return true;
    const mode_t shared = S_ISVTX | S_IWOTH;
    return link.st_uid == geteuid() || (holder.st_mode & shared) != shared
        || holder.st_uid == link.st_uid;
}

enum link_walk { WALKED, LINK_REFUSED, WALK_FAILED };

// Follows path's links to the file they end at, which need not exist. WALK_FAILED for a
// loop or a link that cannot be read; LINK_REFUSED, with *target the link, for a link
// the kernel would not follow.
static link_walk final_target(const std::string& path, std::string* target)
{
    std::string current = path;
    for (int hop = 0; hop < 40; ++hop) {
        char link[4096];
        ssize_t length = readlink(current.c_str(), link, sizeof link);
        if (length < 0) {
            *target = current;
            return errno == EINVAL || errno == ENOENT ? WALKED : WALK_FAILED;
        }
        if (static_cast<size_t>(length) == sizeof link)
            return WALK_FAILED;
        if (!kernel_follows(current)) {
            *target = current;
            return LINK_REFUSED;
        }
        std::string points_to(link, static_cast<size_t>(length));
        size_t slash = current.rfind('/');
        if (points_to[0] == '/' || slash == std::string::npos)
            current = points_to;
        else
            current = current.substr(0, slash + 1) + points_to;
    }
    return WALK_FAILED;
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

// A target written in place goes through a stream of our own. A file's first bytes are
// kept back until commit_output writes them last; a pipe or device is written with
// SIGPIPE held, so that a reader gone is a failed write, told, not the program's end.
struct rewrite_state {
    int fd;
    bool regular;
    bool begun; // the file's first bytes are zeroed and synced
    off_t at; // where the next byte of the stream goes
    unsigned char head[OUTPUT_HEAD_SIZE];
    int cleanup_slot;
};

static bool write_all_at(int fd, const unsigned char* bytes, size_t size, off_t at)
{
    while (size > 0) {
        ssize_t done = pwrite(fd, bytes, size, at);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        bytes += done;
        size -= static_cast<size_t>(done);
        at += done;
    }
    return true;
}

// Until its first bytes are zero the file still reads as the earlier one, so only now
// may any other new byte reach it.
static bool begin_rewrite(rewrite_state* rewrite)
{
    if (rewrite->begun)
        return true;
    if (rewrite->cleanup_slot >= 0)
        cleanup[rewrite->cleanup_slot].begun = 1;
    rewrite->begun = true;
    static const unsigned char zeros[OUTPUT_HEAD_SIZE] = {};
    return write_all_at(rewrite->fd, zeros, sizeof zeros, 0) && fsync(rewrite->fd) == 0;
}

static ssize_t write_without_sigpipe(int fd, const unsigned char* bytes, size_t size)
{
    sigset_t pipe_signal, before, pending;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
    sigpending(&pending);
    bool already_pending = sigismember(&pending, SIGPIPE) == 1;
    size_t written = 0;
    while (written < size) {
        ssize_t done = write(fd, bytes + written, size - written);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            break;
        written += static_cast<size_t>(done);
    }
    int error = errno;
    if (written < size && error == EPIPE && !already_pending) {
        // The signal the write raised is taken here, before it can end the program.
        const timespec now = { 0, 0 };
        while (sigtimedwait(&pipe_signal, nullptr, &now) < 0 && errno == EINTR) { }
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    errno = error;
    return static_cast<ssize_t>(written);
}

static ssize_t write_in_place(void* cookie, const char* data, size_t size)
{
    rewrite_state* rewrite = static_cast<rewrite_state*>(cookie);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data);
    if (!rewrite->regular)
        return write_without_sigpipe(rewrite->fd, bytes, size);
    if (!begin_rewrite(rewrite))
        return 0;
    size_t held = 0;
    if (rewrite->at < static_cast<off_t>(OUTPUT_HEAD_SIZE)) {
        held = std::min(size, OUTPUT_HEAD_SIZE - static_cast<size_t>(rewrite->at));
        std::memcpy(rewrite->head + rewrite->at, bytes, held);
    }
    if (!write_all_at(
            rewrite->fd, bytes + held, size - held, rewrite->at + static_cast<off_t>(held)))
        return 0;
    rewrite->at += static_cast<off_t>(size);
    return static_cast<ssize_t>(size);
}

static int close_in_place(void* cookie)
{
    rewrite_state* rewrite = static_cast<rewrite_state*>(cookie);
    unregister_cleanup(&rewrite->cleanup_slot);
    int closed = close(rewrite->fd);
    delete rewrite;
    return closed;
}

static bool in_place(HWND owner, output_file* out, int fd, bool regular)
{
    if (regular) {
        // Racing builds rewrite the file one after another, each whole.
        while (flock(fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                close(fd);
                return refuse(owner, out);
            }
        }
    }
    rewrite_state* rewrite = new rewrite_state {};
    rewrite->fd = fd;
    rewrite->regular = regular;
    rewrite->cleanup_slot = -1;
    if (regular) {
        signals_held held;
        rewrite->cleanup_slot = register_cleanup(-1, std::string(), fd);
    }
    cookie_io_functions_t calls = {};
    calls.write = write_in_place;
    calls.close = close_in_place;
    out->stream = fopencookie(rewrite, "w", calls);
    if (out->stream == nullptr) {
        close_in_place(rewrite);
        return refuse(owner, out);
    }
    out->rewrite = rewrite;
    out->in_place = true;
    return true;
}

bool open_output(HWND owner, const char* path, output_file* out)
{
    start_output(path, out);
    if (path[0] == '\0')
        return refuse(owner, out);
    link_walk walk = final_target(path, &out->target_path);
    if (walk == LINK_REFUSED) {
        show_message(owner,
            with_path("Can't follow link %s: it belongs to another user in a shared folder!",
                out->target_path.c_str()),
            MB_ICONERROR);
        return false;
    }
    if (walk != WALKED)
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
        return fd >= 0 ? in_place(owner, out, fd, false) : refuse(owner, out);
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
            out->cleanup_slot = register_cleanup(out->folder_fd, name, -1);
        }
    }
    if (fd < 0) {
        close(out->folder_fd);
        out->folder_fd = -1;
        // A folder we may not write, holding a file we may: that file is rewritten.
        if (writable >= 0 && (error == EACCES || error == EPERM))
            return in_place(owner, out, writable, true);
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
    unregister_cleanup(&out->cleanup_slot);
}

static placing put_in_place(output_file* out)
{
    bool moved;
    {
        signals_held held;
        moved = renameat(out->folder_fd, out->temp_path.c_str(), out->folder_fd,
                    file_name_part(out->target_path).c_str())
            == 0;
        if (moved)
            unregister_cleanup(&out->cleanup_slot);
    }
    if (!moved)
        return NOT_PLACED;
    // The rename lasts only once the folder is on the disk; some file systems cannot
    // sync a folder and say so.
    return fsync(out->folder_fd) == 0 || errno == EINVAL ? PLACED : PLACED_UNSYNCED;
}

// Standard output, when the patch goes there, may be a pipe or a terminal: nothing to sync.
static bool sync_new_file(output_file* out)
{
    int fd = fileno(out->stream);
    struct stat status;
    return fstat(fd, &status) == 0 && (!S_ISREG(status.st_mode) || fsync(fd) == 0);
}

// Cut to its new size and synced before its first bytes make it a patch again, so no
// moment shows them in front of anything but the whole new file.
static bool finish_in_place(output_file* out)
{
    rewrite_state* rewrite = out->rewrite;
    if (!rewrite->regular)
        return true;
    if (!begin_rewrite(rewrite) || ftruncate(rewrite->fd, rewrite->at) != 0
        || fsync(rewrite->fd) != 0)
        return false;
    signals_held held;
    size_t head = std::min(OUTPUT_HEAD_SIZE, static_cast<size_t>(rewrite->at));
    if (!write_all_at(rewrite->fd, rewrite->head, head, 0) || fsync(rewrite->fd) != 0)
        return false;
    unregister_cleanup(&rewrite->cleanup_slot);
    return true;
}

static void let_go_of_replaced(output_file* out)
{
    int fd = out->replaced_fd;
    out->replaced_fd = -1;
    close_let_go(fd);
}

// Bytes still in the stream's buffer are dropped; only when the rewrite reached the file
// is it emptied, so a build stopped before its first write leaves the earlier file whole.
static void empty_in_place(output_file* out)
{
    __fpurge(out->stream);
    rewrite_state* rewrite = out->rewrite;
    if (rewrite->regular && rewrite->begun)
        (void)!ftruncate(rewrite->fd, 0);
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
    written = written && (out->in_place ? finish_in_place(out) : sync_new_file(out));
    if (!written && out->in_place)
        empty_in_place(out);
    written = std::fclose(out->stream) == 0 && written;
    out->stream = nullptr;
    out->rewrite = nullptr;

    placing placed = written ? PLACED : NOT_PLACED;
    if (written && !out->temp_path.empty())
        placed = put_in_place(out);
    if (placed == NOT_PLACED)
        remove_temp(out);
    close_handles(out);
    if (placed == PLACED_UNSYNCED) {
        show_message(owner,
            with_path("File %s is in place, but its folder could not be synced: it may not "
                      "survive a power loss!",
                out->path.c_str()),
            MB_ICONERROR);
        return false;
    }
    return placed == PLACED || fail_write(owner, out);
}

void discard_output(output_file* out)
{
    if (out->stream != nullptr) {
        if (out->in_place)
            empty_in_place(out);
        std::fclose(out->stream);
    }
    out->stream = nullptr;
    out->rewrite = nullptr;
    remove_temp(out);
    close_handles(out);
}
