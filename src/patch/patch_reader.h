// Reading a PPF 2.0 patch back: its description, its records and its file_id.diz
// trailer, streamed so that a patch of any size is checked in small memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A trailer text longer than this (only a foreign patch has one) is counted, not held.
constexpr size_t PATCH_DIZ_TEXT_LIMIT = 1 << 16;

struct patch_summary {
    std::string description; // the header's 50 bytes up to the first zero byte
    uint64_t record_count;
    uint64_t data_bytes; // the bytes the records carry, their 5-byte heads left out
    int32_t lowest_offset; // of the records' offsets, taken as signed; 0 without records
    int32_t highest_offset;
    int64_t file_size;
    int64_t records_end; // where the records stop: the trailer, or the end of the file
    bool has_diz;
    int32_t diz_length; // the trailer's length field t
    std::string diz_text; // the trailer text, its closing zero bytes removed
    bool diz_text_cut; // the text was longer than PATCH_DIZ_TEXT_LIMIT
};

// Called once per record in file order; data holds length bytes.
typedef void (*patch_record_visitor)(
    void* context, int64_t position, int32_t offset, const unsigned char* data, unsigned length);

// Reads the patch at path into summary, calling visit (when not null) for each record.
// Returns true for a well-formed patch. Otherwise returns false with error naming the
// fault in words that follow the file's name ("cannot be opened", "is not a well-formed
// PPF 2.0 patch: the record at byte ...").
bool read_patch(const char* path, patch_summary* summary, std::string* error,
    patch_record_visitor visit = nullptr, void* context = nullptr);
