// file_id.diz: found, asked about, read through the low-level file calls, laid out as the
// trailer of the patch and written after its records.
#include "patch/diz_trailer.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "common/little_endian.h"
#include "common/messages.h"
#include "patch/records.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include "common/windows_files.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#endif

#ifdef _WIN32

// Turns a description file into the closing bytes of a patch. Two sets of helpers with the same
// names, one for Windows and one for POSIX, hide how the file is found, opened, measured, read and
// closed, so the code after them is shared. The reader opens the file before it asks the user,
// checks the length before it reads anything into the fixed buffer, and then lays out the trailer
// in memory. The appending function calls it first, because the records can only be finished once
// it is known whether a trailer follows.
bool find_diz(std::string* name)
{
    *name = "file_id.diz";
    windows_path_kind kind = windows_kind_of(name->c_str());
    return kind == WINDOWS_FILE || kind == WINDOWS_READ_ONLY;
}

static int open_description(std::string* name)
{
    *name = "file_id.diz";
    // Binary mode turns off line-end translation, which would make fewer bytes arrive than the
    // measured length and fail the read.
    return _open(name->c_str(), _O_RDONLY | _O_BINARY);
}

static int open_named_description(const char* path)
{
    return windows_kind_of(path) == WINDOWS_FOLDER ? -1 : _open(path, _O_RDONLY | _O_BINARY);
}

// Measures by seeking to the end, then rewinds so that reading starts at byte 0. Gives -1 when
// either seek fails.
static int64_t description_length(int fd)
{
    int64_t length = _lseeki64(fd, 0, SEEK_END);
    return length >= 0 && _lseeki64(fd, 0, SEEK_SET) == 0 ? length : -1;
}

static long read_some(int fd, unsigned char* buffer, size_t count)
{
    return _read(fd, buffer, static_cast<unsigned>(count));
}

static bool close_description(int fd)
{
    return _close(fd) == 0;
}

#else

// Folds only A to Z in name, so wanted must be given in lower case.
static bool same_name_ignoring_case(const std::string& name, const char* wanted)
{
    if (name.size() != std::strlen(wanted))
        return false;
    for (size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != wanted[i])
            return false;
    }
    return true;
}

// stat follows symbolic links, so a link to a regular file counts as one.
static bool is_regular(const std::string& name)
{
    struct stat status;
    return stat(name.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// Names are case-sensitive here, but the file is usually FILE_ID.DIZ from a DOS-era
// archive. The exact name wins when several spellings lie side by side. Only regular
// files count: a folder or pipe of that name is no description.
bool find_diz(std::string* name)
{
    name->clear();
    std::error_code error;
    // The error_code forms do not throw. A directory that cannot be read ends the loop, and a name
    // found before that still counts.
    std::filesystem::directory_iterator entry(".", error), end;
    for (; !error && entry != end; entry.increment(error)) {
        std::string candidate = entry->path().filename().string();
        if (!same_name_ignoring_case(candidate, "file_id.diz") || !is_regular(candidate))
            continue;
        // Directory order is unspecified, so the first spelling is only held until the exact one
        // turns up: FILE_ID.DIZ followed by file_id.diz gives the latter.
        if (name->empty() || candidate == "file_id.diz")
            *name = candidate;
    }
    return !name->empty();
}

static int open_description(std::string* name)
{
    return find_diz(name) ? open(name->c_str(), O_RDONLY) : -1;
}

static int open_named_description(const char* path)
{
    // Checked before opening, because opening a FIFO for reading can block until something opens
    // it for writing.
    return is_regular(path) ? open(path, O_RDONLY) : -1;
}

static int64_t description_length(int fd)
{
    off_t length = lseek(fd, 0, SEEK_END);
    return length >= 0 && lseek(fd, 0, SEEK_SET) == 0 ? static_cast<int64_t>(length) : -1;
}

static long read_some(int fd, unsigned char* buffer, size_t count)
{
    return static_cast<long>(read(fd, buffer, count));
}

static bool close_description(int fd)
{
    return close(fd) == 0;
}

#endif

// Reads exactly count bytes; false when fewer arrive.
static bool read_whole(int fd, unsigned char* buffer, size_t count)
{
    size_t got = 0;
    while (got < count) {
        long part = read_some(fd, buffer + got, count - got);
        // Zero means the file ended early and a negative value means an error. A count of 0 never
        // gets here, so an empty file reads successfully.
        if (part <= 0)
            return false;
        got += static_cast<size_t>(part);
    }
    return true;
}

diz_status read_diz_trailer(HWND owner, patch_format format, diz_trailer* trailer, const char* path)
{
    // Set first, so that every early return leaves an empty trailer, which the appending function
    // takes as none to write.
    trailer->size = 0;
    std::string name;
    int fd = -1;
    if (path != nullptr) {
        // Named by the build itself: wanted without a question, and missed when absent.
        name = path;
        fd = open_named_description(path);
        if (fd < 0) {
            show_message(owner, with_path("File %s not found!", path), MB_ICONERROR);
            return DIZ_READ_FAILED;
        }
    } else {
        fd = open_description(&name);
    }
    if (fd < 0)
        return DIZ_NOT_ADDED;

    int answer = path != nullptr
        ? IDYES
        : show_message(owner, "file_id.diz found in current_directory. Add to PPF file?",
            MB_ICONQUESTION | MB_YESNO);
    if (answer != IDYES) {
        close_description(fd);
        return DIZ_NOT_ADDED;
    }

    int64_t length = description_length(fd);
    // Must precede the read, as the buffer has room for DIZ_LIMIT bytes of text; exactly 3072
    // still fits. A length of -1 passes here and is caught by read_ok below.
    if (length > DIZ_LIMIT) {
        close_description(fd);
        show_message(owner, "file_id.diz size is greater than 3072 bytes! file_id.diz not added!",
            MB_ICONWARNING);
        return DIZ_TOO_LARGE;
    }

    // Marks, text with one zero byte after it, mark, length.
    std::memset(trailer->bytes, 0, sizeof trailer->bytes);
    unsigned char* text = trailer->bytes + DIZ_BEGIN_SIZE;
    bool read_ok = length >= 0 && read_whole(fd, text, static_cast<size_t>(length));
    // The close stands on the left of && so that it runs even when the read failed.
    read_ok = close_description(fd) && read_ok;
    if (!read_ok) {
        show_message(owner, with_path("Can't read file %s!", name.c_str()), MB_ICONERROR);
        return DIZ_READ_FAILED;
    }

    // Zero bytes at the end are dropped and one is put back: "AB" followed by two zeros has length
    // 4, kept 2 and counted 3. An empty file gives counted 1.
    size_t kept = static_cast<size_t>(length);
    while (kept > 0 && text[kept - 1] == 0)
        --kept;
    uint32_t counted = static_cast<uint32_t>(kept + 1);
    std::memcpy(trailer->bytes, DIZ_BEGIN_MARK, DIZ_BEGIN_SIZE);
    text[kept] = 0;
    unsigned char* tail = text + kept + 1;
    std::memcpy(tail, DIZ_END_MARK, DIZ_END_SIZE);
    tail += DIZ_END_SIZE;
    // Little-endian order puts the low half first, so PPF 3.0 can keep just the first two bytes.
    // For a counted of 3 the whole trailer is 18 + 3 + 16 + 2 = 39 bytes there, and 41 in PPF 2.0.
    put_le32(tail, counted);
    // At most 3073, so the 16-bit length of PPF 3.0 holds it.
    tail += format == PATCH_PPF2 ? 4 : 2;
    trailer->size = static_cast<size_t>(tail - trailer->bytes);
    return DIZ_ADDED;
}

diz_status append_diz_trailer(HWND owner, record_writer* writer, const char* path)
{
    diz_trailer trailer;
    diz_status status = read_diz_trailer(owner, writer->format, &trailer, path);
    if (status == DIZ_READ_FAILED)
        return status;
    // The records must be finished before the trailer goes out. With no trailer, fwrite is asked
    // for 0 bytes and returns 0, which counts as success, so a declined or oversized description
    // still ends the patch properly.
    if (!finish_records(writer, trailer.size > 0)
        || std::fwrite(trailer.bytes, 1, trailer.size, writer->out) != trailer.size)
        return DIZ_WRITE_FAILED;
    return status;
}
