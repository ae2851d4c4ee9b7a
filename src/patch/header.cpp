// The patch header: magic "PPF20", method 1, the description, and the image-check fields
// left zero, since the system never reads the target image.
#include "patch/header.h"

#include <cstring>

#include "common/state.h"

bool write_patch_header(FILE* out)
{
    unsigned char header[PATCH_HEADER_SIZE] = {};
    std::memcpy(header, PATCH_MAGIC, PATCH_MAGIC_SIZE);
    header[PATCH_MAGIC_SIZE] = 0x01;
    std::memcpy(header + PATCH_DESCRIPTION_AT, patch_description, DESCRIPTION_SIZE);
    // Bytes 56..59 (image size) and 60..1083 (image check block) stay zero.
    return std::fwrite(header, 1, sizeof header, out) == sizeof header;
}
