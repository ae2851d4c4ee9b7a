// What insert and build share: the options that say where the patch goes and what it is
// made against, and the build itself, run from the patch's folder as the dialog runs it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "patch/build.h"
#include "ui/console/image_source.h"
#include "ui/console/option_reader.h"

struct patch_args {
    std::optional<std::string> output;
    std::optional<std::string> image;
    bool ppf3 = false;
    bool undo = false;
    bool add_diz = false;
    bool force = false; // an existing file that is no PPF patch may be replaced
};

// The name -o takes for standard output.
constexpr char STANDARD_OUTPUT[] = "-";

// The options that fill args, in the order a command's help lists them after its own.
std::vector<cli_option> patch_options(patch_args* args);

// The usage errors of args: no -o, --undo without --image or --ppf3. False with the
// exit status after telling one.
bool check_patch_args(const command_call& call, const patch_args& args, int* status);

// The absolute form of a path named on the command line (what names it in messages),
// refused when it does not fit the 256-byte path buffers. False with the exit status
// after telling why.
bool absolute_path(const std::string& path, const char* what, std::string* absolute, int* status);

// The build's options from args; the image (a cue sheet's BIN for a sheet) is named
// absolutely in image->path, which the options point into, before the build moves to the
// patch's folder.
bool build_options_of(
    const patch_args& args, build_options* options, image_source* image, int* status);

// Where the patch goes, in *patch: "standard output" for "-o -" (refused when that is a
// terminal), a device as -o names it, otherwise the absolute path of the file -o names
// with ".ppf" added to a file name without '.'. A folder is refused, and so is an existing file
// that is neither empty nor a PPF patch, unless --force. False with the exit status after
// telling why.
bool settle_patch_target(const patch_args& args, std::string* patch, int* status);

// Moves into the folder of patch (absolute), where the dialog's chooser would have left
// the current directory, and names it for build_patch. Standard output and a device
// leave the current directory as it is.
bool enter_patch_folder(const std::string& patch, int* status);

// The build with its progress on the terminal, the questions answered from the options.
// Gives 0 when the patch was created with no error or warning told, 1 otherwise.
// image says which file of a cue sheet's set the patch is for.
int run_patch_build(const command_call& call, const patch_args& args, build_options options,
    bool skip_missing, const image_source& image = image_source {});

// With strict, names each entry the build left out, after the build's own message so
// that they are the last a script sees, and gives 1 when there was one; else status.
int strict_status(int status, bool strict);
