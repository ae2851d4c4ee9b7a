// The head of a patch: PPF 2.0 (the dialog's, and the default) or PPF 3.0, with the image
// checks filled in when the patch is made against an image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

enum patch_format {
    PATCH_PPF2, // 32-bit offsets, read as signed by appliers
    PATCH_PPF3, // 64-bit offsets, optional check block and undo bytes
    PATCH_PPF1, // read, never written: a 56-byte header, no image check, no trailer
};

constexpr size_t PATCH_MAGIC_SIZE = 5;
inline constexpr char PATCH_MAGIC[] = "PPF20"; // five bytes, no terminator in the file
inline constexpr char PATCH3_MAGIC[] = "PPF30";
inline constexpr char PATCH1_MAGIC[] = "PPF10";
// PPF 1.0: magic, method 0, description; records as PPF 2.0's follow at once.
constexpr size_t PATCH1_HEADER_SIZE = 56;

// A patch a build was rewriting in place when it stopped: the magic, which such a rewrite
// writes last, is still zero, and the method byte after it (1 for PPF 2.0, 2 for PPF 3.0)
// is there. An ISO image, whose first sectors are zero, has no such byte. head holds the
// file's first size bytes.
bool is_unfinished_patch(const unsigned char* head, size_t size);
constexpr size_t PATCH_DESCRIPTION_AT = 6;
constexpr size_t CHECK_BLOCK_SIZE = 1024;
// Where appliers compare the image with the patch's check block; a PPF 3.0 patch of image
// type 1 (made by other makers for DVD images) has it compared at 0x80A0.
constexpr int64_t CHECK_BLOCK_AT = 0x9320;
constexpr int64_t TYPE1_CHECK_BLOCK_AT = 0x80A0;

// PPF 2.0: magic, method, description, image size (4), check block: always 1084 bytes.
constexpr size_t PATCH_HEADER_SIZE = 1084;
constexpr size_t PATCH2_IMAGE_SIZE_AT = 56;
// PPF 3.0: magic, method, description, image type, check flag, undo flag, one zero byte,
// then the check block when the flag says so.
constexpr size_t PATCH3_HEAD_SIZE = 60;
constexpr size_t PATCH3_IMAGE_TYPE_AT = 56;
constexpr size_t PATCH3_CHECK_FLAG_AT = 57;
constexpr size_t PATCH3_UNDO_FLAG_AT = 58;

// What the header says about the image; all zero for a patch made without one.
struct patch_image_check {
    bool present; // a check block (and, in PPF 2.0, the size) comes from a real image
    uint32_t image_size; // PPF 2.0 only; appliers compare it unsigned
    unsigned char block[CHECK_BLOCK_SIZE]; // the image's bytes at CHECK_BLOCK_AT
};

// "PPF 1.0", "PPF 2.0" or "PPF 3.0".
const char* patch_format_name(patch_format format);

// Bytes of the header as written for format, check and undo.
size_t patch_header_size(patch_format format, bool has_check);

// Lays out the header with patch_description as held into header (room for
// PATCH_HEADER_SIZE bytes) and returns its size. PPF 2.0 always carries a size and a block
// (zero without an image); PPF 3.0 carries the block only when check->present.
size_t lay_out_patch_header(
    unsigned char* header, patch_format format, const patch_image_check& check, bool undo);

// Writes that header at the current position of out. False when the write fails.
bool write_patch_header(FILE* out, patch_format format, const patch_image_check& check, bool undo);
