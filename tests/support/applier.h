// A small PPF 2.0 applier of our own, to check what built patches do to an image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct patch_record {
    int32_t offset;
    std::vector<unsigned char> data;
};

// Where the records end: at the file_id.diz trailer when the patch closes with one,
// otherwise at the end of the patch.
size_t records_end(const std::vector<unsigned char>& patch);

// The records from byte 1084 to records_end, in order. A patch that is not PPF 2.0 or a
// record cut short fails the test; *whole (when given) tells whether all were read.
std::vector<patch_record> read_records(
    const std::vector<unsigned char>& patch, bool* whole = nullptr);

// Writes every record's bytes into image at its offset. False (and a test failure) when
// the patch is malformed or a record reaches outside the image.
bool apply_patch(const std::vector<unsigned char>& patch, std::vector<unsigned char>* image);
