// JSON strings that keep every byte of an 8-bit text (see json_text.h).
#include "ui/console/json_text.h"

#include <cstdio>

namespace {

// The length of the valid UTF-8 sequence at text[at], or 0 when none starts there:
// overlong forms, surrogates and code points past U+10FFFF are not valid.
size_t utf8_sequence(const std::string& text, size_t at)
{
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(at);
    size_t length;
    unsigned char low = 0x80, high = 0xbf; // range of the second byte
    if (lead < 0x80)
        return 1;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0)
            low = 0xa0;
        if (lead == 0xed)
            high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0)
            low = 0x90;
        if (lead == 0xf4)
            high = 0x8f;
    } else {
        return 0;
    }
    if (text.size() - at < length)
        return 0;
    if (byte(at + 1) < low || byte(at + 1) > high)
        return 0;
    for (size_t i = 2; i < length; ++i)
        if (byte(at + i) < 0x80 || byte(at + i) > 0xbf)
            return 0;
    return length;
}

void add_escape(std::string* out, unsigned code)
{
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\u%04x", code);
    *out += escape;
}

} // namespace

std::string json_string(const std::string& bytes)
{
    std::string out = "\"";
    for (size_t at = 0; at < bytes.size();) {
        unsigned char c = static_cast<unsigned char>(bytes[at]);
        size_t length = utf8_sequence(bytes, at);
        if (length == 0) {
            add_escape(&out, 0xdc00 + c);
            ++at;
            continue;
        }
        if (length == 2 && c == 0xc2 && static_cast<unsigned char>(bytes[at + 1]) < 0xa0) {
            // U+0080 to U+009F, the C1 controls: escaped like the C0 ones, so that a
            // document shown on a terminal cannot drive it.
            add_escape(&out, static_cast<unsigned char>(bytes[at + 1]));
        } else if (length > 1) {
            out.append(bytes, at, length);
        } else if (c == '"') {
            out += "\\\"";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            add_escape(&out, c);
        } else {
            out += static_cast<char>(c);
        }
        at += length;
    }
    return out + "\"";
}
