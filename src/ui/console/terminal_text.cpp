// Escaping control characters for the terminal. Valid UTF-8 passes as it is, except
// the C1 controls it can encode; bytes outside UTF-8 (8-bit text of a Windows code
// page) pass too, except 0x80 to 0x9f, which a terminal of 8-bit text reads as C1.
// A Windows console shows text of the ANSI code page, where those bytes are letters
// (0x80 is the euro sign in code page 1252) and nothing reads C1: there only C0 and DEL
// are escaped.
#include "ui/console/terminal_text.h"

#include <cstdio>

#ifdef _WIN32
constexpr bool C1_CONTROLS = false;
#else
constexpr bool C1_CONTROLS = true;
#endif

static void escape(unsigned char byte, std::string* out)
{
    char code[5];
    std::snprintf(code, sizeof code, "\\x%02x", byte);
    *out += code;
}

// The length of the UTF-8 sequence at text[at], or 0 when none starts there.
static size_t utf8_length(const std::string& text, size_t at)
{
    unsigned char lead = static_cast<unsigned char>(text[at]);
    size_t length = lead >= 0xf0 && lead <= 0xf4 ? 4
        : lead >= 0xe0                           ? 3
        : lead >= 0xc2 && lead <= 0xdf           ? 2
                                                 : 0;
    if (lead >= 0xf5 || length == 0 || at + length > text.size())
        return 0;
    for (size_t i = 1; i < length; ++i)
        if ((static_cast<unsigned char>(text[at + i]) & 0xc0) != 0x80)
            return 0;
    unsigned char second = static_cast<unsigned char>(text[at + 1]);
    // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
    if ((lead == 0xe0 && second < 0xa0) || (lead == 0xed && second >= 0xa0)
        || (lead == 0xf0 && second < 0x90) || (lead == 0xf4 && second >= 0x90))
        return 0;
    return length;
}

static std::string escaped(const std::string& text, bool block, bool backslash = false)
{
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        unsigned char byte = static_cast<unsigned char>(text[at]);
        if (block && (byte == '\n' || byte == '\t')) {
            out += text[at++];
        } else if (block && byte == '\r' && at + 1 < text.size() && text[at + 1] == '\n') {
            ++at;
        } else if (backslash && byte == '\\') {
            out += "\\\\";
            ++at;
        } else if (byte < 0x20 || byte == 0x7f) {
            escape(byte, &out);
            ++at;
        } else if (byte < 0x80 || !C1_CONTROLS) {
            out += text[at++];
        } else if (size_t length = utf8_length(text, at)) {
            // U+0080 to U+009F, the C1 controls, are C2 80 to C2 9F.
            bool control = byte == 0xc2 && static_cast<unsigned char>(text[at + 1]) < 0xa0;
            for (size_t i = 0; i < length; ++i) {
                if (control)
                    escape(static_cast<unsigned char>(text[at + i]), &out);
                else
                    out += text[at + i];
            }
            at += length;
        } else {
            if (byte < 0xa0)
                escape(byte, &out);
            else
                out += text[at];
            ++at;
        }
    }
    return out;
}

std::string terminal_line(const std::string& text)
{
    return escaped(text, false);
}

std::string terminal_block(const std::string& text)
{
    return escaped(text, true);
}

std::string terminal_name(const std::string& text)
{
    return escaped(text, false, true);
}
