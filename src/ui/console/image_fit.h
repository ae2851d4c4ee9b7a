// show PATCH --image IMAGE: whether an image is the one a patch was made for, whether
// every record lies inside it and whether it carries the patch already.
#pragma once

#include <cstdint>
#include <string>

#include "patch/patch_reader.h"

struct image_fit {
    int64_t image_size;
    bool compares_size; // only a PPF 2.0 patch made against an image names a size
    bool size_matches;
    bool compares_block; // the patch carries a check block
    int64_t block_at; // where in the image it is compared, as the patch's image type says
    bool block_matches;
    uint64_t records_outside;
    uint64_t records_differing; // from the image's bytes, those outside included
    bool fits; // size, check block and every record
};

// Reads the patch at path again, record by record, against the image. False with the
// message to show when either cannot be read.
bool compare_with_image(const std::string& path, const std::string& image_path,
    patch_summary* summary, image_fit* fit, std::string* error);
