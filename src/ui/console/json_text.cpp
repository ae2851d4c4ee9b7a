// JSON strings that keep every byte of an 8-bit text (see json_text.h).
#include "ui/console/json_text.h"

#include <cstdio>

#include "common/utf8.h"

namespace {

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
