// The ISO 9660 lookup of a build without libiso9660 (a cross build for a system other than
// Windows, which compiles its own): it reads nothing and says so, and the callers tell the
// user this build cannot look into filesystems.
#include "image/iso_filesystem.h"

iso_status walk_iso_tree(const char*, const std::function<void(const iso_folder&)>&,
    const std::function<void(const iso_file&)>&, std::string*, int64_t)
{
    return ISO_UNAVAILABLE;
}

iso_status list_iso_files(const char*, std::vector<iso_file>* files, std::string*, int64_t)
{
    files->clear();
    return ISO_UNAVAILABLE;
}

iso_status find_iso_files(
    const char*, const std::vector<std::string>& paths, std::vector<iso_lookup>* found, int64_t)
{
    found->assign(paths.size(), iso_lookup {});
    for (iso_lookup& answer : *found)
        answer.status = ISO_UNAVAILABLE;
    return ISO_UNAVAILABLE;
}

iso_status find_iso_file(const char*, const char*, iso_lookup* found, std::string*)
{
    found->status = ISO_UNAVAILABLE;
    return ISO_UNAVAILABLE;
}
