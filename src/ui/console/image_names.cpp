// Placement by name in an image's ISO 9660 filesystem, for insert --as and recipes.
#include "ui/console/image_names.h"

#include <cstdio>
#include <cstring>

#include "common/file_io.h"
#include "image/image_file.h"
#include "patch/address.h"
#include "ui/console/cli_messages.h"
#include "ui/console/files_command.h"
#include "ui/console/system_reason.h"

namespace {

// Lets a caller tell the reason and return false in one expression; the exit status that failure
// gives is dropped.
bool refused(const std::string& text)
{
    failure(text);
    return false;
}

// The sizes a file of size bytes gives found's records; false after telling why it
// cannot replace found. An XA stream (xa_sectors of them, -1 for other files) counts
// as 2048 bytes a sector, as XA files record their size, and is told of in sectors.
bool replacement_fits(const iso_file& found, int64_t size, int64_t xa_sectors,
    const std::string& named_file, const std::string& named_image, std::vector<uint32_t>* sizes)
{
    // Filled in by replacement_sizes, in bytes, for the messages about a file too large or too
    // small.
    int64_t limit = 0;
    std::string path = printable_path(found.path);
    std::string extents = std::to_string(found.extents.size());
    std::string stream = named_file + " is " + std::to_string(xa_sectors) + " XA sectors";
    // For a stream the size compared is its sector count times the user data size and not its
    // length on disk: 300 sectors count as 614400 bytes.
    switch (replacement_sizes(
        found, xa_sectors >= 0 ? xa_sectors * SECTOR_USER_DATA_SIZE : size, sizes, &limit)) {
    case REPLACEMENT_FITS:
        return true;
    case REPLACEMENT_TOO_LARGE:
        if (xa_sectors >= 0)
            return refused(stream + ", more than the " + std::to_string(found.sectors)
                + " sectors that " + path + " occupies in " + named_image);
        return refused(named_file + " is " + std::to_string(size) + " bytes, more than the "
            + std::to_string(limit) + " bytes of the " + std::to_string(found.sectors)
            + " sectors that " + path + " occupies in " + named_image);
    case REPLACEMENT_TOO_SMALL:
        // The limit is in bytes for streams too, so it is divided back into sectors: 614400
        // becomes 300.
        if (xa_sectors >= 0)
            return refused(stream + ", fewer than the "
                + std::to_string(limit / SECTOR_USER_DATA_SIZE)
                + " sectors of all but the last of the " + extents + " extents of " + path + " in "
                + named_image
                + ", which must stay full: readers take each extent but the last as whole "
                  "sectors");
        return refused(named_file + " is " + std::to_string(size) + " bytes, fewer than the "
            + std::to_string(limit) + " bytes of all but the last of the " + extents
            + " extents of " + path + " in " + named_image
            + ", which must stay full: readers take each extent but the last as whole sectors");
    case REPLACEMENT_INTERLEAVED:
        return refused(path + " is interleaved in " + named_image + " (units of "
            + std::to_string(found.unit_sectors) + " sectors with gaps of "
            + std::to_string(found.gap_sectors) + "), and --as writes a file in one run");
    case REPLACEMENT_EXTENTS_APART:
        return refused(path + " lies in " + extents + " extents in " + named_image
            + " that do not follow one another, and --as writes a file in one run");
    }
    // Reached only by a result that has no case above; it counts as a refusal, with no message.
    return false;
}

} // namespace

// Stops at the first name that cannot be placed, in the order of names. On success found holds the
// lookups in that same order, so callers can pair them by index. The mode is set before the names
// are looked up, so it may be changed even when false is returned.
bool find_image_files(const std::string& image, const std::string& image_shown,
    const std::vector<std::string>& names, std::vector<iso_lookup>* found, insert_mode* mode,
    int64_t origin)
{
    image_file opened;
    // Opened only to learn the sector layout, then closed again; the filesystem walk below takes
    // the path and not this handle.
    if (!open_image(image.c_str(), &opened, origin))
        return refused(cannot_read_text(image_shown));
    image_layout layout = opened.layout;
    close_image(&opened);
    // Refused before the walk, because without a known layout there is no insert mode to choose.
    if (layout == IMAGE_UNKNOWN)
        return refused(image_shown
            + " is neither an image of 2048-byte sectors nor a raw image of 2352-byte sectors");
    *mode = layout == IMAGE_RAW ? INSERT_BIN_SECTOR : INSERT_ISO_SECTOR;

    // One walk of the filesystem for every name.
    iso_status read = find_iso_files(image.c_str(), names, found, origin);
    for (size_t i = 0; i < names.size(); ++i) {
        const iso_lookup& lookup = (*found)[i];
        // A failure of the whole walk outranks the status of a single name and is therefore told
        // once, on the first name. The lookup is still referred to then, for its damage text, so
        // found must hold an element for each name even after a failed walk.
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
            return refused(cannot_read_text(image_shown));
        case ISO_DAMAGED:
            return refused(image_shown
                + " holds a damaged ISO 9660 filesystem: " + printable_path(lookup.damage));
        case ISO_UNAVAILABLE:
            return refused("this build of sectorsmith-cli cannot read ISO 9660 filesystems");
        }
    }
    return true;
}

// Prepares entry to replace found: notes it as an XA stream where needed and queues the edits that
// put the new size into the directory. False only when replacement_fits refuses the file; true
// does not promise that edits were added.
bool place_over_file(const iso_lookup& found, insert_mode mode, const std::string& file,
    const std::string& file_shown, const std::string& image_shown, int64_t entry,
    build_options* options)
{
    int64_t size = 0;
    FILE* in = open_input(file.c_str(), &size);
    // A file that cannot be opened is not reported here, and neither a stream nor an edit is added
    // for it.
    if (in == nullptr)
        return true;
    // Only the size was wanted.
    std::fclose(in);
    // Form 2 sectors exist only in a raw image; there a form 2 or mixed file takes FILE
    // as its sectors. A stream of part sectors is left to the build, which names the size
    // it would need.
    bool xa = mode == INSERT_BIN_SECTOR && found.file.kind != FILE_FORM1;
    if (xa) {
        // Noted before the size is tested, so that a stream of part sectors is still known as one
        // to the build.
        options->xa_streams.push_back(entry);
        if (size % XA_UNIT_SIZE != 0)
            return true;
    }
    std::vector<uint32_t> sizes;
    // Edits are queued only after this check, so a refused file leaves none behind. The -1 marks a
    // file measured in bytes.
    if (!replacement_fits(
            found.file, size, xa ? size / XA_UNIT_SIZE : -1, file_shown, image_shown, &sizes))
        return false;
    // Each extent has a directory record of its own, so sizes[i] goes into the record of
    // extents[i], and sizes must not outnumber the extents.
    for (size_t i = 0; i < sizes.size(); ++i) {
        // Scratch space just long enough to reach the end of the size field, which takes bytes 10
        // to 17 of an ISO 9660 directory record.
        unsigned char record[18] = {};
        set_directory_record_size(record, sizes[i]);
        sector_edit edit;
        edit.sector = found.file.extents[i].record_sector;
        // The size is stored twice, little-endian and then big-endian, hence 8 bytes: 2048 is 00
        // 08 00 00 00 00 08 00. Only these bytes are edited, so the rest of the record in the
        // image stays as it is.
        edit.offset = found.file.extents[i].record_offset + 10;
        std::memcpy(edit.bytes, record + 10, 8);
        edit.size = 8;
        edit.entry = entry;
        options->edits.push_back(edit);
    }
    return true;
}
