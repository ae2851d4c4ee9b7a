// sectorsmith-cli insert FILE: a patch that places one file at one position, through the
// dialog's input checks and build.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/control_ids.h"
#include "common/file_io.h"
#include "common/state.h"
#include "image/iso_filesystem.h"
#include "patch/address.h"
#include "ui/console/cli_messages.h"
#include "ui/console/console_platform.h"
#include "ui/console/image_names.h"
#include "ui/console/option_reader.h"
#include "ui/console/patch_output.h"
#include "ui/console/system_reason.h"
#include "ui/console/terminal_text.h"
#include "ui/input_capture.h"

namespace {

// Builds a patch that puts one file at one position. The options fill an argument struct, whose
// combinations are checked before the image is searched; the position then comes from the number
// given or from a path looked up in the image's filesystem. Both routes meet in the dialog's
// control texts, from which the input check fills the global current_insert that the build uses.
// The order matters: texts and mode go in before that check, and the exact position is written
// over its result afterwards.
constexpr size_t DESCRIPTION_TEXT_MAX = DESCRIPTION_SIZE - 1;
constexpr size_t POSITION_TEXT_MAX = 255;

// The options' groups.
constexpr int POSITION_GROUP = 1;

// The optionals tell an option left out from one given empty text: --offset "" still selects a
// mode, and its empty position goes on to the input check. With --as, mode and position keep their
// defaults here, as the lookup's results go to locals of run_insert.
struct insert_args {
    std::optional<std::string> iso;
    std::optional<std::string> bin;
    std::optional<std::string> offset;
    std::optional<std::string> as_path; // the position is that of this file of the image
    std::optional<std::string> description;
    bool xa = false; // FILE is an XA stream of 2336-byte sectors, placed from --bin SECTOR on
    patch_args patch;
    insert_mode mode = INSERT_MODE_NONE;
    std::string position;
};

// Decimal or 0x-hexadecimal digits and nothing else, read without clamping; false for
// other text, which the input check then refuses with its own message.
bool read_position(const std::string& text, uint64_t* value, bool* too_large)
{
    // A bare "0x" is too short to count as hexadecimal, so it is read as decimal and fails at the
    // x.
    bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* digits = text.c_str() + (hex ? 2 : 0);
    if (*digits == '\0')
        return false;
    *value = 0;
    *too_large = false;
    for (const char* p = digits; *p != '\0'; ++p) {
        // Letters count as digits only after a 0x prefix; -1 marks a character that is no digit in
        // the base.
        int digit = *p >= '0' && *p <= '9'  ? *p - '0'
            : hex && *p >= 'a' && *p <= 'f' ? *p - 'a' + 10
            : hex && *p >= 'A' && *p <= 'F' ? *p - 'A' + 10
                                            : -1;
        if (digit < 0)
            return false;
        // The test comes before the multiplication, so the sum never wraps. After
        // 1844674407370955161 a decimal 5 still fits, giving UINT64_MAX, while a 6 is too large.
        // The loop goes on after an overflow, so that a later bad character still makes the text
        // no number rather than one too large.
        if (*value > (UINT64_MAX - static_cast<unsigned>(digit)) / (hex ? 16 : 10))
            *too_large = true;
        else
            *value = *value * (hex ? 16 : 10) + static_cast<unsigned>(digit);
    }
    return true;
}

// The dialog reads a position past 2147483647 as 2147483647; a script gets a refusal
// instead. PPF 3.0 offsets reach 2^63 - 1. Text that is no number is refused here too,
// with what is accepted; empty text is left to the input check. Gives the position the
// build takes.
bool check_position(const insert_args& args, int64_t* position, int* status)
{
    uint64_t value = 0;
    bool too_large = false;
    *position = -1;
    // This also covers --as, whose position text is not in args. The -1 set above tells run_insert
    // to keep the value the input check reads.
    if (args.position.empty())
        return true;
    bool offset = args.mode == INSERT_ABSOLUTE_OFFSET;
    // Only offsets gain from PPF 3.0: 0x80000000 passes as --offset with --ppf3, but is refused as
    // an offset without it, and as a sector in either format.
    uint64_t limit = offset && args.patch.ppf3 ? INT64_MAX : INT32_MAX;
    bool read = read_position(args.position, &value, &too_large);
    if (!read || too_large || value > limit) {
        std::string accepted = std::string(offset ? "an OFFSET" : "a SECTOR")
            + " is decimal or 0x-hexadecimal, 0 to " + std::to_string(limit);
        // The wider limit is mentioned only where changing the format would raise it, so not for
        // sectors.
        if (offset && !args.patch.ppf3)
            accepted += " in a PPF 2.0 patch (" + std::to_string(INT64_MAX) + " with --ppf3)";
        *status = failure(std::string(offset ? "Invalid Offset!" : "Invalid Sector!") + " \""
            + terminal_line(args.position) + "\" is " + (read ? "too large" : "no number") + ": "
            + accepted + ".");
        return false;
    }
    *position = static_cast<int64_t>(value);
    return true;
}

// insert --as: the position is the first sector of the file the image's filesystem names
// so, in the mode the image's sectors ask for, and each of the file's directory records
// is given its part of FILE's size. False after telling why not.
bool place_by_name(const insert_args& args, const std::string& named_file, const std::string& file,
    const image_source& image, insert_mode* mode, std::string* position, build_options* build)
{
    std::vector<iso_lookup> found;
    // One name goes in, so on success found holds one lookup, and found[0] below exists.
    if (!find_image_files(
            image.path, *args.patch.image, { *args.as_path }, &found, mode, image.first_sector))
        return false;
    if (!place_over_file(found[0], *mode, file, named_file, *args.patch.image, -1, build))
        return false;
    *position = std::to_string(found[0].file.first_sector);
    return true;
}

// Runs from checks of the arguments alone to those that need the image, then to the build. The
// bool helpers that take &status set it before they return false, and it is passed on unchanged;
// the --as lookup has no status, so its failure returns EXIT_FAILED.
int run_insert(command_call& call)
{
    insert_args args;
    // The entries hold pointers into args, so args must stay in place until the options have been
    // read.
    std::vector<cli_option> options = {
        { .name = "--iso",
            .value_name = "SECTOR",
            .help = "a sector of an image of 2048-byte sectors",
            .text = &args.iso,
            .group = POSITION_GROUP },
        { .name = "--bin",
            .value_name = "SECTOR",
            .help = "a sector of a raw image of 2352-byte sectors (the data goes to "
                    "the sector's user-data area: 24 bytes in, or where the sector's "
                    "own mode puts it with --image)",
            .text = &args.bin,
            .group = POSITION_GROUP },
        { .name = "--offset",
            .value_name = "OFFSET",
            .help = "an absolute byte offset in the image",
            .text = &args.offset,
            .group = POSITION_GROUP },
        { .name = "--as",
            .value_name = "PATH",
            .help = "with --image: where the file PATH of IMAGE's ISO 9660 filesystem "
                    "starts, in the mode IMAGE's sectors ask for. The record named "
                    "exactly wins, then the highest version in the case given (W.TXT "
                    "takes W.TXT;2), then in any letter case; names differing in case "
                    "alone are refused. FILE must fit in the sectors PATH occupies, and "
                    "PATH's directory record gets FILE's size (a file of several "
                    "extents takes FILE across them, every extent but the last kept "
                    "full; interleaved files are refused). Onto a file of mode 2 form 2 "
                    "or mixed sectors in a raw IMAGE, FILE is an XA stream, as with --xa, "
                    "and PATH's size becomes its sectors times 2048",
            .text = &args.as_path,
            .group = POSITION_GROUP },
        { .name = "--xa",
            .help = "with --bin and --image: FILE is an XA stream, 2336 bytes a sector "
                    "(8-byte subheader, 2324 bytes of data or 2048 and their check data, "
                    "4-byte EDC), as rippers write form 2 files. Each of its sectors "
                    "replaces the subheader and data of one mode 2 sector of IMAGE from "
                    "SECTOR on, and gets the check data of the form its subheader gives; "
                    "sync and header stay",
            .flag = &args.xa },
        { .name = "--description",
            .value_name = "TEXT",
            .help = "the patch description, at most 49 characters",
            .text = &args.description },
    };
    // These entries point into args.patch, so one pass over the joined table fills both the
    // insert's own options and the shared ones.
    std::vector<cli_option> shared = patch_options(&args.patch);
    options.insert(options.end(), shared.begin(), shared.end());
    std::string named_file;
    int status = EXIT_FAILED;
    if (!read_options_and_name(call, options, "FILE", &named_file, &status))
        return status;
    if (!check_patch_args(call, args.patch, &status))
        return status;
    // This asks whether an option was given, not what it holds, so an empty value gets past here.
    if (!args.iso && !args.bin && !args.offset && !args.as_path)
        return usage_error(call.command.name,
            "Select Insert Mode! Give --iso SECTOR, --bin SECTOR, --offset OFFSET or --as PATH.");
    if (args.iso || args.bin || args.offset) {
        args.mode = args.iso ? INSERT_ISO_SECTOR
            : args.bin       ? INSERT_BIN_SECTOR
                             : INSERT_ABSOLUTE_OFFSET;
        args.position = args.iso ? *args.iso : args.bin ? *args.bin : *args.offset;
    }
    std::string description = args.description.value_or("");
    // The length is counted in bytes, so a character that takes two bytes in UTF-8 uses up two of
    // the 49.
    if (description.size() > DESCRIPTION_TEXT_MAX)
        return failure("the description is " + std::to_string(description.size())
            + " characters long, more than the 49 a patch can hold");
    if (args.as_path && !args.patch.image)
        return usage_error(
            call.command.name, "--as needs --image: the file is looked up in the image");
    if (args.xa && (!args.bin || !args.patch.image))
        return usage_error(call.command.name,
            "--xa needs --bin SECTOR and --image: the image's sectors tell the stream's place");

    // The length is tested before the text is read as a number, so 300 zeros are refused here
    // although their value is 0.
    if (args.position.size() > POSITION_TEXT_MAX)
        return failure("the position is " + std::to_string(args.position.size())
            + " characters long, more than the 255 the position box holds");

    // An empty FILE stays empty, so that the input check names what is missing.
    std::string file;
    // FILE is made absolute before enter_patch_folder is called further down, so that its name
    // does not depend on the current directory at that point.
    if (!named_file.empty() && !absolute_path(named_file, "FILE", &file, &status))
        return status;
    std::string patch;
    if (!settle_patch_target(args.patch, &patch, &status))
        return status;

    build_options build;
    image_source image;
    if (!build_options_of(args.patch, &build, &image, &status))
        return status;
    // -1 is the entry number of a single-file build, the same one place_by_name passes on. An --as
    // insert needs no push here, as place_over_file marks the stream itself.
    if (args.xa)
        build.xa_streams.push_back(-1);
    int64_t position = -1;
    if (!check_position(args, &position, &status))
        return status;
    // These copies are what the build gets: they start as the numeric option's mode and text, and
    // with --as the lookup replaces both.
    insert_mode mode = args.mode;
    std::string position_text = args.position;
    if (args.as_path
        && !place_by_name(args, named_file, file, image, &mode, &position_text, &build))
        return EXIT_FAILED;

    // The three texts and the mode have to be in place before capture_inputs, which checks them as
    // it would the dialog's.
    console_set_control_text(IDC_INSERT_FILE, file);
    console_set_control_text(IDC_DESCRIPTION, description);
    console_set_control_text(IDC_POSITION, position_text);
    current_insert.mode = mode;
    if (capture_inputs(console_window()) != 0)
        return EXIT_FAILED;
    // The input check stops at 2147483647, so the exact number is put back over its result: with
    // --ppf3, --offset 0x100000000 has to reach the build as 4294967296. With --as the position is
    // still -1, and the value read from the text stands.
    if (position >= 0)
        current_insert.value = position;

    if (!enter_patch_folder(patch, &status))
        return status;
    return run_patch_build(call, args.patch, build, false, image);
}

} // namespace

// A const object at namespace scope has internal linkage by default; extern lets other source
// files refer to this one.
extern const cli_command insert_command = {
    .name = "insert",
    .usage = "insert FILE (--iso SECTOR | --bin SECTOR [--xa] | --offset OFFSET |\n"
             "                                     --as PATH --image IMAGE)\n"
             "                              [--description TEXT] [--diz] [--image IMAGE]\n"
             "                              [--ppf3 [--undo]] [--force] [-q] -o PATCH",
    .summary = "make a patch that places FILE at one position",
    .about = "Makes a patch that places FILE at one position: a sector of an ISO or BIN\n"
             "image, an absolute offset, or where a file of IMAGE's filesystem starts.\n"
             "SECTOR and OFFSET are decimal or 0x-hexadecimal. FILE and PATCH are taken\n"
             "from the current directory; file_id.diz is looked up beside PATCH.",
    .examples = "insert title.tim --bin 0x10 --description \"Title fix\" -o fix\n"
                "insert title.tim --as /DATA/TITLE.TIM --image game.bin -o fix\n"
                "insert movie.xa --as /MOVIE/OPENING.STR --image game.bin -o movie",
    .run = run_insert,
};
