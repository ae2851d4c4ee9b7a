// Message boxes and the formatting of their texts.
#include "common/messages.h"

#include <cstring>

// Shows ANSI message boxes and builds their texts; with_path splices the path in by hand, so a '%'
// inside it is copied literally.
int show_message(HWND owner, const std::string& text, UINT style, const char* caption)
{
    return MessageBoxA(owner, text.c_str(), caption, style);
}

std::string with_path(const char* format, const char* path)
{
    const char* slot = std::strstr(format, "%s");
    if (slot == nullptr)
        return format;
    std::string text(format, slot);
    text += path;
    text += slot + 2;
    return text;
}
