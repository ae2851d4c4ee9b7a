// sectorsmith-cli files IMAGE: the files of an image's ISO 9660 filesystem, one a line,
// so that the sector to type into the dialog can be read off.
#include "ui/console/files_command.h"

#include <cstdio>
#include <vector>

#include "image/iso_filesystem.h"
#include "ui/console/cli_messages.h"
#include "ui/console/image_source.h"
#include "ui/console/json_output.h"
#include "ui/console/option_reader.h"
#include "ui/console/system_reason.h"
#include "ui/console/terminal_text.h"

std::string printable_path(const std::string& path)
{
    return terminal_name(path);
}

// The separator is chosen by whether text is still empty, so no ", " leads or trails: "/A;1" and
// "/B;1" give "/A;1, /B;1", and an empty list gives an empty string.
std::string printable_paths(const std::vector<std::string>& paths)
{
    std::string text;
    for (const std::string& path : paths)
        text += (text.empty() ? "" : ", ") + printable_path(path);
    return text;
}

// A kind other than FILE_FORM2 and FILE_MIXED reads as "form 1", so a value added to iso_file_kind
// needs its own case here and in layout_note.
const char* file_kind_text(iso_file_kind kind)
{
    return kind == FILE_FORM2 ? "form 2" : kind == FILE_MIXED ? "mixed" : "form 1";
}

namespace {

// After the path of a file whose data is not one run from its first sector: where its
// extents start, or how it is interleaved.
std::string layout_note(const iso_file& file)
{
    // The notes are independent and add up: a file may be told as having several extents, as
    // interleaved and as XA on the same line. Each brings its own two leading spaces, so a plain
    // file gives an empty string and its line ends with the path.
    std::string note;
    if (file.extents.size() > 1) {
        note = "  (in " + std::to_string(file.extents.size()) + " extents, at sectors ";
        // Nothing goes before the first sector, " and " before the last and ", " before those
        // between: extents at 100, 250 and 400 read "at sectors 100, 250 and 400", and two extents
        // read "100 and 250".
        for (size_t i = 0; i < file.extents.size(); ++i)
            note += (i == 0                                ? ""
                            : i + 1 == file.extents.size() ? " and "
                                                           : ", ")
                + std::to_string(file.extents[i].sector);
        note += ")";
    }
    if (file.unit_sectors != 0 || file.gap_sectors != 0)
        note += "  (interleaved: units of " + std::to_string(file.unit_sectors)
            + " sectors, gaps of " + std::to_string(file.gap_sectors) + ")";
    // Form 1, what files mostly are, goes without saying.
    if (file.kind == FILE_FORM2)
        note += "  (XA form 2)";
    else if (file.kind == FILE_MIXED)
        note += "  (XA mixed: form 1 and form 2)";
    return note;
}

} // namespace

// Only ISO_DAMAGED makes use of damage, which is escaped so that the message stays on one line. A
// status not named here, such as ISO_CANNOT_OPEN or ISO_CANNOT_READ, ends in the general text of
// cannot_read_text.
std::string iso_failure_text(const std::string& image, iso_status status, const std::string& damage)
{
    return status == ISO_NOT_ISO9660 ? image + " holds no ISO 9660 filesystem"
        : status == ISO_DAMAGED
        ? image + " holds a damaged ISO 9660 filesystem: " + printable_path(damage)
        : status == ISO_UNAVAILABLE
        ? "this build of sectorsmith-cli cannot read ISO 9660 filesystems"
        : cannot_read_text(image);
}

int list_image_files(const std::string& image, bool json, int64_t origin)
{
    // The whole list is gathered before the first line is printed, so a failure found halfway
    // through the filesystem leaves no partial listing on stdout.
    std::vector<iso_file> files;
    std::string damage;
    iso_status status = list_iso_files(image.c_str(), &files, &damage, origin);
    if (status != ISO_OK)
        return failure(iso_failure_text(image, status, damage));
    if (json) {
        std::fputs(files_json(image, files).c_str(), stdout);
        return EXIT_OK;
    }
    // The widths are minimums: a longer number pushes its line to the right and is never cut. The
    // casts give %lld the exact type it needs. A file at sector 24 of 2048 bytes in 1 sector
    // starts with 24, 2048 and 1, right-aligned in 8, 10 and 8 columns.
    for (const iso_file& file : files)
        std::printf("%8lld %10lld %8lld  %s%s\n", static_cast<long long>(file.first_sector),
            static_cast<long long>(file.size), static_cast<long long>(file.sectors),
            printable_path(file.path).c_str(), layout_note(file).c_str());
    return EXIT_OK;
}

namespace {

int run_files(command_call& call)
{
    bool json = false;
    std::vector<cli_option> options = {
        json_option(&json),
    };
    std::string image;
    // Starting from a failure means that a false return which leaves status alone still ends the
    // command with 1.
    int status = EXIT_FAILED;
    if (!read_options_and_name(call, options, "IMAGE", &image, &status))
        return status;
    image_source source;
    if (!image_source_of(image, &source))
        return EXIT_FAILED;
    // From here on the path is the source's and not the one typed: for a cue sheet it is the BIN
    // of the first track, and first_sector is where that track starts. Failure messages therefore
    // name the BIN.
    return list_image_files(source.path, json, source.first_sector);
}

} // namespace

// A const object at namespace scope is local to its file by default; extern gives it the linkage
// that lets other files refer to it. The about text describes the columns of list_image_files and
// the notes of layout_note word for word, so a change to either belongs here too.
extern const cli_command files_command = {
    .name = "files",
    .usage = "files IMAGE [--json] [-q]",
    .summary = "print every file of an image's ISO 9660 filesystem",
    .about = "Prints every file of IMAGE's ISO 9660 filesystem, one a line, in the order\n"
             "of its folders, depth first: first sector, size in bytes, sectors allocated,\n"
             "path. The numbers are decimal and right-aligned, 8, 10 and 8 wide with a\n"
             "space between, then two spaces and the path as the image stores it\n"
             "(\"/DIR/NAME.EXT;1\", Rock Ridge names where the image has them; a control\n"
             "character as \\xHH, a backslash as \\\\). The first sector is the SECTOR\n"
             "--iso takes for an image of 2048-byte sectors and --bin for a raw one.\n"
             "IMAGE, taken from the current directory, may be either; its contents tell\n"
             "which it is. A cue sheet (*.cue) stands for the BIN of its first track,\n"
             "which must be data, MODE1/2352, MODE2/2352 or MODE1/2048. A file of\n"
             "several extents is one line with its whole size, followed by\n"
             "\"  (in N extents, at sectors A, B and C)\"; an interleaved file by\n"
             "\"  (interleaved: units of U sectors, gaps of G)\". A file of mode 2\n"
             "form 2 sectors (an XA audio or video stream) ends in \"  (XA form 2)\", one of\n"
             "form 1 and form 2 sectors interleaved in \"  (XA mixed: form 1 and form 2)\",\n"
             "as its directory record's XA attributes and its first sector's subheader say.",
    .examples = "files game.bin\n"
                "files game.cue\n"
                "files game.iso --json",
    .run = run_files,
};
