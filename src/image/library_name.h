// The name libcdio opens a file by, for the files that speak to the library: on Windows
// it takes UTF-8, where the program's names are text of the ANSI code page.
#pragma once

#include <string>

#include "common/windows_files.h"

inline bool library_path(const char* path, std::string* name)
{
#ifdef _WIN32
    return windows_utf8_path(path, name);
#else
    *name = path;
    return true;
#endif
}
