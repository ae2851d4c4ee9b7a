// The image a patch is made against: which of the two layouts it has, its size, and
// reads of its bytes and sectors, each checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

enum image_layout {
    IMAGE_UNKNOWN,
    IMAGE_ISO, // 2048-byte sectors of user data
    IMAGE_RAW, // 2352-byte raw sectors
};

struct image_file {
    FILE* stream;
    int64_t size;
    image_layout layout;
    // Reads go through a window that moves forward with them: a build visits sectors
    // in order, a few bytes or one sector at a time.
    std::vector<unsigned char> window;
    int64_t window_at;
};

// The layout told from the image's first bytes: the 12-byte sync of a raw sector at 0,
// or "CD001" in the primary volume descriptor at sector 16 of a 2048-byte image. head
// holds the first length bytes of the image.
image_layout image_layout_of(const unsigned char* head, size_t length);

// Opens a regular file, measures it and tells its layout. False when it cannot be opened
// or read; an image of neither layout opens with IMAGE_UNKNOWN. The layout is told at the
// data's sector 0, first_sector sectors into the file (past a cue sheet's pregap): the
// sync of a raw sector there, or "CD001" 16 sectors of 2048 bytes after it.
bool open_image(const char* path, image_file* image, int64_t first_sector = 0);
void close_image(image_file* image);

// Reads count bytes at position; false when they are not all there.
bool read_image(image_file* image, int64_t position, unsigned char* into, size_t count);

// Bytes per sector of the image's layout.
int64_t image_sector_size(const image_file& image);
