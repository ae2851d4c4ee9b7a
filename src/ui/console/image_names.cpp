// Placement by name in an image's ISO 9660 filesystem, for insert --as and recipes.
#include "ui/console/image_names.h"

#include <cstring>

#include "common/file_io.h"
#include "image/image_file.h"
#include "patch/address.h"
#include "ui/console/cli_messages.h"
#include "ui/console/files_command.h"

namespace {

bool refused(const std::string& text)
{
    failure(text);
    return false;
}

} // namespace

bool find_image_files(const std::string& image, const std::string& image_shown,
    const std::vector<std::string>& names, std::vector<iso_lookup>* found, insert_mode* mode)
{
    image_file opened;
    if (!open_image(image.c_str(), &opened))
        return refused("cannot open IMAGE " + image_shown);
    image_layout layout = opened.layout;
    close_image(&opened);
    if (layout == IMAGE_UNKNOWN)
        return refused(image_shown
            + " is neither an image of 2048-byte sectors nor a raw image of 2352-byte sectors");
    *mode = layout == IMAGE_RAW ? INSERT_BIN_SECTOR : INSERT_ISO_SECTOR;

    // One walk of the filesystem for every name.
    iso_status read = find_iso_files(image.c_str(), names, found);
    for (size_t i = 0; i < names.size(); ++i) {
        const iso_lookup& lookup = (*found)[i];
        switch (read == ISO_OK ? lookup.status : read) {
        case ISO_OK:
            break;
        case ISO_NOT_FOUND:
            return refused(image_shown + " holds no file " + printable_path(names[i]));
        case ISO_AMBIGUOUS:
            return refused(image_shown + " holds no file " + printable_path(names[i])
                + " in that letter case, and several in others: "
                + printable_paths(lookup.candidates));
        case ISO_NOT_ISO9660:
            return refused(image_shown + " holds no ISO 9660 filesystem");
        case ISO_CANNOT_OPEN:
            return refused("cannot open IMAGE " + image_shown);
        case ISO_CANNOT_READ:
            return refused("cannot read IMAGE " + image_shown);
        case ISO_DAMAGED:
            return refused(image_shown + " holds a damaged ISO 9660 filesystem: "
                + printable_path(lookup.damage));
        case ISO_UNAVAILABLE:
            return refused("this build of sectorsmith-cli cannot read ISO 9660 filesystems");
        }
    }
    return true;
}

bool place_over_file(const iso_lookup& found, const std::string& file,
    const std::string& file_shown, const std::string& image_shown, sector_edit* edit)
{
    int64_t size = 0;
    FILE* in = open_input(file.c_str(), &size);
    if (in == nullptr)
        return true;
    std::fclose(in);
    uint64_t room = static_cast<uint64_t>(found.file.sectors) * SECTOR_USER_DATA_SIZE;
    if (static_cast<uint64_t>(size) > room)
        return refused(file_shown + " is " + std::to_string(size) + " bytes, more than the "
            + std::to_string(room) + " bytes of the " + std::to_string(found.file.sectors)
            + " sectors that " + printable_path(found.file.path) + " occupies in " + image_shown);
    unsigned char record[18] = {};
    set_directory_record_size(record, static_cast<uint32_t>(size));
    edit->sector = found.record_sector;
    edit->offset = found.record_offset + 10;
    std::memcpy(edit->bytes, record + 10, 8);
    edit->size = 8;
    return true;
}
