// sectorsmith-cli build PROJECT: a patch from every entry of a project, in order, as the
// dialog's Create PPF makes it from a loaded list.
#include <cstdio>
#include <string>
#include <vector>

#include "common/state.h"
#include "inserts/insert_list.h"
#include "ui/console/cli_messages.h"
#include "ui/console/console_platform.h"
#include "ui/console/option_reader.h"
#include "ui/console/patch_output.h"
#include "ui/console/project_load.h"
#include "ui/console/terminal_text.h"

namespace {

int run_build(command_call& call)
{
    patch_args patch;
    bool skip_missing = false;
    bool strict = false;
    std::vector<cli_option> options = {
        { .name = "--skip-missing",
            .help = "leave out an entry whose file is missing and go on; it also goes on "
                    "past entries that do not fit at their position or have an invalid "
                    "mode. Without it the build stops at such an entry and writes nothing",
            .flag = &skip_missing },
        { .name = "--strict",
            .help = "with --skip-missing: write the patch, then name each entry left out "
                    "on stderr and end with exit status 1",
            .flag = &strict },
    };
    std::vector<cli_option> shared = patch_options(&patch);
    options.insert(options.end(), shared.begin(), shared.end());
    std::string project_name;
    int status = EXIT_FAILED;
    if (!read_options_and_name(call, options, "PROJECT", &project_name, &status))
        return status;
    if (!check_patch_args(call, patch, &status))
        return status;

    std::string patch_file;
    if (!settle_patch_target(patch, &patch_file, &status))
        return status;
    build_options build;
    std::string image;
    if (!build_options_of(patch, &build, &image, &status))
        return status;
    // The project is read from the current directory, before moving to the patch's.
    if (!load_into_list(project_name))
        return EXIT_FAILED;
    if (inserts.head == nullptr)
        return failure("project " + project_name + " holds no entries: nothing to build");
    // Named absolutely, so the build can tell the project from the patch after moving.
    std::string project;
    if (!absolute_path(project_name, "PROJECT", &project, &status))
        return status;
    std::snprintf(project_path, sizeof project_path, "%s", project.c_str());

    if (!enter_patch_folder(patch_file, &status))
        return status;
    status = run_patch_build(call, patch, build, skip_missing);
    // Named after the patch's own message, so they are the last a script sees.
    if (strict && !console_skipped_entries().empty()) {
        for (const std::string& skipped : console_skipped_entries())
            tell("skipped, so --strict fails: " + terminal_line(skipped));
        status = EXIT_FAILED;
    }
    return status;
}

} // namespace

extern const cli_command build_command = {
    .name = "build",
    .usage = "build PROJECT [--skip-missing [--strict]] [--diz]\n"
             "                              [--image IMAGE] [--ppf3 [--undo]] [--force] [-q]\n"
             "                              -o PATCH",
    .summary = "make a patch from every entry of a project (*.ppj)",
    .about = "Makes a patch from every entry of PROJECT (*.ppj), in order. PROJECT and\n"
             "PATCH are taken from the current directory; the relative paths stored in\n"
             "the project, and file_id.diz, are looked up in the folder of PATCH, as the\n"
             "dialog looks them up in the folder chosen for the patch. A project without\n"
             "entries is refused: nothing to build.",
    .examples = "build translation.ppj --skip-missing -o release/trans.ppf\n"
                "build translation.ppj --skip-missing --strict -q -o trans",
    .run = run_build,
};
