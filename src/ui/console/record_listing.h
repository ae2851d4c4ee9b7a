// show PATCH --records: every record's offset and length and, given an image, what each
// touches there (a file, directory records, the system area, raw sectors' check data,
// space no file holds), then the bytes written per file and area.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "patch/header.h"

// An offset as show prints it: the number appliers read (a PPF 1.0 or 2.0 offset is
// signed) and, in hexadecimal, its bit pattern in the patch.
std::string offset_text(int64_t offset, patch_format format);

// Prints the records of the patch at path, already read whole once; with json, as the
// fields "record_list" and "touched" that follow the others of the open show document
// (document holds it so far). The filesystem of image, whose files and areas are named,
// starts origin sectors into it (after a pregap a cue sheet's BIN holds). Gives the exit
// status.
int list_patch_records(const std::string& path, const std::optional<std::string>& image,
    int64_t origin, bool json, const std::string& document);
