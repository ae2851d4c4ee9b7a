// Cue sheets as the command line reads them, fuzzed: libcdio's reader checks the sheet,
// then the first track's lines are taken from it. Whatever the text, the reading must
// end, and what it gives must be a data track the rest can use or a refusal with a
// reason.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "image/cue_sheet.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::enter_work_folder(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::write_file("sheet.cue", std::vector<unsigned char>(data, data + size));
    cue_data_track track;
    std::string reason;
    switch (read_cue_sheet("sheet.cue", &track, &reason)) {
    case CUE_OK:
        fuzz::check(
            track.mode == "MODE1/2352" || track.mode == "MODE2/2352" || track.mode == "MODE1/2048",
            "a data track of mode " + track.mode);
        fuzz::check(track.sector_size == (track.mode == "MODE1/2048" ? 2048 : 2352),
            "the sector size does not follow the mode");
        fuzz::check(!track.file.empty(), "a data track in no file");
        fuzz::check(track.first_sector >= 0 && track.pregap_sectors >= 0
                && track.pregap_sectors <= track.first_sector,
            "a pregap of " + std::to_string(track.pregap_sectors) + " before sector "
                + std::to_string(track.first_sector));
        break;
    case CUE_UNREADABLE:
        fuzz::check(!reason.empty(), "refused without a reason");
        break;
    case CUE_AUDIO_FIRST:
    case CUE_OTHER_MODE:
        break;
    case CUE_CANNOT_OPEN:
    case CUE_UNAVAILABLE:
        fuzz::fail("a sheet that was written could not be read");
    }
    return 0;
}
