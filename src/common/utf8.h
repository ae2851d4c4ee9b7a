// UTF-8 as it is written: where a valid sequence starts and how long it is, for texts
// that must be UTF-8 (recipes) and for output that keeps every other byte apart (JSON).
#pragma once

#include <cstddef>
#include <string_view>

// The length of the valid UTF-8 sequence at text[at], or 0 when none starts there:
// overlong forms, surrogates and code points past U+10FFFF are not valid.
size_t utf8_sequence(std::string_view text, size_t at);

bool is_utf8(std::string_view text);
