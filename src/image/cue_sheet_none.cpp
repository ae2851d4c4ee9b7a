// The cue reader of a build without libcdio (a cross build for a system other than
// Windows, which compiles its own): it reads nothing and says so.
#include "image/cue_sheet.h"

cue_status read_cue_sheet(const char*, cue_data_track*, std::string* reason)
{
    reason->clear();
    return CUE_UNAVAILABLE;
}
