// The details behind the dialog's texts on the command line (message_detail.h). They are
// worked out when a message is shown, from the state the build left: the entry it was
// at stands in current_insert.
#include "ui/console/message_detail.h"

#include <cstdint>
#include <cstring>

#include "common/file_io.h"
#include "common/state.h"
#include "image/image_file.h"
#include "image/raw_sector.h"
#include "patch/address.h"
#include "ui/console/console_platform.h"
#include "ui/console/system_reason.h"

namespace {

const build_options* running_build = nullptr;

bool starts_with(const std::string& text, const char* head)
{
    return text.compare(0, std::strlen(head), head) == 0;
}

bool ends_with(const std::string& text, const char* tail)
{
    size_t length = std::strlen(tail);
    return text.size() >= length && text.compare(text.size() - length, length, tail) == 0;
}

// "Looked for /whole/path: No such file or directory."
std::string not_found_detail(const std::string& path)
{
    std::string whole = path;
    absolute_path_of(path, &whole);
    std::string detail = "Looked for " + whole;
    if (running_build != nullptr && whole != path)
        detail += ", as relative paths are taken from the patch's folder";
    std::string reason = why_unreadable(path);
    return detail + (reason.empty() ? "." : ": " + reason + ".");
}

// Where user data starts in the raw sector an insert names, as the build takes it.
int64_t data_start_of(int64_t sector)
{
    int64_t start = RAW_USER_DATA_START;
    image_file image;
    if (running_build->image_path == nullptr
        || !open_image(running_build->image_path, &image, running_build->first_sector))
        return start;
    unsigned char head[24];
    if (image.layout == IMAGE_RAW && sector >= 0 && sector < image.size / RAW_SECTOR_SIZE
        && read_image(&image, sector * RAW_SECTOR_SIZE, head, sizeof head)) {
        sector_kind kind = raw_sector_kind(head);
        if (kind == SECTOR_MODE1 || kind == SECTOR_MODE2_FORM1)
            start = static_cast<int64_t>(sector_user_data_start(kind));
    }
    close_image(&image);
    return start;
}

// The last byte the patch may reach and what sets it: the layout, or the image's end.
std::string limit_text(int64_t* last)
{
    bool ppf2 = running_build->format == PATCH_PPF2;
    *last = ppf2 ? MAX_IMAGE_POSITION : MAX_PPF3_POSITION;
    std::string text
        = ", the last byte a PPF " + std::string(ppf2 ? "2.0" : "3.0") + " patch reaches";
    image_file image;
    if (running_build->image_path != nullptr && open_image(running_build->image_path, &image)) {
        if (image.size - 1 < *last) {
            *last = image.size - 1;
            text = ", the image's last byte";
        }
        close_image(&image);
    }
    return std::to_string(*last) + text;
}

// "Its 3000 bytes would take bytes 2147481600 to 2147484599 (sector 1048575), past
// 2147483647, the last byte a PPF 2.0 patch reaches."
std::string fit_detail(const std::string& path)
{
    int64_t size = 0;
    FILE* in = open_input(path.c_str(), &size);
    if (in == nullptr)
        return std::string();
    std::fclose(in);
    insert_mode mode = current_insert.mode;
    int64_t value = current_insert.value;
    if (!is_insert_mode(mode) || size == 0)
        return std::string();
    // The bytes are the image file's; the sector is named as given, from the data track's
    // first, which a cue sheet's pregap puts further into the file.
    int64_t in_file = mode == INSERT_ABSOLUTE_OFFSET ? value : value + running_build->first_sector;
    int64_t data_start = mode == INSERT_BIN_SECTOR ? data_start_of(in_file) : RAW_USER_DATA_START;
    int64_t start = logical_start(mode, in_file);
    int64_t first = image_offset(mode, start, data_start);
    std::string where
        = mode == INSERT_ABSOLUTE_OFFSET ? "" : " (sector " + std::to_string(value) + ")";
    if (first < 0)
        return "It would start at byte " + std::to_string(first) + where
            + ", before the image's first byte.";
    int64_t last_allowed = 0;
    std::string limit = limit_text(&last_allowed);
    std::string last;
    if (start > INT64_MAX - (size - 1))
        last = "beyond " + std::to_string(INT64_MAX);
    else
        last = std::to_string(image_offset(mode, start + size - 1, data_start));
    return "Its " + std::to_string(size) + " bytes would take bytes " + std::to_string(first)
        + " to " + last + where + ", past " + limit + ".";
}

std::string detail(const std::string& text)
{
    for (const char* head : { "File ", "Image " }) {
        const char* tail = " not found!";
        if (starts_with(text, head) && ends_with(text, tail) && !starts_with(text, "Nothing"))
            return not_found_detail(text.substr(
                std::strlen(head), text.size() - std::strlen(head) - std::strlen(tail)));
    }
    const char* tail = " does not fit at that position!";
    if (running_build != nullptr && starts_with(text, "File ") && ends_with(text, tail))
        return fit_detail(text.substr(5, text.size() - 5 - std::strlen(tail)));
    return std::string();
}

} // namespace

void explain_messages(const build_options* build)
{
    running_build = build;
    console_set_message_detail(detail);
}
