// Windows only: the program's 8-bit paths are text of the system's ANSI code page, and
// the wide calls take them after the system's own conversion, never a UTF-8 one.
#pragma once

#ifdef _WIN32

#include <string>

#include "ui/platform.h"

// The path as UTF-16; false when it holds bytes the code page does not define.
inline bool ansi_to_wide(const char* path, std::wstring* wide)
{
    wide->clear();
    if (path[0] == '\0')
        return true;
    int size = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
    if (size <= 0)
        return false;
    wide->resize(static_cast<size_t>(size));
    if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path, -1, &(*wide)[0], size) != size)
        return false;
    wide->resize(static_cast<size_t>(size - 1)); // the terminator
    return true;
}

// Where the file name starts: after the last '\', '/' or drive colon.
inline size_t wide_name_start(const std::wstring& path)
{
    size_t slash = path.find_last_of(L"\\/:");
    return slash == std::wstring::npos ? 0 : slash + 1;
}

#endif
