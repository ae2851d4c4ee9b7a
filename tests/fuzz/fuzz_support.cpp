// The fuzz targets' work folder, file helpers and failure report.
#include "fuzz/fuzz_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace fuzz {

// Set once the folder exists and read by the exit handler, which runs before this string is
// destroyed because it is registered later.
static std::string work_folder;

static void remove_work_folder()
{
    std::error_code error;
    // Steps out of the folder before deleting it. The error_code forms keep a failure from
    // throwing during exit.
    fs::current_path(fs::temp_directory_path(error), error);
    fs::remove_all(work_folder, error);
}

// libFuzzer reads its arguments after LLVMFuzzerInitialize, so they can be made to name
// the same things from inside the work folder.
static void anchor_arguments(int* argc, char*** argv, const fs::path& start)
{
    // Static because libFuzzer goes on using the argv array and its strings after this function
    // returns.
    static std::vector<std::string> texts;
    static std::vector<char*> pointers;
    bool has_prefix = false;
    for (int i = 0; i < *argc; ++i) {
        std::string argument = (*argv)[i];
        // The program name and options stay as given; started in /work, "corpus" becomes
        // "/work/corpus".
        if (i > 0 && !argument.empty() && argument[0] != '-' && fs::path(argument).is_relative())
            argument = (start / argument).string();
        has_prefix = has_prefix || argument.rfind("-artifact_prefix=", 0) == 0;
        texts.push_back(argument);
    }
    // The closing slash matters: libFuzzer puts the prefix directly before the file name, so
    // without it findings would land beside the folder.
    if (!has_prefix)
        texts.push_back("-artifact_prefix=" + start.string() + "/");
    // Pointers are taken only once texts is complete, since a growing vector may move its strings
    // and leave earlier pointers dangling.
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    *argc = static_cast<int>(texts.size());
    *argv = pointers.data();
}

void enter_work_folder(int* argc, char*** argv)
{
    std::error_code error;
    // Must come before the change of folder, while the current path is still where the run
    // started.
    anchor_arguments(argc, argv, fs::current_path());
    std::string base
        = fs::is_directory("/dev/shm", error) ? "/dev/shm" : fs::temp_directory_path().string();
    std::string pattern = base + "/sectorsmith-fuzz-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs a writable, NUL-terminated copy.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr)
        fail("cannot make a work folder under " + base);
    work_folder = name.data();
    fs::current_path(work_folder, error);
    if (error)
        fail("cannot enter " + work_folder);
    std::atexit(remove_work_folder);
}

void write_file(const std::string& path, const std::vector<unsigned char>& bytes)
{
    FILE* out = std::fopen(path.c_str(), "wb");
    check(out != nullptr, "cannot create " + path);
    bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    // fclose comes first so that the file is closed even after a short write; buffered bytes may
    // fail only here.
    written = std::fclose(out) == 0 && written;
    check(written, "cannot write " + path);
}

std::vector<unsigned char> read_file(const std::string& path, bool* found)
{
    std::vector<unsigned char> bytes;
    FILE* in = std::fopen(path.c_str(), "rb");
    // A file that cannot be opened gives empty bytes and no failure; an error while reading aborts
    // the run.
    if (found)
        *found = in != nullptr;
    if (in == nullptr)
        return bytes;
    unsigned char block[65536];
    size_t got;
    while ((got = std::fread(block, 1, sizeof block, in)) > 0)
        bytes.insert(bytes.end(), block, block + got);
    bool read = std::ferror(in) == 0;
    read = std::fclose(in) == 0 && read;
    check(read, "cannot read " + path);
    return bytes;
}

std::vector<std::string> folder_names()
{
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator("."))
        names.push_back(entry.path().filename().string());
    // The directory iterator promises no order.
    std::sort(names.begin(), names.end());
    return names;
}

void remove_file(const std::string& path)
{
    std::error_code error;
    fs::remove(path, error);
}

void fail(const std::string& what)
{
    std::fprintf(stderr, "finding: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

} // namespace fuzz
