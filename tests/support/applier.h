// A small PPF 2.0 and 3.0 applier of our own, to check what built patches do to an image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct patch_record {
    int64_t offset;
    std::vector<unsigned char> data;
    std::vector<unsigned char> undo; // PPF 3.0 with undo data only
};

// Where the records start: after the 1084-byte PPF 2.0 header, or after PPF 3.0's 60
// bytes and its check block when it has one.
size_t records_start(const std::vector<unsigned char>& patch);

// Where the records end: at the file_id.diz trailer when the patch closes with one,
// otherwise at the end of the patch.
size_t records_end(const std::vector<unsigned char>& patch);

// The records from records_start to records_end, in order. A patch that is neither
// layout or a record cut short fails the test; *whole (when given) tells whether all
// were read.
std::vector<patch_record> read_records(
    const std::vector<unsigned char>& patch, bool* whole = nullptr);

// Writes every record's bytes into image at its offset; with undo, writes each record's
// undo bytes instead, last record first, taking the patch back out. False (and a test
// failure) when the patch is malformed or a record reaches outside the image.
bool apply_patch(
    const std::vector<unsigned char>& patch, std::vector<unsigned char>* image, bool undo = false);
