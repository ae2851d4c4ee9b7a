// Opening and reading the image a patch is made against. The layout comes from the
// image's content alone, never from its name.
#include "image/image_file.h"

#include <cstring>

#include "common/file_io.h"
#include "common/file_position.h"

// Opens an image, tells from its content whether its sectors take 2352 or 2048 bytes, and serves
// checked reads out of one buffer kept in the image_file. open_image has to succeed before
// read_image is used, because every read is checked against the size it measured. Its own look at
// the image goes through read_image too, so the window is already in use when it returns. Reads
// move the window and the stream, so one image_file cannot serve two threads at once without a
// lock.
static const unsigned char RAW_SYNC[12]
    = { 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00 };
// Sector 16 of a 2048-byte image, after the descriptor's type byte.
constexpr size_t ISO_IDENTIFIER_AT = 16 * 2048 + 1;
constexpr size_t HEAD_SIZE = ISO_IDENTIFIER_AT + 5;
constexpr size_t WINDOW_SIZE = 1 << 18;

image_layout image_layout_of(const unsigned char* head, size_t length)
{
    if (length >= sizeof RAW_SYNC && std::memcmp(head, RAW_SYNC, sizeof RAW_SYNC) == 0)
        return IMAGE_RAW;
    if (length >= HEAD_SIZE && std::memcmp(head + ISO_IDENTIFIER_AT, "CD001", 5) == 0)
        return IMAGE_ISO;
    return IMAGE_UNKNOWN;
}

bool open_image(const char* path, image_file* image, int64_t first_sector)
{
    image->stream = open_input(path);
    image->size = 0;
    image->layout = IMAGE_UNKNOWN;
    image->window.clear();
    image->window_at = 0;
    if (image->stream == nullptr)
        return false;
    // The window is the buffer; a stream buffer as well would only copy twice.
    std::setvbuf(image->stream, nullptr, _IONBF, 0);
    unsigned char head[HEAD_SIZE];
    if (!input_size(image->stream, &image->size)) {
        close_image(image);
        return false;
    }
    // An image shorter than 32774 bytes is read whole, and the length passed on keeps
    // image_layout_of from comparing bytes that were not read.
    size_t length = image->size < static_cast<int64_t>(HEAD_SIZE) ? static_cast<size_t>(image->size)
                                                                  : HEAD_SIZE;
    if (!read_image(image, 0, head, length)) {
        close_image(image);
        return false;
    }
    image->layout = image_layout_of(head, length);
    // The verdict from the file's start gives way to one at the track's start. With first_sector
    // 150 the sync is sought at byte 352800, then "CD001" at 307200 + 32769 = 339969. A read past
    // the end counts as no match, and the open still succeeds.
    if (first_sector > 0) {
        unsigned char sync[sizeof RAW_SYNC];
        unsigned char identifier[5];
        if (read_image(image, first_sector * 2352, sync, sizeof sync)
            && std::memcmp(sync, RAW_SYNC, sizeof sync) == 0)
            image->layout = IMAGE_RAW;
        else if (read_image(image, first_sector * 2048 + ISO_IDENTIFIER_AT, identifier, 5)
            && std::memcmp(identifier, "CD001", 5) == 0)
            image->layout = IMAGE_ISO;
        else
            image->layout = IMAGE_UNKNOWN;
    }
    return true;
}

void close_image(image_file* image)
{
    if (image->stream != nullptr)
        std::fclose(image->stream);
    image->stream = nullptr;
}

bool read_image(image_file* image, int64_t position, unsigned char* into, size_t count)
{
    // Comparing count with the bytes left, instead of adding it to position, cannot overflow.
    if (position < 0 || position > image->size
        || static_cast<int64_t>(count) > image->size - position)
        return false;
    if (count == 0)
        return true; // an empty image has no window to copy from
    // A read larger than the window goes straight to the caller's buffer and leaves the window as
    // it was, still valid.
    if (count > WINDOW_SIZE)
        return seek_file(image->stream, position)
            && std::fread(into, 1, count, image->stream) == count;
    int64_t end = image->window_at + static_cast<int64_t>(image->window.size());
    // A refill starts at position itself, so a step back before the window costs a new read. Near
    // the end of the image the window shrinks to the bytes left, which the check above has shown
    // to be at least count.
    if (position < image->window_at || position + static_cast<int64_t>(count) > end) {
        int64_t left = image->size - position;
        size_t size
            = left < static_cast<int64_t>(WINDOW_SIZE) ? static_cast<size_t>(left) : WINDOW_SIZE;
        image->window.resize(size);
        image->window_at = position;
        if (!seek_file(image->stream, position)
            || std::fread(image->window.data(), 1, size, image->stream) != size) {
            // An empty window ends where it starts, so the next read misses it and goes to the
            // file instead of copying bytes from a failed read.
            image->window.clear();
            return false;
        }
    }
    std::memcpy(into, image->window.data() + (position - image->window_at), count);
    return true;
}

int64_t image_sector_size(const image_file& image)
{
    return image.layout == IMAGE_RAW ? 2352 : 2048;
}
