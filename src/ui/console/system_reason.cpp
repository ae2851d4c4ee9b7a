// The system's reason a file cannot be read (system_reason.h). The C library's texts are
// the same on Linux and Windows, so both programs say the same.
#include "ui/console/system_reason.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

std::string why_unreadable(const std::string& path)
{
    struct stat status;
    if (stat(path.c_str(), &status) != 0)
        return std::strerror(errno);
    if (S_ISDIR(status.st_mode))
        return std::strerror(EISDIR);
    if (!S_ISREG(status.st_mode))
        return "it is no regular file";
    FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr)
        return std::strerror(errno);
    std::fclose(in);
    return std::string();
}

std::string cannot_read_text(const std::string& path)
{
    std::string reason = why_unreadable(path);
    return path + " cannot be read" + (reason.empty() ? "" : ": " + reason);
}
