// Arbitrary texts in the three boxes the input check reads, in every mode: each is either
// refused with the message of the first failing step, or accepted with a value from 0 to
// 2147483647, never -1, that equals the text read independently here.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/control_ids.h"
#include "common/state.h"
#include "fuzz/fuzz_support.h"
#include "support/quiet_platform.h"
#include "ui/input_capture.h"

namespace {

// Set before each call, so a refusal that comes before the position is read must leave exactly
// this number behind.
constexpr int32_t UNTOUCHED_VALUE = 0x5a5a5a5a;

bool all_of(const std::string& text, const char* allowed)
{
    return !text.empty() && text.find_first_not_of(allowed) == std::string::npos;
}

// The position text's value, or -1: strtoull saturates, and anything above 2147483647
// reads as 2147483647.
int32_t position_value(const std::string& text)
{
    std::string digits = text;
    int base = 10;
    const char* allowed = "0123456789";
    // The prefix is cut off because strtoull would accept a second one: "0x1F" leaves "1F" and
    // gives 31, while "0x0x5" leaves "0x5", whose x is not allowed. A bare "0x" leaves nothing and
    // gives -1. Without a prefix, "010" is 10, not octal.
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        digits = text.substr(2);
        base = 16;
        allowed = "0123456789abcdefABCDEF";
    }
    // Needed before strtoull, which would skip leading spaces, take a sign and stop quietly at a
    // stray character.
    if (!all_of(digits, allowed))
        return -1;
    unsigned long long value = std::strtoull(digits.c_str(), nullptr, base);
    // Compared while still 64 bits wide; cast first, 4294967295 would become -1 and look like a
    // refusal.
    return value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value);
}

// The first size - 1 characters, as the box hands them over.
std::string as_read(const std::string& text, size_t size)
{
    // Going through c_str() ends the text at its first NUL, which fuzzed strings may hold; a size
    // of 256 keeps at most 255 characters.
    return std::string(text.c_str()).substr(0, size - 1);
}

// Null means a refusal without a message, which is what a mode outside these three gets.
const char* refusal(insert_mode mode, const char* sector, const char* offset)
{
    if (mode == INSERT_ISO_SECTOR || mode == INSERT_BIN_SECTOR)
        return sector;
    return mode == INSERT_ABSOLUTE_OFFSET ? offset : nullptr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    uint8_t kind = input.ConsumeIntegral<uint8_t>();
    // Half the kinds give modes 0 to 3, the other half any 32-bit number, so unknown modes are
    // tried too.
    insert_mode mode = kind < 128 ? kind % 4 : input.ConsumeIntegral<int32_t>();
    std::string path = input.ConsumeRandomLengthString(400);
    std::string description = input.ConsumeRandomLengthString(100);
    std::string position = input.ConsumeRemainingBytesAsString();

    quiet::reset();
    quiet::set_text(IDC_INSERT_FILE, path);
    quiet::set_text(IDC_DESCRIPTION, description);
    quiet::set_text(IDC_POSITION, position);
    // These globals outlive a run, so they are filled with nonzero bytes: a buffer not cleared to
    // its end then shows, and a description still all 'z' means its step was not reached.
    std::memset(patch_path, 'q', sizeof patch_path);
    std::memset(current_insert.path, 'q', sizeof current_insert.path);
    std::memset(patch_description, 'z', sizeof patch_description);
    current_insert.mode = mode;
    current_insert.value = UNTOUCHED_VALUE;

    int result = capture_inputs(quiet::dialog());

    // What the steps must have left, in order, and the one message of a refusal.
    const char* message = nullptr;
    bool description_read = false;
    int32_t value = UNTOUCHED_VALUE;
    std::string read_path = as_read(path, PATH_SIZE);
    std::string read_position = as_read(position, 256);
    if (read_path.empty()) {
        message = "Choose a file to insert!";
    } else if (mode == INSERT_MODE_NONE) {
        message = "Select Insert Mode!";
    } else {
        description_read = true;
        if (read_position.empty()) {
            message = refusal(mode, "Enter Sector!", "Enter Offset!");
        } else {
            // A malformed position is expected to leave -1 in current_insert.value, not the number
            // put there before the call.
            value = position_value(read_position);
            if (value == -1)
                message = refusal(mode, "Invalid Sector!", "Invalid Offset!");
        }
    }
    // Worked out apart from the message, since an unknown mode with a bad position is refused
    // while message stays null.
    bool refused
        = read_path.empty() || mode == INSERT_MODE_NONE || read_position.empty() || value == -1;

    fuzz::check(result == (refused ? 1 : 0), "wrong result " + std::to_string(result));
    if (!refused)
        fuzz::check(
            current_insert.value >= 0 && current_insert.value != -1, "accepted a value below 0");
    fuzz::check(current_insert.value == value,
        "value " + std::to_string(current_insert.value) + " where " + std::to_string(value)
            + " was due");
    fuzz::check(current_insert.mode == mode, "the mode changed");
    fuzz::check(std::string(patch_path, sizeof patch_path) == std::string(sizeof patch_path, '\0'),
        "the patch path was not cleared");
    std::string held_path(current_insert.path, PATH_SIZE);
    // The rest of the buffer must be zeros; read_path has at most PATH_SIZE - 1 characters, so the
    // subtraction cannot wrap.
    fuzz::check(held_path == read_path + std::string(PATH_SIZE - read_path.size(), '\0'),
        "path buffer differs");
    std::string expected_description = description_read ? as_read(description, DESCRIPTION_SIZE)
            + std::string(DESCRIPTION_SIZE - as_read(description, DESCRIPTION_SIZE).size(), '\0')
                                                        : std::string(DESCRIPTION_SIZE, 'z');
    fuzz::check(std::string(patch_description, DESCRIPTION_SIZE) == expected_description,
        "description buffer differs");

    const auto& shown = quiet::shown();
    if (message == nullptr) {
        // The text is built even when the check holds, so shown[0] must not be touched while the
        // list is empty.
        fuzz::check(shown.empty(), "unexpected message " + (shown.empty() ? "" : shown[0].text));
    } else {
        fuzz::check(shown.size() == 1 && shown[0].text == message && shown[0].style == MB_ICONERROR
                && shown[0].caption == "sectorsmith",
            std::string("expected only ") + message);
    }
    return 0;
}
