// The one file that speaks to libcdio's cue reader (its bincue image driver). The library
// reads the whole sheet, by its own grammar, and refuses what it cannot read, in its own
// words. Its public calls never say which FILE a track lies in, and libcdio 2.1 opens a
// set only when a BIN named after the sheet lies beside it (game.cue: game.bin), which
// sets of one BIN per track ("game (Track 1).bin") never have. So once the library has
// read the sheet, the first track's FILE, TRACK and INDEX words are taken from the sheet
// as the library's reader tokenises them (but for an unquoted FILE name, see file_name),
// with the index times read as the library reads them. Only the reader's checking form
// runs, which keeps nothing: the form that opens a set writes past the end of its table
// of tracks for a sheet of more than 99 of them.
#include "image/cue_sheet.h"

#include <cdio/cdio.h>
#include <cdio/logging.h>
#include <cdio/sector.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/file_io.h"
#include "image/library_name.h"

namespace {

// The library's reader takes a line in parts of this size, as fgets gives them.
constexpr size_t LINE_SIZE = 4096;

// What the library says while it reads, kept for the refusal; its warnings would
// otherwise reach stdout beside the program's own lines.
std::string* library_words = nullptr;
cdio_log_handler_t library_handler = nullptr;

void keep_words(cdio_log_level_t level, const char message[])
{
    if (level == CDIO_LOG_ASSERT && library_handler != nullptr)
        library_handler(level, message);
    if (library_words != nullptr && level >= CDIO_LOG_INFO) {
        if (!library_words->empty())
            *library_words += ' ';
        *library_words += message;
    }
}

// The library's messages, from every level its reader speaks at, go to words while a
// listener lives.
class library_listener {
public:
    explicit library_listener(std::string* words)
        : level(cdio_loglevel_default)
    {
        library_words = words;
        library_handler = cdio_log_set_handler(keep_words);
        cdio_loglevel_default = CDIO_LOG_INFO;
    }
    ~library_listener()
    {
        cdio_loglevel_default = level;
        cdio_log_set_handler(library_handler);
        library_words = nullptr;
    }
    library_listener(const library_listener&) = delete;
    library_listener& operator=(const library_listener&) = delete;

private:
    cdio_log_level_t level;
};

// strtok's way, which the library's reader tokenises by: skip delimiters, take what
// follows up to the next one, and go on after it.
const char* next_token(char** at, const char* delimiters)
{
    char* start = *at + std::strspn(*at, delimiters);
    if (*start == '\0') {
        *at = start;
        return nullptr;
    }
    char* end = start + std::strcspn(start, delimiters);
    *at = *end == '\0' ? end : end + 1;
    *end = '\0';
    return start;
}

// An index time, MM:SS:FF, as frames (sectors) from the file's start, or
// CDIO_INVALID_LBA. The library has checked each time's form, but not its size: it takes
// minutes of any length, and counts them in an int that overflows. Its own conversion is
// not among the calls its shared library gives out anyway.
lba_t index_frames(const char* time)
{
    if (std::strcmp(time, "0") == 0)
        return 0;
    const size_t most_digits[3] = { 3, 2, 2 };
    const unsigned limit[3] = { 1000, CDIO_CD_SECS_PER_MIN, CDIO_CD_FRAMES_PER_SEC };
    unsigned field[3] = {};
    const char* at = time;
    for (int part = 0; part < 3; ++part) {
        size_t digits = std::strspn(at, "0123456789");
        if (digits == 0 || digits > most_digits[part])
            return CDIO_INVALID_LBA;
        for (size_t i = 0; i < digits; ++i)
            field[part] = field[part] * 10 + static_cast<unsigned>(at[i] - '0');
        if (field[part] >= limit[part])
            return CDIO_INVALID_LBA;
        at += digits;
        if (*at != (part < 2 ? ':' : '\0'))
            return CDIO_INVALID_LBA;
        ++at;
    }
    return static_cast<lba_t>(
        (field[0] * CDIO_CD_SECS_PER_MIN + field[1]) * CDIO_CD_FRAMES_PER_SEC + field[2]);
}

const char* const SPACE = " \t\n\r";

// A FILE's name: quoted, or one word. The library's reader takes an unquoted name up to
// the line's end, file type and all ("game.bin BINARY"), which names no file; it never
// opens the name, so that reading of it decides nothing there.
const char* file_name(char** at)
{
    *at += std::strspn(*at, " \t");
    if (**at != '"')
        return next_token(at, SPACE);
    ++*at;
    char* start = *at;
    char* end = std::strpbrk(start, "\"\n\r");
    if (end == nullptr)
        end = start + std::strlen(start);
    *at = *end == '\0' ? end : end + 1;
    *end = '\0';
    return start;
}

// The first track as the sheet's own words give it, once the library has read the sheet.
struct first_track {
    bool found = false;
    std::string file;
    int number = 0;
    std::string mode;
    lba_t index0 = CDIO_INVALID_LBA;
    lba_t index1 = CDIO_INVALID_LBA;
    std::string bad_time; // of an INDEX 00 or 01 that is no time on a CD
};

bool read_first_track(const char* path, first_track* track)
{
    std::FILE* in = open_input(path);
    if (in == nullptr)
        return false;
    char line[LINE_SIZE];
    std::string file;
    while (std::fgets(line, sizeof line, in) != nullptr) {
        char* at = line;
        const char* keyword = next_token(&at, SPACE);
        if (keyword == nullptr)
            continue;
        if (std::strcmp(keyword, "FILE") == 0) {
            const char* name = file_name(&at);
            file = name != nullptr ? name : "";
        } else if (std::strcmp(keyword, "TRACK") == 0) {
            if (track->found)
                break;
            const char* number = next_token(&at, SPACE);
            const char* mode = next_token(&at, SPACE);
            track->found = true;
            track->file = file;
            track->number = number != nullptr ? std::atoi(number) : 0;
            track->mode = mode != nullptr ? mode : "";
        } else if (std::strcmp(keyword, "INDEX") == 0 && track->found) {
            const char* number = next_token(&at, SPACE);
            const char* time = next_token(&at, SPACE);
            if (number == nullptr || time == nullptr)
                continue;
            int index = std::atoi(number);
            lba_t frames = index_frames(time);
            if (frames == CDIO_INVALID_LBA && (index == 0 || index == 1)) {
                if (track->bad_time.empty())
                    track->bad_time = time;
                continue;
            }
            // The library keeps the last INDEX 00 and the first INDEX 01.
            if (index == 0)
                track->index0 = frames;
            else if (index == 1 && track->index1 == CDIO_INVALID_LBA)
                track->index1 = frames;
        }
    }
    bool read = std::ferror(in) == 0;
    std::fclose(in);
    return read;
}

cue_status unreadable(std::string* reason, const std::string& why)
{
    *reason = why;
    return CUE_UNREADABLE;
}

} // namespace

cue_status read_cue_sheet(const char* path, cue_data_track* result, std::string* reason)
{
    reason->clear();
    std::FILE* in = open_input(path);
    if (in == nullptr)
        return CUE_CANNOT_OPEN;
    std::fclose(in);
    std::string name;
    if (!library_path(path, &name))
        return CUE_CANNOT_OPEN;

    // The library's reader, in the form that checks a sheet without opening its files.
    {
        library_listener listening(reason);
        char* checked = cdio_is_cuefile(name.c_str());
        if (checked == nullptr) {
            // It reads only names ending in "cue" or "CUE", and says nothing of others.
            size_t end = name.size() < 3 ? 0 : name.size() - 3;
            if (reason->empty() && name.compare(end, 3, "cue") != 0
                && name.compare(end, 3, "CUE") != 0)
                *reason = "libcdio reads cue sheets only by names ending in .cue or .CUE";
            else if (reason->empty())
                *reason = "libcdio reads no cue sheet from it";
            return CUE_UNREADABLE;
        }
        std::free(checked);
        reason->clear();
    }

    first_track track;
    if (!read_first_track(path, &track))
        return CUE_CANNOT_OPEN;
    if (!track.found)
        return unreadable(reason, "it names no track");
    if (track.file.empty())
        return unreadable(reason, "its first track follows no FILE");
    if (!track.bad_time.empty())
        return unreadable(reason,
            "its first track's index time " + track.bad_time
                + " is no time on a CD (MM:SS:FF, at most 999:59:74)");
    if (track.index1 == CDIO_INVALID_LBA)
        return unreadable(reason, "its first track has no INDEX 01");
    if (track.index0 != CDIO_INVALID_LBA && track.index0 > track.index1)
        return unreadable(reason, "its first track's INDEX 00 comes after its INDEX 01");

    result->number = track.number;
    result->file = track.file;
    result->mode = track.mode;
    result->first_sector = track.index1;
    result->pregap_sectors = track.index0 == CDIO_INVALID_LBA ? 0 : track.index1 - track.index0;
    if (track.mode == "AUDIO")
        return CUE_AUDIO_FIRST;
    if (track.mode == "MODE1/2352" || track.mode == "MODE2/2352")
        result->sector_size = 2352;
    else if (track.mode == "MODE1/2048")
        result->sector_size = 2048;
    else
        return CUE_OTHER_MODE;
    return CUE_OK;
}
