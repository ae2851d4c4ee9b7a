// IMAGE as a command takes it: an image, or a cue sheet read for its data track's BIN
// (image_source.h).
#include "ui/console/image_source.h"

#include "common/file_io.h"
#include "image/cue_sheet.h"
#include "image/image_file.h"
#include "ui/console/cli_messages.h"
#include "ui/console/system_reason.h"
#include "ui/console/terminal_text.h"

namespace {

// Turns the IMAGE argument into the path of the file to patch and, for a cue sheet, the sector
// where its data track begins. The extension alone picks the route: any other name is passed
// through unopened, while a sheet is parsed, its BIN's name resolved against the sheet's folder,
// and the BIN opened briefly to compare its size and layout with the sheet's claims. The result is
// reset at the start and filled in only after the last check, so a refused call leaves it at its
// defaults.
bool ends_in_cue(const std::string& path)
{
    // On a shorter name size() - 4 would wrap round to a huge position, and substr would throw.
    if (path.size() < 4)
        return false;
    std::string end = path.substr(path.size() - 4);
    for (char& c : end)
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    return end == ".cue";
}

// An empty path counts as relative, since path[0] of an empty std::string is the null character.
bool is_absolute(const std::string& path)
{
#ifdef _WIN32
    // Only the colon is tested, so a drive-relative name such as "C:game.bin" is also left as it
    // is.
    return path[0] == '/' || path[0] == '\\' || (path.size() > 1 && path[1] == ':');
#else
    return path[0] == '/';
#endif
}

// The sheet's FILE as the library takes it: a relative name from the sheet's folder.
std::string file_beside(const std::string& sheet, const std::string& file)
{
    std::string folder = folder_part(sheet);
    // Past this line the folder is not empty, which folder.back() below needs.
    if (folder.empty() || is_absolute(file))
        return file;
    char last = folder.back();
    return folder + (last == '/' || last == '\\' ? "" : "/") + file;
}

bool refused(const std::string& text)
{
    failure(text);
    return false;
}

} // namespace

bool image_source_of(const std::string& given, image_source* source)
{
    *source = image_source {};
    if (!ends_in_cue(given)) {
        source->path = given;
        return true;
    }
    cue_data_track track;
    std::string reason;
    std::string sheet = terminal_line(given);
    // Each case but CUE_OK returns, so the track is used below only after a successful read.
    switch (read_cue_sheet(given.c_str(), &track, &reason)) {
    case CUE_OK:
        break;
    case CUE_CANNOT_OPEN:
        return refused(terminal_line(cannot_read_text(given)));
    case CUE_UNREADABLE:
        return refused(sheet + " cannot be read as a cue sheet: " + terminal_line(reason));
    case CUE_AUDIO_FIRST:
        return refused(sheet + " begins with an audio track (track " + std::to_string(track.number)
            + "): a patch is for the data track, which a CD-ROM holds first");
    case CUE_OTHER_MODE:
        return refused(sheet + " begins with a data track of mode " + terminal_line(track.mode)
            + " (track " + std::to_string(track.number)
            + "), and sectorsmith patches MODE1/2352, MODE2/2352 and MODE1/2048 tracks");
    case CUE_UNAVAILABLE:
        return refused("this build of sectorsmith-cli cannot read cue sheets");
    }
    std::string path = file_beside(given, track.file);
    std::string shown = terminal_line(path);
    image_file image;
    if (!open_image(path.c_str(), &image, track.first_sector))
        return refused(sheet + ": its data track's file " + terminal_line(cannot_read_text(path)));
    int64_t size = image.size;
    image_layout layout = image.layout;
    // Size and layout are copied out first, so the image can be closed here, before the refusals
    // below return.
    close_image(&image);
    // The division drops a partial last sector: a track starting at sector 150 of 2352-byte
    // sectors needs a file of at least 151 * 2352 = 355152 bytes.
    int64_t sectors = size / track.sector_size;
    if (track.first_sector >= sectors)
        return refused(sheet + " puts track " + std::to_string(track.number) + " at sector "
            + std::to_string(track.first_sector) + " of " + shown + ", which holds "
            + std::to_string(sectors) + " sectors of " + std::to_string(track.sector_size)
            + " bytes");
    // The file's own bytes tell its layout, as for any image; a sheet that says another
    // is not this file's. A raw data sector always begins with its sync, where a 2048-byte
    // track need not hold an ISO 9660 filesystem.
    image_layout expected = track.sector_size == 2352 ? IMAGE_RAW : IMAGE_ISO;
    if (layout != expected && (layout != IMAGE_UNKNOWN || expected == IMAGE_RAW))
        return refused(sheet + " says track " + std::to_string(track.number) + " is "
            + terminal_line(track.mode) + ", but " + shown + " holds "
            + (layout == IMAGE_RAW       ? "raw 2352-byte sectors"
                    : layout == IMAGE_ISO ? "2048-byte sectors"
                                          : "no data sector's sync at the track's start"));
    source->path = path;
    source->sheet = given;
    source->shown = shown;
    source->first_sector = track.first_sector;
    return true;
}

void tell_patched_file(const image_source& source, bool quiet, const char* doing)
{
    if (!source.sheet.empty() && !quiet)
        tell(terminal_line(source.sheet) + ": " + doing + " " + source.shown);
}
