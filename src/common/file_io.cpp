// Inputs: opening and measuring them, telling whether two paths name one file, and
// entering the folder of a chosen file. The replacing of outputs is file_replace.cpp.
#include "common/file_io.h"

#include <cstring>

#ifdef _WIN32
#include <io.h>

#include "common/ansi_path.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

// Large reads: the stream should take the disk's data in big blocks.
constexpr size_t STREAM_BUFFER_SIZE = 1 << 18;

#ifdef _WIN32

FILE* open_input(const char* path)
{
    // Only files on a disk: a folder cannot be read, and a pipe or device could block or
    // never end.
    std::wstring wide;
    if (path[0] == '\0' || !ansi_to_wide(path, &wide))
        return nullptr;
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return nullptr;
    FILE* in = _wfopen(wide.c_str(), L"rb");
    if (in == nullptr)
        return nullptr;
    if (GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(in)))) != FILE_TYPE_DISK) {
        std::fclose(in);
        return nullptr;
    }
    std::setvbuf(in, nullptr, _IOFBF, STREAM_BUFFER_SIZE);
    return in;
}

bool input_size(FILE* in, int64_t* size)
{
    if (_fseeki64(in, 0, SEEK_END) != 0)
        return false;
    *size = _ftelli64(in);
    return *size >= 0 && _fseeki64(in, 0, SEEK_SET) == 0;
}

static bool file_identity(const char* path, BY_HANDLE_FILE_INFORMATION* info)
{
    std::wstring wide;
    if (path[0] == '\0' || !ansi_to_wide(path, &wide))
        return false;
    HANDLE file = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    bool known = GetFileInformationByHandle(file, info) != 0;
    CloseHandle(file);
    return known;
}

bool same_file(const char* a, const char* b)
{
    BY_HANDLE_FILE_INFORMATION first, second;
    return file_identity(a, &first) && file_identity(b, &second)
        && first.dwVolumeSerialNumber == second.dwVolumeSerialNumber
        && first.nFileIndexHigh == second.nFileIndexHigh
        && first.nFileIndexLow == second.nFileIndexLow;
}

bool enter_folder_of(const char* path)
{
    std::wstring wide;
    if (!ansi_to_wide(path, &wide))
        return false;
    size_t start = wide_name_start(wide);
    if (start == 0)
        return true;
    std::wstring folder = wide.substr(0, start);
    // "C:\" and "\" are folders themselves; "C:\a\" is entered as "C:\a".
    if (folder.size() > 1 && (folder.back() == L'\\' || folder.back() == L'/')
        && folder[folder.size() - 2] != L':')
        folder.pop_back();
    return SetCurrentDirectoryW(folder.c_str()) != 0;
}

#else

FILE* open_input(const char* path)
{
    // Only regular files: a folder cannot be read, and a pipe or device could block or
    // never end.
    // Opened without waiting, then looked at: what was checked is what is read.
    if (path[0] == '\0')
        return nullptr;
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat status;
    int flags = fcntl(fd, F_GETFL);
    FILE* in = nullptr;
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && flags >= 0
        && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0)
        in = fdopen(fd, "rb");
    if (in == nullptr) {
        close(fd);
        return nullptr;
    }
    std::setvbuf(in, nullptr, _IOFBF, STREAM_BUFFER_SIZE);
    return in;
}

bool input_size(FILE* in, int64_t* size)
{
    if (fseeko(in, 0, SEEK_END) != 0)
        return false;
    *size = ftello(in);
    return *size >= 0 && fseeko(in, 0, SEEK_SET) == 0;
}

bool same_file(const char* a, const char* b)
{
    struct stat first, second;
    return a[0] != '\0' && b[0] != '\0' && stat(a, &first) == 0 && stat(b, &second) == 0
        && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool enter_folder_of(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr)
        return true;
    std::string folder(path, slash == path ? 1 : static_cast<size_t>(slash - path));
    return chdir(folder.c_str()) == 0;
}

#endif
