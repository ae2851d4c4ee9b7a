// Inputs: opening and measuring them, telling whether two paths name one file, and
// entering the folder of a chosen file. The replacing of outputs is file_replace.cpp.
#include "common/file_io.h"

#include <cerrno>
#include <cstring>

#include "common/utf8.h"

#ifdef _WIN32
#include "common/windows_files.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifdef _WIN32

// The kind is judged from the name first, so nothing but a file is opened; the open stream is then
// examined again, since the name may lead elsewhere by then.
FILE* open_input(const char* path, int64_t* size)
{
    // Only files on a disk: a folder cannot be read, and a pipe or device could block or
    // never end.
    windows_path_kind kind = windows_kind_of(path);
    if (kind != WINDOWS_FILE && kind != WINDOWS_READ_ONLY)
        return nullptr;
    FILE* in = windows_open(path, L"rb");
    // The size is measured only when the caller asked for it, and a failure to measure it fails
    // the whole opening, so a returned stream comes with a valid size.
    if (in != nullptr && (!windows_on_disk(in) || (size != nullptr && !input_size(in, size)))) {
        std::fclose(in);
        return nullptr;
    }
    return in;
}

const char* non_file_kind(const char* path)
{
    return windows_kind_of(path) == WINDOWS_FOLDER ? "a folder" : nullptr;
}

bool input_size(FILE* in, int64_t* size)
{
    // Measured by seeking to the end and back to the start, so the caller's own position in the
    // stream is lost.
    if (_fseeki64(in, 0, SEEK_END) != 0)
        return false;
    *size = _ftelli64(in);
    return *size >= 0 && _fseeki64(in, 0, SEEK_SET) == 0;
}

bool read_input_at(FILE* in, int64_t position, void* into, size_t count)
{
    return windows_read_at(in, position, into, count);
}

bool identify_file(const char* path, file_identity* identity)
{
    return windows_identify_file(path, &identity->volume, &identity->index);
}

bool enter_folder_of(const char* path)
{
    return windows_enter_folder_of(path);
}

std::string folder_part(const std::string& path)
{
    return windows_folder_part(path.c_str());
}

bool absolute_path_of(const std::string& path, std::string* absolute)
{
    return windows_full_path(path.c_str(), absolute);
}

bool current_folder(std::string* folder)
{
    return windows_full_path(".", folder);
}

// The folder goes unused: the system resolves a relative path against the current directory
// itself.
bool absolute_path_from(const std::string&, const std::string& path, std::string* absolute)
{
    return windows_full_path(path.c_str(), absolute);
}

bool path_from_utf8(const std::string& text, std::string* path)
{
    return windows_from_utf8(text, path);
}

bool path_to_utf8(const std::string& path, std::string* text)
{
    return windows_to_utf8(path, text);
}

#else

FILE* open_input(const char* path, int64_t* size)
{
    // Only regular files: a folder cannot be read, and a pipe or device could block or
    // never end.
    // Opened without waiting, then looked at: what was checked is what is read.
    if (path[0] == '\0')
        return nullptr;
    // O_NONBLOCK means nothing to a regular file's reads, so it stays set.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat status;
    FILE* in = nullptr;
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode))
        in = fdopen(fd, "rb");
    // Reached for a file of the wrong type as well as for a failed fdopen. In both cases no stream
    // owns the descriptor yet, so it is closed here; after a successful fdopen, fclose does that.
    if (in == nullptr) {
        close(fd);
        return nullptr;
    }
    // Taken from the fstat above, so the stream is not moved and still stands at its start.
    if (size != nullptr)
        *size = status.st_size;
    return in;
}

const char* non_file_kind(const char* path)
{
    struct stat status;
    // stat follows links, so a link to a folder counts as a folder and a dangling link as nothing.
    if (path[0] == '\0' || stat(path, &status) != 0)
        return nullptr;
    if (S_ISDIR(status.st_mode))
        return "a folder";
    if (S_ISFIFO(status.st_mode))
        return "a FIFO";
    if (S_ISSOCK(status.st_mode))
        return "a socket";
    if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode))
        return "a device";
    return nullptr;
}

bool input_size(FILE* in, int64_t* size)
{
    if (fseeko(in, 0, SEEK_END) != 0)
        return false;
    *size = ftello(in);
    return *size >= 0 && fseeko(in, 0, SEEK_SET) == 0;
}

bool read_input_at(FILE* in, int64_t position, void* into, size_t count)
{
    unsigned char* at = static_cast<unsigned char*>(into);
    // pread may deliver less than asked. With count 10 and a first read of 6, the next asks for 4
    // bytes at position + 6. The descriptor's own offset never moves, which lets threads share it.
    while (count > 0) {
        ssize_t read = pread(fileno(in), at, count, static_cast<off_t>(position));
        if (read < 0 && errno == EINTR)
            continue;
        // Zero means the file ended before count bytes were read; into may already be partly
        // filled by then.
        if (read <= 0)
            return false;
        at += read;
        position += read;
        count -= static_cast<size_t>(read);
    }
    return true;
}

bool identify_file(const char* path, file_identity* identity)
{
    struct stat status;
    if (path[0] == '\0' || stat(path, &status) != 0)
        return false;
    identity->volume = static_cast<uint64_t>(status.st_dev);
    identity->index = static_cast<uint64_t>(status.st_ino);
    return true;
}

std::string folder_part(const std::string& path)
{
    size_t end = path.rfind('/');
    if (end == std::string::npos)
        return std::string();
    // Drops repeated separators: "a//b" has its last slash at 2, which steps back to 1 and gives
    // "a". For "/x" or "//x" end reaches 0, and the root itself is returned.
    while (end > 0 && path[end - 1] == '/')
        --end;
    return end == 0 ? "/" : path.substr(0, end);
}

bool enter_folder_of(const char* path)
{
    std::string folder = folder_part(path);
    // chdir fails on an empty string, so a bare name must succeed without calling it.
    return folder.empty() || chdir(folder.c_str()) == 0;
}

bool current_folder(std::string* folder)
{
    folder->assign(256, '\0');
    // ERANGE means the buffer is too small, so it doubles from 256 to 512 and on; other errors end
    // the search with errno kept.
    while (getcwd(&(*folder)[0], folder->size()) == nullptr) {
        if (errno != ERANGE)
            return false;
        folder->resize(folder->size() * 2);
    }
    folder->resize(std::strlen(folder->c_str()));
    return true;
}

bool absolute_path_of(const std::string& path, std::string* absolute)
{
    std::string folder;
    // An absolute path never needs the current directory, so it works even where that cannot be
    // told. An empty one is passed on to get its EINVAL below.
    if (!path.empty() && path[0] != '/' && !current_folder(&folder))
        return false;
    return absolute_path_from(folder, path, absolute);
}

bool absolute_path_from(const std::string& folder, const std::string& path, std::string* absolute)
{
    if (path.empty()) {
        errno = EINVAL;
        return false;
    }
    if (path[0] == '/') {
        *absolute = path;
        return true;
    }
    // absolute must not be the same string as path, which is still read after absolute is
    // overwritten.
    absolute->reserve(folder.size() + 1 + path.size());
    *absolute = folder;
    // The root already ends in a separator: "/" and "x" give "/x". Nothing is normalised, so "/a"
    // and "../b" give "/a/../b".
    if (folder.empty() || folder.back() != '/')
        *absolute += '/';
    *absolute += path;
    return true;
}

// Paths are bytes here; a recipe's must be UTF-8, as its text is.
bool path_from_utf8(const std::string& text, std::string* path)
{
    *path = text;
    return true;
}

bool path_to_utf8(const std::string& path, std::string* text)
{
    *text = path;
    // text is filled in even when the result is false.
    return is_utf8(path);
}

#endif

bool names_file(const char* path, const file_identity& identity)
{
    file_identity named;
    return identify_file(path, &named) && named == identity;
}

bool same_file(const char* a, const char* b)
{
    file_identity first;
    // Two paths that name nothing are not the same file, even when they are spelled alike.
    return identify_file(a, &first) && names_file(b, first);
}
