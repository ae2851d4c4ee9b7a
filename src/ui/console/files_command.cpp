// sectorsmith-cli files IMAGE: the files of an image's ISO 9660 filesystem, one a line,
// so that the sector to type into the dialog can be read off.
#include "ui/console/files_command.h"

#include <cstdio>
#include <vector>

#include "image/iso_filesystem.h"
#include "ui/console/cli_messages.h"
#include "ui/console/json_output.h"
#include "ui/console/option_reader.h"
#include "ui/console/terminal_text.h"

std::string printable_path(const std::string& path)
{
    return terminal_name(path);
}

std::string printable_paths(const std::vector<std::string>& paths)
{
    std::string text;
    for (const std::string& path : paths)
        text += (text.empty() ? "" : ", ") + printable_path(path);
    return text;
}

int list_image_files(const std::string& image, bool json)
{
    std::vector<iso_file> files;
    std::string damage;
    iso_status status = list_iso_files(image.c_str(), &files, &damage);
    if (status != ISO_OK)
        return failure(status == ISO_NOT_ISO9660 ? image + " holds no ISO 9660 filesystem"
                : status == ISO_DAMAGED
                ? image + " holds a damaged ISO 9660 filesystem: " + printable_path(damage)
                : status == ISO_UNAVAILABLE
                ? "this build of sectorsmith-cli cannot read ISO 9660 filesystems"
                : status == ISO_CANNOT_OPEN ? "cannot open IMAGE " + image
                : image + " cannot be read");
    if (json) {
        std::fputs(files_json(image, files).c_str(), stdout);
        return EXIT_OK;
    }
    for (const iso_file& file : files)
        std::printf("%8lld %10lld %8lld  %s\n", static_cast<long long>(file.first_sector),
            static_cast<long long>(file.size), static_cast<long long>(file.sectors),
            printable_path(file.path).c_str());
    return EXIT_OK;
}

namespace {

int run_files(command_call& call)
{
    bool json = false;
    std::vector<cli_option> options = {
        { .name = "--json",
            .help = "one JSON document instead, its fields named in sectorsmith-cli(1)",
            .flag = &json },
    };
    std::vector<std::string> names;
    int status = EXIT_FAILED;
    if (!read_options(call, options, &names, &status))
        return status;
    if (names.size() != 1)
        return usage_error(call.command.name, "files takes one IMAGE");
    return list_image_files(names[0], json);
}

} // namespace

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
             "which it is.",
    .examples = "files game.bin\n"
                "files game.iso --json",
    .run = run_files,
};
