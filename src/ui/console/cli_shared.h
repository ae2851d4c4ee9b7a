// What the commands of sectorsmith-cli share: their exit statuses, their messages, and
// the steps of a build run from the patch's folder.
#pragma once

#include <string>

#include "patch/build.h"

constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

// Tells text on stderr and gives 1.
int failure(const std::string& text);
// Tells a usage error and gives 2.
int usage_error(const std::string& text);

// The absolute form of a path named on the command line, refused when it does not fit
// the 256-byte path buffers. False with the exit status after telling why.
bool absolute_path(const std::string& path, const char* what, std::string* absolute, int* status);

// Moves into the folder of patch (absolute) and names it for build_patch.
bool enter_patch_folder(const std::string& patch, int* status);

// The build with its progress, then what --strict asks for: 0 when the patch was made
// with nothing told and, with strict, no entry left out.
int run_list_build(const build_options& options, bool quiet, bool strict);
