// The ISO 9660 lookup of a build without libiso9660 (the Windows one): it reads nothing
// and says so, and the callers tell the user this build cannot look into filesystems.
#include "image/iso_filesystem.h"

iso_status walk_iso_tree(const char*, const std::function<void(const iso_folder&)>&,
    const std::function<void(const iso_file&)>&, std::string*)
{
    return ISO_UNAVAILABLE;
}

iso_status list_iso_files(const char*, std::vector<iso_file>* files, std::string*)
{
    files->clear();
    return ISO_UNAVAILABLE;
}

iso_status find_iso_files(
    const char*, const std::vector<std::string>& paths, std::vector<iso_lookup>* found)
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
