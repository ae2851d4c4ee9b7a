// The patch header, in either layout, from patch_description and what the image gave.
#include "patch/header.h"

#include <cstring>

#include "common/little_endian.h"
#include "common/state.h"

const char* patch_format_name(patch_format format)
{
    return format == PATCH_PPF1 ? "PPF 1.0" : format == PATCH_PPF2 ? "PPF 2.0" : "PPF 3.0";
}

size_t patch_header_size(patch_format format, bool has_check)
{
    // has_check makes no difference here: without an image, the size and block are still written,
    // as zeros.
    if (format == PATCH_PPF2)
        return PATCH_HEADER_SIZE;
    // 60 bytes, or 60 + 1024 = 1084 with the block, so the longest PPF 3.0 header just fills
    // PATCH_HEADER_SIZE.
    return PATCH3_HEAD_SIZE + (has_check ? CHECK_BLOCK_SIZE : 0);
}

size_t lay_out_patch_header(
    unsigned char* header, patch_format format, const patch_image_check& check, bool undo)
{
    // Fields not set below must read as zero, such as the PPF 2.0 block when there is no image.
    std::memset(header, 0, PATCH_HEADER_SIZE);
    std::memcpy(header, format == PATCH_PPF2 ? PATCH_MAGIC : PATCH3_MAGIC, PATCH_MAGIC_SIZE);
    std::memcpy(header + PATCH_DESCRIPTION_AT, patch_description, DESCRIPTION_SIZE);
    // 1084 - 1024 = 60, right after the four size bytes at 56.
    size_t block_at = PATCH_HEADER_SIZE - CHECK_BLOCK_SIZE;
    if (format == PATCH_PPF2) {
        header[PATCH_MAGIC_SIZE] = 0x01;
        put_le32(header + PATCH2_IMAGE_SIZE_AT, check.present ? check.image_size : 0);
    } else {
        header[PATCH_MAGIC_SIZE] = 0x02;
        header[PATCH3_IMAGE_TYPE_AT] = 0x00; // any image: the block is taken from 0x9320
        header[PATCH3_CHECK_FLAG_AT] = check.present ? 0x01 : 0x00;
        header[PATCH3_UNDO_FLAG_AT] = undo ? 0x01 : 0x00;
        block_at = PATCH3_HEAD_SIZE;
    }
    if (check.present)
        std::memcpy(header + block_at, check.block, CHECK_BLOCK_SIZE);
    return patch_header_size(format, check.present);
}

bool write_patch_header(FILE* out, patch_format format, const patch_image_check& check, bool undo)
{
    unsigned char header[PATCH_HEADER_SIZE];
    size_t size = lay_out_patch_header(header, format, check, undo);
    // With an item size of 1, fwrite returns bytes, so a short write shows as a mismatch; buffered
    // bytes may still fail at a later flush.
    return std::fwrite(header, 1, size, out) == size;
}

bool is_unfinished_patch(const unsigned char* head, size_t size)
{
    static const unsigned char cleared[PATCH_MAGIC_SIZE] = {};
    // The size test comes first, as it makes the method byte at index 5 readable.
    return size > PATCH_MAGIC_SIZE && std::memcmp(head, cleared, PATCH_MAGIC_SIZE) == 0
        && (head[PATCH_MAGIC_SIZE] == 0x01 || head[PATCH_MAGIC_SIZE] == 0x02);
}
