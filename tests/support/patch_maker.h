// Patches laid out by hand, byte by byte, for the tests of the apply engine and the
// command line: PPF 1.0, 2.0 and 3.0, with or without check data, undo bytes and trailer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace patch_maker {

using bytes = std::vector<unsigned char>;

struct record {
    int64_t offset;
    bytes data;
    bytes undo = {}; // PPF 3.0 with undo only; the same length as data
};

enum format { PPF1, PPF2, PPF3 };

struct layout {
    format kind = PPF2;
    std::string description = "hand-made";
    uint32_t image_size = 0; // PPF 2.0
    bool has_block = false; // PPF 2.0 always carries the field; zero without it
    bytes block; // 1024 bytes when has_block
    unsigned image_type = 0; // PPF 3.0
    bool undo = false; // PPF 3.0
    std::string diz; // PPF 2.0 and 3.0: a trailer with this text when not empty
};

bytes make(const layout& form, const std::vector<record>& records);

// The image after applying records in order (grown with zero bytes where they reach past
// its end), as every applier does it.
bytes applied(bytes image, const std::vector<record>& records);

} // namespace patch_maker
