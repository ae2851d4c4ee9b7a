// The patch options and the build that insert and build share (patch_output.h).
#include "ui/console/patch_output.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "common/file_io.h"
#include "common/state.h"
#include "image/image_file.h"
#include "patch/header.h"
#include "ui/console/cli_messages.h"
#include "ui/console/console_platform.h"
#include "ui/console/message_detail.h"
#include "ui/console/progress_meter.h"
#include "ui/console/terminal_text.h"

namespace {

// A typed path, the insert box's text, holds this much; longer ones are refused, not cut.
constexpr size_t PATH_TEXT_MAX = PATH_SIZE - 1;

// What a message calls standard output when it names the patch.
const char STANDARD_OUTPUT_NAME[] = "standard output";

// On Windows the colon counts too, so the file name in "C:fix.ppf" is "fix.ppf".
bool is_separator(char c)
{
#ifdef _WIN32
    return c == '/' || c == '\\' || c == ':';
#else
    return c == '/';
#endif
}

// The file name a path ends in, after its last separator.
std::string file_name_of(const std::string& path)
{
    size_t end = path.size();
    while (end > 0 && !is_separator(path[end - 1]))
        --end;
    return path.substr(end);
}

// PATH_DEVICE is whatever exists and is neither a folder nor a regular file, such as a pipe or a
// terminal.
enum path_kind { PATH_MISSING, PATH_FOLDER, PATH_FILE, PATH_DEVICE };

path_kind kind_of(const std::string& path)
{
#ifdef _WIN32
    // A device name (NUL, CON, COM1) reads as no file at all; its full form is \\.\NAME.
    std::string full;
    // This has to come before stat, whose answer for such a name would be PATH_MISSING.
    if (absolute_path_of(path, &full) && full.compare(0, 4, "\\\\.\\") == 0)
        return PATH_DEVICE;
#endif
    // stat follows symbolic links, so a link counts as what it leads to. Any failure, a folder
    // without access included, gives PATH_MISSING.
    struct stat status;
    if (stat(path.c_str(), &status) != 0)
        return PATH_MISSING;
    return S_ISDIR(status.st_mode) ? PATH_FOLDER
        : S_ISREG(status.st_mode)  ? PATH_FILE
                                   : PATH_DEVICE;
}

// What an existing file that is no patch looks like, for the refusal to replace it.
std::string looks_like(const std::string& path)
{
    // The layout decides first; the project's signature is looked for only in a file that is
    // neither a raw nor an ISO image.
    image_file image;
    if (!open_image(path.c_str(), &image))
        return "it cannot be read";
    std::string kind;
    unsigned char head[5] = {};
    if (image.layout == IMAGE_RAW)
        kind = "it looks like a raw CD image";
    else if (image.layout == IMAGE_ISO)
        kind = "it looks like an ISO image";
    else if (read_image(&image, 0, head, sizeof head) && std::memcmp(head, "ppj10", 5) == 0)
        kind = "it looks like a sectorsmith project";
    else
        kind = "it holds " + std::to_string(image.size) + " bytes of something else";
    close_image(&image);
    return kind;
}

// Empty, beginning with a PPF 1.0, 2.0 or 3.0 magic, or a patch whose rewrite in place
// was cut short: what rebuilding may replace.
bool is_replaceable(const std::string& path)
{
    int64_t size = 0;
    FILE* in = open_input(path.c_str(), &size);
    // A file that cannot be opened is not replaceable, so it is refused without --force.
    if (in == nullptr)
        return false;
    unsigned char head[6];
    // A file shorter than the buffer gives fewer bytes, and the rest of head stays unset. The
    // magics are therefore compared only from 5 bytes on, and is_unfinished_patch is told how many
    // there are.
    size_t got = std::fread(head, 1, sizeof head, in);
    bool replaceable = size == 0
        || (got >= 5
            && (std::memcmp(head, "PPF10", 5) == 0 || std::memcmp(head, "PPF20", 5) == 0
                || std::memcmp(head, "PPF30", 5) == 0))
        || is_unfinished_patch(head, got);
    std::fclose(in);
    return replaceable;
}

// Standard output as a stream of its own for the build, which closes it; the program's
// stdout stays open for the final check.
FILE* standard_output_stream()
{
#ifdef _WIN32
    // A duplicate descriptor, so that closing the stream leaves the program's own stdout open.
    int fd = _dup(_fileno(stdout));
    if (fd < 0)
        return nullptr;
    // In text mode each 0x0A byte of the patch would go out as 0x0D 0x0A, which would spoil the
    // patch.
    _setmode(fd, _O_BINARY);
    FILE* stream = _fdopen(fd, "wb");
    if (stream == nullptr)
        _close(fd);
#else
    int fd = dup(STDOUT_FILENO);
    if (fd < 0)
        return nullptr;
    FILE* stream = fdopen(fd, "wb");
    // No stream owns the descriptor when fdopen fails, so it is closed here.
    if (stream == nullptr)
        close(fd);
#endif
    return stream;
}

bool stdout_is_terminal()
{
#ifdef _WIN32
    return _isatty(_fileno(stdout)) != 0;
#else
    return isatty(STDOUT_FILENO) != 0;
#endif
}

} // namespace

std::vector<cli_option> patch_options(patch_args* args)
{
    // The options point into args, which must stay in place until read_options is done with them.
    return {
        { .name = "--diz",
            .help = "add file_id.diz to the patch when one lies beside it",
            .flag = &args->add_diz },
        { .name = "--image",
            .value_name = "IMAGE",
            .help = "make the patch against IMAGE: the patch carries its size and check "
                    "block, every byte must land inside it, the records carry only the bytes "
                    "that change, and in a raw image each data sector touched gets the check "
                    "data of its patched kind. A cue sheet (*.cue) stands for the BIN of its "
                    "first track, which must be data: the patch is for that file, and SECTOR "
                    "counts from the track's INDEX 01, past a pregap the BIN holds",
            .text = &args->image,
            .nonempty = true },
        { .name = "--ppf3",
            .help = "write PPF 3.0: offsets up to 2^63-1, images of 4 GiB and more",
            .flag = &args->ppf3 },
        { .name = "--undo",
            .help = "with --ppf3 and --image: keep the bytes each record replaces",
            .flag = &args->undo },
        { .name = "--output",
            .short_name = 'o',
            .value_name = "PATCH",
            .help = "the patch to write; \".ppf\" is added to a file name without '.'; "
                    "\"-\" writes it to standard output when that is no terminal",
            .text = &args->output,
            .nonempty = true },
        { .name = "--force",
            .help = "replace an existing PATCH that is not a PPF patch (an image, say), "
                    "which is otherwise refused",
            .flag = &args->force },
    };
}

bool check_patch_args(const command_call& call, const patch_args& args, int* status)
{
    const char* command = call.command.name;
    // The first fault found is the one told: --undo with neither --image nor --ppf3 hears about
    // --image. *status is written only when the answer is false.
    if (!args.output)
        *status = usage_error(command, std::string(command) + " needs -o PATCH");
    else if (args.undo && !args.image)
        *status = usage_error(command, "--undo needs --image: the undo bytes come from the image");
    else if (args.undo && !args.ppf3)
        *status = usage_error(command, "--undo needs --ppf3: PPF 2.0 has no undo data");
    else
        return true;
    return false;
}

bool absolute_path(const std::string& path, const char* what, std::string* absolute, int* status)
{
    if (!absolute_path_of(path, absolute)) {
        *status = failure(
            "cannot make " + std::string(what) + " " + path + " absolute: " + std::strerror(errno));
        return false;
    }
    // The patch buffer needs one byte for the terminating zero, so 255 characters pass and 256 are
    // refused. The length counts after the path is made absolute, so a short relative name in a
    // deep folder can fail.
    if (absolute->size() > PATH_TEXT_MAX) {
        *status = failure("the path of " + std::string(what) + " is "
            + std::to_string(absolute->size()) + " characters long once made absolute, "
            + "more than the 255 a path can hold: " + *absolute);
        return false;
    }
    return true;
}

// Needs args that passed check_patch_args, as it reads args.output unasked, and a name that is not
// empty, which the option's nonempty ensures. It must run before enter_patch_folder, since a
// relative name counts from the folder the command was started in.
bool settle_patch_target(const patch_args& args, std::string* patch, int* status)
{
    const std::string& given = *args.output;
    // Only the bare "-" means standard output. "./-" is a file name, and having no '.' after its
    // separator it becomes "./-.ppf".
    if (given == STANDARD_OUTPUT) {
        if (stdout_is_terminal()) {
            *status = failure("standard output is a terminal, where a patch is not written: "
                              "send it into a pipe or a file, or name a file with -o");
            return false;
        }
        *patch = STANDARD_OUTPUT_NAME;
        return true;
    }
    // The kind is taken from the name as typed, before ".ppf" is added: with a folder "out" there,
    // "-o out" is refused rather than turned into "out.ppf".
    path_kind kind = kind_of(given);
    // A separator at the end is enough, even if no such folder exists. Both "out" and "out/" lead
    // to the example "out/fix.ppf".
    if (kind == PATH_FOLDER || is_separator(given.back())) {
        *status = failure(given + " is a folder: -o names the patch file, such as " + given
            + (is_separator(given.back()) ? "" : "/") + "fix.ppf");
        return false;
    }
    if (kind == PATH_DEVICE) {
        // Named as given ("NUL" has no folder to enter); the current folder stays.
        if (given.size() > PATH_TEXT_MAX) {
            *status = failure("the path of PATCH is " + std::to_string(given.size())
                + " characters long, more than the 255 a path can hold: " + given);
            return false;
        }
        *patch = given;
        return true;
    }
    std::string named = given;
    // Only the part after the last separator counts: "v1.2/fix" becomes "v1.2/fix.ppf", while
    // "fix.bin" stays as it is.
    if (file_name_of(given).find('.') == std::string::npos)
        named += ".ppf";
    if (!absolute_path(named, "PATCH", patch, status))
        return false;
    // The kind is asked again because ".ppf" may have made it another file: for "-o fix" the one
    // at stake is "fix.ppf". A missing file passes.
    if (!args.force && kind_of(named) == PATH_FILE && !is_replaceable(named)) {
        *status = failure(
            named + " is not a PPF patch (" + looks_like(named) + "); --force replaces it anyway");
        return false;
    }
    return true;
}

bool build_options_of(
    const patch_args& args, build_options* options, image_source* image, int* status)
{
    options->format = args.ppf3 ? PATCH_PPF3 : PATCH_PPF2;
    options->undo = args.undo;
    options->names_non_files = true;
    if (!args.image)
        return true;
    if (!image_source_of(*args.image, image)) {
        *status = EXIT_FAILED;
        return false;
    }
    // A copy, because the absolute form is written into image->path itself. The path has to be
    // absolute since the build runs from the patch's folder, where a relative one would lead
    // elsewhere.
    std::string named = image->path;
    if (!absolute_path_of(named, &image->path)) {
        *status = failure("cannot make IMAGE " + named + " absolute: " + std::strerror(errno));
        return false;
    }
    // Borrows the string's buffer: *image must outlive the build, and its path must not change
    // from here on.
    options->image_path = image->path.c_str();
    options->first_sector = image->first_sector;
    return true;
}

bool enter_patch_folder(const std::string& patch, int* status)
{
    if (kind_of(patch) != PATH_DEVICE && !enter_folder_of(patch.c_str())) {
        *status = failure("cannot enter the folder of the patch, " + folder_part(patch) + ": "
            + std::strerror(errno));
        return false;
    }
    // The copy below brings no terminator and checks no length. The zeros written here end the
    // text, and patch must come from settle_patch_target, which keeps a typed path to 255
    // characters.
    std::memset(patch_path, 0, sizeof patch_path);
    std::memcpy(patch_path, patch.c_str(), patch.size());
    return true;
}

// options is a copy, so the stream and the extension rule set here do not reach the caller's.
int run_patch_build(const command_call& call, const patch_args& args, build_options options,
    bool skip_missing, const image_source& image)
{
    // The name is settled already, by the command line's rule rather than the dialog's.
    options.add_extension = false;
    bool to_stdout = *args.output == STANDARD_OUTPUT;
    if (to_stdout) {
        options.stream = standard_output_stream();
        if (options.stream == nullptr)
            return failure(std::string("cannot write to standard output: ") + std::strerror(errno));
    }
    // The answers and output settings must be in place before build_patch, which runs without
    // anyone to ask.
    console_answer_questions(skip_missing, args.add_diz);
    console_set_quiet(call.quiet);
    console_keep_stdout_clear(to_stdout);
    // The message details are worked out from this local copy while the build runs. The pointer is
    // taken back after the build, before the copy goes away; otherwise a later message would read
    // a dead object.
    explain_messages(&options);
    tell_patched_file(image, call.quiet);
    progress_start(call.quiet);
    build_patch(console_window(), options);
    progress_stop();
    explain_messages(nullptr);
    // Success is the build's "File %s created!" with no error or warning before it.
    return console_information_shown() && !console_error_shown() ? EXIT_OK : EXIT_FAILED;
}

int strict_status(int status, bool strict)
{
    // With nothing left out the build's own status stands, a failure included.
    if (!strict || console_skipped_entries().empty())
        return status;
    // Each entry gets a line of its own, and the result is then a failure even if the patch was
    // created.
    for (const std::string& skipped : console_skipped_entries())
        tell("skipped, so --strict fails: " + terminal_line(skipped));
    return EXIT_FAILED;
}
