// Reading a patch back, PPF 1.0, 2.0 or 3.0: its header, its records and its file_id.diz
// trailer, streamed so that a patch of any size is checked in small memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "patch/header.h"

// A trailer text longer than this (only a foreign patch has one) is counted, not held.
constexpr size_t PATCH_DIZ_TEXT_LIMIT = 1 << 16;

struct patch_summary {
    patch_format format;
    std::string description; // the header's 50 bytes up to the first zero byte
    // The image check: PPF 2.0 always has the fields (zero when made without an image),
    // PPF 3.0 only with its check flag.
    bool has_check_block;
    uint32_t image_size; // PPF 2.0 only
    unsigned char check_block[CHECK_BLOCK_SIZE];
    unsigned image_type; // PPF 3.0 only
    bool has_undo; // PPF 3.0: every record carries the bytes it replaces
    uint64_t record_count;
    uint64_t data_bytes; // the bytes the records carry, heads and undo bytes left out
    int64_t lowest_offset; // of the records' offsets (PPF 2.0's taken as signed); 0 without
    int64_t highest_offset;
    int64_t highest_end; // the byte after the record reaching furthest; 0 without records
    int64_t file_size;
    int64_t records_end; // where the records stop: the trailer, or the end of the file
    bool has_diz;
    int32_t diz_length; // the trailer's length field t
    std::string diz_text; // the trailer text, its closing zero bytes removed
    bool diz_text_cut; // the text was longer than PATCH_DIZ_TEXT_LIMIT
};

// What a patch asks of the image it is for, as every comparison with an image takes it:
// PPF 2.0's image size when it is not 0 and its check block when it is not all zero (the
// layout has the fields always), PPF 3.0's check block when its flag says it has one; the
// block at 0x9320, or at 0x80A0 for a PPF 3.0 patch of image type 1.
struct patch_image_check_asked {
    bool size;
    bool block;
    int64_t block_at;
};
patch_image_check_asked image_check_asked(const patch_summary& summary);

// Called once per record in file order; data and undo (null without undo bytes) hold
// length bytes each. By the first call the summary holds what the header says (format,
// description, check block, image type, undo), so a visitor may look there.
typedef void (*patch_record_visitor)(void* context, int64_t position, int64_t offset,
    const unsigned char* data, const unsigned char* undo, unsigned length);

// Reads the patch at path into summary, calling visit (when not null) for each record.
// Returns true for a well-formed patch. Otherwise returns false with error naming the
// fault in words that follow the file's name ("cannot be opened", "is not a well-formed
// PPF 3.0 patch: the record at byte ...").
bool read_patch(const char* path, patch_summary* summary, std::string* error,
    patch_record_visitor visit = nullptr, void* context = nullptr);
