// sectorsmith-cli files IMAGE: the files of an image's ISO 9660 filesystem, one a line,
// so that the sector to type into the dialog can be read off.
#include "ui/console/files_command.h"

#include <cstdio>
#include <vector>

#include "image/iso_filesystem.h"
#include "ui/console/json_output.h"
#include "ui/console/terminal_text.h"

std::string printable_path(const std::string& path)
{
    return terminal_name(path);
}

int list_image_files(const std::string& image, bool json)
{
    std::vector<iso_file> files;
    std::string damage;
    iso_status status = list_iso_files(image.c_str(), &files, &damage);
    if (status != ISO_OK) {
        std::string text = status == ISO_NOT_ISO9660 ? image + " holds no ISO 9660 filesystem"
            : status == ISO_DAMAGED
            ? image + " holds a damaged ISO 9660 filesystem: " + printable_path(damage)
            : status == ISO_UNAVAILABLE
            ? "this build of sectorsmith-cli cannot read ISO 9660 filesystems"
            : image + " cannot be read";
        std::fflush(stdout);
        std::fprintf(stderr, "sectorsmith: %s\n", text.c_str());
        return 1;
    }
    if (json) {
        std::fputs(files_json(image, files).c_str(), stdout);
        return 0;
    }
    for (const iso_file& file : files)
        std::printf("%8lld %10lld %8lld  %s\n", static_cast<long long>(file.first_sector),
            static_cast<long long>(file.size), static_cast<long long>(file.sectors),
            printable_path(file.path).c_str());
    return 0;
}
