// Inserts placed over files of an image's ISO 9660 filesystem named by their paths, as
// insert --as and a recipe's "as" entries place them: the names looked up in one walk,
// the insert held to what its file's extents can take, and each directory record given
// its part of the new size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/state.h"
#include "image/iso_filesystem.h"
#include "patch/build.h"

// Looks up names in image (named absolutely; image_shown names it in messages), whose
// filesystem's track starts origin sectors into it; found gets one lookup per name, in
// order, its sectors the track's, and *mode the mode the image's sectors ask for. Tells
// why not and returns false.
bool find_image_files(const std::string& image, const std::string& image_shown,
    const std::vector<std::string>& names, std::vector<iso_lookup>* found, insert_mode* mode,
    int64_t origin);

// The insert of file (file_shown names it) over found, in an image whose sectors ask for
// mode: false after telling why it cannot replace that file. A file that cannot be read
// is left to the build, which names it; otherwise the edits of the file's records are
// added to the options' edits, for list entry entry (-1 in a single-file build), and a
// file of form 2 or mixed sectors in a raw image makes the entry an XA stream.
bool place_over_file(const iso_lookup& found, insert_mode mode, const std::string& file,
    const std::string& file_shown, const std::string& image_shown, int64_t entry,
    build_options* options);
