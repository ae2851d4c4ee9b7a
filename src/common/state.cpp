// The module-level buffers and the path helper every subsystem shares.
#include "common/state.h"

#include <cstring>

// Holds the shared buffers, all zero at program start, and two helpers that read and extend such
// fixed-size arrays as text.
current_insert_state current_insert;
char patch_description[DESCRIPTION_SIZE];
char patch_path[CHOSEN_PATH_SIZE];
char project_path[CHOSEN_PATH_SIZE];

void add_default_extension(char* path, size_t size, const char* extension)
{
    if (std::strchr(path, '.') != nullptr)
        return;
    size_t length = std::strlen(path);
    size_t extra = std::strlen(extension);
    // The 1 is the terminator: a 255-character path with ".ppf" needs 260 bytes, which just fits
    // CHOSEN_PATH_SIZE.
    if (length + extra + 1 > size)
        return;
    std::memcpy(path + length, extension, extra + 1);
}

std::string description_text()
{
    const void* end = std::memchr(patch_description, 0, DESCRIPTION_SIZE);
    size_t length = end ? static_cast<const char*>(end) - patch_description : DESCRIPTION_SIZE;
    return std::string(patch_description, length);
}
