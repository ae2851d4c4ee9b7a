// JSON strings for the command line's --json output. Texts are 8-bit bytes: valid UTF-8
// passes as it is, and every byte that is not part of valid UTF-8 becomes "\udcXX" (XX
// its value, 80 to ff), the lone surrogate of Python's "surrogateescape", so that no
// byte is lost and none can be taken for a character the text really holds. Control
// characters (C0, DEL and the C1 controls U+0080 to U+009F) are written as escapes, so a
// document never carries a raw one.
#pragma once

#include <string>

// The bytes as one JSON string, quotes included.
std::string json_string(const std::string& bytes);
