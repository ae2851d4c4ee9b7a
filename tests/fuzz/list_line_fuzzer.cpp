// The list line of arbitrary paths, modes and values: its length is bounded by the
// path's, it equals the line formatted independently here, and an entry made from the
// path holds its first 255 characters and shows the line of what it holds.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "common/state.h"
#include "fuzz/fuzz_support.h"
#include "inserts/insert_list.h"
#include "support/quiet_platform.h"

namespace {

#ifdef _WIN32
const char SEPARATOR = '\\';
#else
const char SEPARATOR = '/';
#endif

std::string decimal(int64_t number)
{
    std::string digits;
    bool negative = number < 0;
    uint64_t magnitude = negative ? static_cast<uint64_t>(-number) : static_cast<uint64_t>(number);
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + magnitude % 10));
        magnitude /= 10;
    } while (magnitude != 0);
    return negative ? "-" + digits : digits;
}

std::string hexadecimal(uint32_t number)
{
    std::string digits;
    do {
        digits.insert(digits.begin(), "0123456789abcdef"[number & 15]);
        number >>= 4;
    } while (number != 0);
    return digits;
}

std::string expected_line(const std::string& path, insert_mode mode, int32_t value)
{
    size_t name = 0;
    for (size_t i = path.size(); i > 0; --i) {
        if (path[i - 1] == SEPARATOR) {
            name = i;
            break;
        }
    }
    return path.substr(name) + " - Mode " + decimal(mode) + " - 0x"
        + hexadecimal(static_cast<uint32_t>(value));
}

void check_entry(
    const insert_entry* entry, const std::string& held, insert_mode mode, int32_t value)
{
    fuzz::check(entry != nullptr, "no entry");
    fuzz::check(
        std::string(entry->path, PATH_SIZE) == held + std::string(PATH_SIZE - held.size(), '\0'),
        "entry path is not the first 255 characters, zero-filled");
    fuzz::check(entry->mode == mode && entry->value == value, "entry mode or value differs");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    insert_mode mode = input.ConsumeIntegral<int32_t>();
    int32_t value = input.ConsumeIntegral<int32_t>();
    std::string bytes = input.ConsumeRemainingBytesAsString();
    std::string path(bytes.c_str());

    std::string line = format_entry_line(path.c_str(), mode, value);
    fuzz::check(line == expected_line(path, mode, value), "line differs: " + line);
    // Name part, 13 fixed characters, at most 11 for the mode and 8 for the value.
    fuzz::check(line.size() <= path.size() + 13 + 11 + 8, "line longer than its bound");

    std::string held = path.substr(0, PATH_SIZE - 1);
    quiet::reset();
    list_clear();
    list_append(quiet::dialog(), "first", INSERT_ISO_SECTOR, 1);
    list_append(quiet::dialog(), path.c_str(), mode, value);
    check_entry(list_entry_at(1), held, mode, value);
    fuzz::check(quiet::lines().size() == 2 && quiet::lines()[1] == expected_line(held, mode, value),
        "appended line differs");

    // Replacing the first entry with the same path, another mode and value.
    list_replace_at(quiet::dialog(), 0, path.c_str(), ~mode, ~value);
    check_entry(list_entry_at(0), held, ~mode, ~value);
    check_entry(list_entry_at(1), held, mode, value);
    fuzz::check(quiet::lines().size() == 2
            && quiet::lines()[0] == expected_line(held, ~mode, ~value)
            && quiet::lines()[1] == expected_line(held, mode, value),
        "lines after a replace differ");
    fuzz::check(quiet::shown().empty(), "a message was shown");
    list_clear();
    return 0;
}
