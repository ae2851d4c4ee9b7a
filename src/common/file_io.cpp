// Writing beside the target and replacing it on success; opening and measuring inputs.
#include "common/file_io.h"

#include <filesystem>
#include <system_error>

#include "common/messages.h"

namespace fs = std::filesystem;

// Large writes: a patch carries a 5-byte head per 255 data bytes, and the stream
// should hand the disk big blocks, not records.
constexpr size_t STREAM_BUFFER_SIZE = 1 << 18;

static bool exists(const std::string& path)
{
    std::error_code error;
    return fs::exists(fs::path(path), error) || error.value() != 0;
}

bool open_output(HWND owner, const char* path, output_file* out)
{
    out->stream = nullptr;
    out->path = path;
    out->target_path = path;
    out->temp_path.clear();

    std::error_code error;
    fs::file_status status = fs::status(fs::path(path), error);
    if (path[0] == '\0' || fs::is_directory(status)) {
        // nothing to open
    } else if (fs::exists(status) && !fs::is_regular_file(status)) {
        out->stream = std::fopen(path, "wb");
    } else {
        if (fs::is_symlink(fs::symlink_status(fs::path(path), error)))
            out->target_path = fs::canonical(fs::path(path), error).string();
        for (int attempt = 0; attempt < 100 && out->stream == nullptr; ++attempt) {
            std::string candidate = out->target_path + ".tmp";
            if (attempt > 0)
                candidate += std::to_string(attempt);
            if (exists(candidate))
                continue;
            out->stream = std::fopen(candidate.c_str(), "wb");
            if (out->stream == nullptr)
                break;
            out->temp_path = candidate;
        }
    }
    if (out->stream == nullptr) {
        show_message(owner, with_path("Can't create file %s!", path), MB_ICONERROR);
        return false;
    }
    std::setvbuf(out->stream, nullptr, _IOFBF, STREAM_BUFFER_SIZE);
    return true;
}

bool commit_output(HWND owner, output_file* out)
{
    bool written = std::ferror(out->stream) == 0;
    written = std::fflush(out->stream) == 0 && written;
    written = std::fclose(out->stream) == 0 && written;
    out->stream = nullptr;

    std::error_code error;
    if (written && !out->temp_path.empty()) {
        fs::rename(fs::path(out->temp_path), fs::path(out->target_path), error);
        written = !error;
    }
    if (!written) {
        if (!out->temp_path.empty())
            fs::remove(fs::path(out->temp_path), error);
        show_message(owner, with_path("Can't write file %s!", out->path.c_str()), MB_ICONERROR);
    }
    return written;
}

void discard_output(output_file* out)
{
    if (out->stream != nullptr)
        std::fclose(out->stream);
    out->stream = nullptr;
    std::error_code error;
    if (!out->temp_path.empty())
        fs::remove(fs::path(out->temp_path), error);
}

FILE* open_input(const char* path)
{
    // Only regular files: a folder cannot be read, and a pipe or device could block or
    // never end.
    std::error_code error;
    if (path[0] == '\0' || !fs::is_regular_file(fs::path(path), error))
        return nullptr;
    FILE* in = std::fopen(path, "rb");
    if (in != nullptr)
        std::setvbuf(in, nullptr, _IOFBF, STREAM_BUFFER_SIZE);
    return in;
}

bool input_size(FILE* in, int64_t* size)
{
#ifdef _WIN32
    if (_fseeki64(in, 0, SEEK_END) != 0)
        return false;
    *size = _ftelli64(in);
    return *size >= 0 && _fseeki64(in, 0, SEEK_SET) == 0;
#else
    if (fseeko(in, 0, SEEK_END) != 0)
        return false;
    *size = ftello(in);
    return *size >= 0 && fseeko(in, 0, SEEK_SET) == 0;
#endif
}
