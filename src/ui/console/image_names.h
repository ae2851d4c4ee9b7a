// Inserts placed over files of an image's ISO 9660 filesystem named by their paths, as
// insert --as and a recipe's "as" entries place them: the names looked up, the insert
// held to the sectors its file occupies, and the directory record given the new size.
#pragma once

#include <string>
#include <vector>

#include "common/state.h"
#include "image/iso_filesystem.h"
#include "patch/build.h"

// Looks up names in image (named absolutely; image_shown names it in messages); found
// gets one lookup per name, in order. Tells why not and returns false.
bool find_image_files(const std::string& image, const std::string& image_shown,
    const std::vector<std::string>& names, std::vector<iso_lookup>* found, insert_mode* mode);

// The insert of file (file_shown names it) over found: false after telling that it is
// larger than the sectors found occupies. A file that cannot be read is left to the
// build, which names it; otherwise *edit is the directory record's new size.
bool place_over_file(const iso_lookup& found, const std::string& file,
    const std::string& file_shown, const std::string& image_shown, sector_edit* edit);
