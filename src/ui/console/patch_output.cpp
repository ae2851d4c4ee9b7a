// The patch options and the build that insert and build share (patch_output.h).
#include "ui/console/patch_output.h"

#include <cerrno>
#include <cstring>

#include "common/file_io.h"
#include "common/state.h"
#include "ui/console/cli_messages.h"
#include "ui/console/console_platform.h"
#include "ui/console/progress_meter.h"
#include "ui/console/terminal_text.h"

namespace {

// A typed path, the insert box's text, holds this much; longer ones are refused, not cut.
constexpr size_t PATH_TEXT_MAX = PATH_SIZE - 1;

} // namespace

std::vector<cli_option> patch_options(patch_args* args)
{
    return {
        { .name = "--diz",
            .help = "add file_id.diz to the patch when one lies beside it",
            .flag = &args->add_diz },
        { .name = "--image",
            .value_name = "IMAGE",
            .help = "make the patch against IMAGE: the patch carries its size and check "
                    "block, every byte must land inside it, and in a raw image each data "
                    "sector touched gets its EDC and ECC",
            .text = &args->image,
            .nonempty = true },
        { .name = "--ppf3",
            .help = "write PPF 3.0: offsets up to 2^63-1, images of 4 GiB and more",
            .flag = &args->ppf3 },
        { .name = "--undo",
            .help = "with --ppf3 and --image: keep the bytes each record replaces",
            .flag = &args->undo },
        { .name = "--output",
            .short_name = 'o',
            .value_name = "PATCH",
            .help = "the patch to write; \".ppf\" is added to a name without '.'",
            .text = &args->output,
            .nonempty = true },
    };
}

bool check_patch_args(const command_call& call, const patch_args& args, int* status)
{
    const char* command = call.command.name;
    if (!args.output)
        *status = usage_error(command, std::string(command) + " needs -o PATCH");
    else if (args.undo && !args.image)
        *status = usage_error(command, "--undo needs --image: the undo bytes come from the image");
    else if (args.undo && !args.ppf3)
        *status = usage_error(command, "--undo needs --ppf3: PPF 2.0 has no undo data");
    else
        return true;
    return false;
}

bool absolute_path(const std::string& path, const char* what, std::string* absolute, int* status)
{
    if (!absolute_path_of(path, absolute)) {
        *status = failure(
            "cannot make " + std::string(what) + " " + path + " absolute: " + std::strerror(errno));
        return false;
    }
    if (absolute->size() > PATH_TEXT_MAX) {
        *status = failure("the path of " + std::string(what) + " is "
            + std::to_string(absolute->size()) + " characters long once made absolute, "
            + "more than the 255 a path can hold: " + *absolute);
        return false;
    }
    return true;
}

bool build_options_of(
    const patch_args& args, build_options* options, std::string* image, int* status)
{
    options->format = args.ppf3 ? PATCH_PPF3 : PATCH_PPF2;
    options->undo = args.undo;
    if (!args.image)
        return true;
    if (!absolute_path_of(*args.image, image)) {
        *status
            = failure("cannot make IMAGE " + *args.image + " absolute: " + std::strerror(errno));
        return false;
    }
    options->image_path = image->c_str();
    return true;
}

bool enter_patch_folder(const std::string& patch, int* status)
{
    if (!enter_folder_of(patch.c_str())) {
        *status = failure("cannot enter the folder of the patch, " + folder_part(patch) + ": "
            + std::strerror(errno));
        return false;
    }
    std::memset(patch_path, 0, sizeof patch_path);
    std::memcpy(patch_path, patch.c_str(), patch.size());
    return true;
}

int run_patch_build(
    const command_call& call, const build_options& options, bool skip_missing, bool add_diz)
{
    console_answer_questions(skip_missing, add_diz);
    console_set_quiet(call.quiet);
    progress_start(call.quiet);
    build_patch(console_window(), options);
    progress_stop();
    // Success is the build's "File %s created!" with no error or warning before it.
    return console_information_shown() && !console_error_shown() ? EXIT_OK : EXIT_FAILED;
}

int strict_status(int status, bool strict)
{
    if (!strict || console_skipped_entries().empty())
        return status;
    for (const std::string& skipped : console_skipped_entries())
        tell("skipped, so --strict fails: " + terminal_line(skipped));
    return EXIT_FAILED;
}
