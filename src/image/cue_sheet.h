// A cue sheet's data track: which file of the set holds it, in what sector form, and where
// in that file its first sector lies. The sheet is read by libcdio's cue reader; this
// header is all the rest of sectorsmith sees of it. A build without the library answers
// CUE_UNAVAILABLE.
#pragma once

#include <cstdint>
#include <string>

// The first track, the one a patch is for: CD-ROM discs put their data track first.
struct cue_data_track {
    int number = 0; // the sheet's number for it, 1 on nearly every disc
    std::string file; // the FILE it lies in, as the sheet writes it
    std::string mode; // "MODE1/2352", "MODE2/2352" or "MODE1/2048"
    int64_t sector_size = 0; // 2352 or 2048
    // Sectors of the file before the track's INDEX 01: its pregap (INDEX 00) where the
    // file holds one. The track's own sector 0, where its ISO 9660 filesystem counts
    // from, lies first_sector * sector_size bytes into the file.
    int64_t first_sector = 0;
    int64_t pregap_sectors = 0; // INDEX 01 less INDEX 00, 0 without INDEX 00
};

// CUE_CANNOT_OPEN: the sheet is no regular file that opens (reason: the system's words).
// CUE_UNREADABLE: libcdio's cue reader refuses the sheet (reason: the library's words, or
// what the sheet lacks).
// CUE_AUDIO_FIRST: the first track is audio. CUE_OTHER_MODE: it is data of a form other
// than the three above (mode holds the sheet's word for it).
enum cue_status {
    CUE_OK,
    CUE_CANNOT_OPEN,
    CUE_UNREADABLE,
    CUE_AUDIO_FIRST,
    CUE_OTHER_MODE,
    CUE_UNAVAILABLE,
};

// Reads the sheet at path (the program's own path text). The file named is not opened:
// the caller finds it beside the sheet and says when it is missing.
cue_status read_cue_sheet(const char* path, cue_data_track* track, std::string* reason);
