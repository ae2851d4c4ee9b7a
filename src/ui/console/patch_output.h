// What insert and build share: the options that say where the patch goes and what it is
// made against, and the build itself, run from the patch's folder as the dialog runs it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "patch/build.h"
#include "ui/console/option_reader.h"

struct patch_args {
    std::optional<std::string> output;
    std::optional<std::string> image;
    bool ppf3 = false;
    bool undo = false;
    bool add_diz = false;
};

// The options that fill args, in the order a command's help lists them after its own.
std::vector<cli_option> patch_options(patch_args* args);

// The usage errors of args: no -o, --undo without --image or --ppf3. False with the
// exit status after telling one.
bool check_patch_args(const command_call& call, const patch_args& args, int* status);

// The absolute form of a path named on the command line (what names it in messages),
// refused when it does not fit the 256-byte path buffers. False with the exit status
// after telling why.
bool absolute_path(const std::string& path, const char* what, std::string* absolute, int* status);

// The build's options from args; the image is named absolutely in *image, which the
// options point into, before the build moves to the patch's folder.
bool build_options_of(
    const patch_args& args, build_options* options, std::string* image, int* status);

// Moves into the folder of patch (absolute), where the dialog's chooser would have left
// the current directory, and names it for build_patch.
bool enter_patch_folder(const std::string& patch, int* status);

// The build with its progress on the terminal, the questions answered from the options.
// Gives 0 when the patch was created with no error or warning told, 1 otherwise.
int run_patch_build(
    const command_call& call, const build_options& options, bool skip_missing, bool add_diz);

// With strict, names each entry the build left out, after the build's own message so
// that they are the last a script sees, and gives 1 when there was one; else status.
int strict_status(int status, bool strict);
