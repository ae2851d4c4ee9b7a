// Why a file cannot be read, in the system's words, for messages that name it.
#pragma once

#include <string>

// "No such file or directory", "Permission denied", "Is a directory", or "it is no
// regular file"; empty when the file opens for reading and only a later read failed.
std::string why_unreadable(const std::string& path);

// "nosuch.bin cannot be read: No such file or directory", path as given.
std::string cannot_read_text(const std::string& path);
