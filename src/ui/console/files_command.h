// sectorsmith-cli files IMAGE: the files of an image's ISO 9660 filesystem, one a line.
#pragma once

#include <string>
#include <vector>

#include "image/iso_filesystem.h"

// Prints a line per file of image, "SECTOR SIZE SECTORS  PATH" in fixed columns, or tells
// why it cannot; with json, one JSON document instead of the lines. The filesystem's track
// starts origin sectors into image, and SECTOR counts from there. Returns the exit
// status: 0 when listed, 1 otherwise.
int list_image_files(const std::string& image, bool json, int64_t origin);

// A file's kind as listed: "form 1", "form 2" or "mixed".
const char* file_kind_text(iso_file_kind kind);

// Why image's filesystem could not be read, as a message, for a status other than ISO_OK.
std::string iso_failure_text(
    const std::string& image, iso_status status, const std::string& damage);

// A path as a line shows it: control characters as \xHH and a backslash doubled, so that
// any name comes out on its line whole and can be told apart from any other.
std::string printable_path(const std::string& path);

// Paths as printable_path shows them, ", " between them.
std::string printable_paths(const std::vector<std::string>& paths);
