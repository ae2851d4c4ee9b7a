// The comparison of a patch with an image behind show --image (image_fit.h).
#include "ui/console/image_fit.h"

#include <cstring>

#include "image/image_file.h"
#include "patch/records.h"
#include "ui/console/system_reason.h"

namespace {

// What compare_record gathers over the records of one patch, handed through read_patch as its
// untyped context.
struct image_comparison {
    image_file* image;
    uint64_t outside;
    uint64_t not_carried;
    bool read_failed;
};

// Called back by read_patch for each record. It returns nothing and so cannot stop the walk; a
// failed image read is only noted, for compare_with_image to report afterwards.
void compare_record(void* context, int64_t, int64_t offset, const unsigned char* data,
    const unsigned char*, unsigned length)
{
    image_comparison* compared = static_cast<image_comparison*>(context);
    // Subtracting from the size avoids the overflow that offset + length could run into. In an
    // image of 1000 bytes a record of 10 fits at 990 and is outside at 991.
    if (offset < 0 || offset > compared->image->size - length) {
        ++compared->outside;
        ++compared->not_carried;
        return;
    }
    // The read below fills length bytes, so length must not exceed MAX_RECORD_LENGTH.
    unsigned char held[MAX_RECORD_LENGTH];
    if (!read_image(compared->image, offset, held, length)) {
        compared->read_failed = true;
        return;
    }
    if (std::memcmp(held, data, length) != 0)
        ++compared->not_carried;
}

} // namespace

bool compare_with_image(const std::string& path, const std::string& image_path,
    patch_summary* summary, image_fit* fit, std::string* error)
{
    image_file image;
    if (!open_image(image_path.c_str(), &image))
        return *error = cannot_read_text(image_path), false;
    image_comparison compared { &image, 0, 0, false };
    std::string fault;
    bool read = read_patch(path.c_str(), summary, &fault, compare_record, &compared);
    // The summary is consulted only after a successful read. Otherwise block_at gets a default so
    // that the block read below has a defined position; its result is then unused.
    patch_image_check_asked asked {};
    if (read)
        asked = image_check_asked(*summary);
    else
        asked.block_at = CHECK_BLOCK_AT;
    unsigned char block[CHECK_BLOCK_SIZE];
    // This must come before the image is closed. A failure here is no error: an image too short
    // for the block just does not match.
    bool block_read = read_image(&image, asked.block_at, block, sizeof block);
    close_image(&image);
    // A fault in the patch is told ahead of a failed image read.
    if (!read)
        return *error = path + " " + fault + ".", false;
    if (compared.read_failed)
        return *error = cannot_read_text(image_path), false;

    *fit = image_fit {};
    fit->image_size = image.size;
    fit->compares_size = asked.size;
    fit->size_matches
        = fit->compares_size && static_cast<uint32_t>(image.size) == summary->image_size;
    fit->compares_block = asked.block;
    fit->block_at = asked.block_at;
    fit->block_matches = fit->compares_block && block_read
        && std::memcmp(block, summary->check_block, sizeof block) == 0;
    fit->records_outside = compared.outside;
    fit->records_differing = compared.not_carried;
    // A check the patch does not ask for counts as passed. Differing records have no say, since an
    // image not yet patched is expected to differ.
    fit->fits = (!fit->compares_size || fit->size_matches)
        && (!fit->compares_block || fit->block_matches) && compared.outside == 0;
    return true;
}
