// sectorsmith-cli build PROJECT|RECIPE: a patch from every entry of a project, in order,
// as the dialog's Create PPF makes it from a loaded list, or from a recipe's.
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
#include "ui/console/recipes.h"
#include "ui/console/terminal_text.h"

namespace {

// Settles everything that depends on the starting directory before it moves to the patch's folder,
// and only then builds. A recipe leaves early for build_recipe; a project goes on through the list
// that load_into_list fills. Each helper that can end the run stores the exit status through
// &status.
int run_build(command_call& call)
{
    patch_args patch;
    bool skip_missing = false;
    bool strict = false;
    // The flags are reached through the addresses stored here, so skip_missing and strict must
    // outlive the option reading.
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
    // patch_options is given the address of patch, so patch must stay where it is until the words
    // have been read. The shared options are appended, which keeps this command's own two ahead of
    // them.
    std::vector<cli_option> shared = patch_options(&patch);
    options.insert(options.end(), shared.begin(), shared.end());
    std::string project_name;
    // A failing default, so that a helper that returns false without setting a status still cannot
    // end the run as a success.
    int status = EXIT_FAILED;
    if (!read_options_and_name(call, options, "PROJECT", &project_name, &status))
        return status;
    // Told apart by content, never by name.
    if (!is_project_file(project_name))
        return build_recipe(call, project_name, patch, skip_missing, strict);
    // Comes after the recipe branch on purpose. A recipe may supply what the command line left
    // out, such as the output, so build_recipe receives the arguments as they were given.
    if (!check_patch_args(call, patch, &status))
        return status;

    // Settled while the starting directory still holds, since PATCH is taken from there.
    // enter_patch_folder later needs the result to know where to go.
    std::string patch_file;
    if (!settle_patch_target(patch, &patch_file, &status))
        return status;
    // Both are filled from the patch arguments and stay alive to the end, because run_patch_build
    // takes them after the project is loaded.
    build_options build;
    image_source image;
    if (!build_options_of(patch, &build, &image, &status))
        return status;
    // The project is read from the current directory, before moving to the patch's.
    if (!load_into_list(project_name))
        return EXIT_FAILED;
    // load_into_list succeeds for a project without entries too, so the empty list is tested
    // separately. Stopping here means that no patch is started for it.
    if (inserts.head == nullptr)
        return failure("project " + project_name + " holds no entries: nothing to build");
    // Named absolutely, so the build can tell the project from the patch after moving.
    std::string project;
    // Must run before enter_patch_folder: a relative name such as "trans.ppj" would be resolved
    // against the patch's folder afterwards and mean another file.
    if (!absolute_path(project_name, "PROJECT", &project, &status))
        return status;
    // The shared buffer is bounded by its own sizeof, which is right only while project_path is an
    // array; with a pointer it would give the pointer's size.
    std::snprintf(project_path, sizeof project_path, "%s", project.c_str());

    // From here on relative paths mean the patch's folder, which is what the project's stored
    // paths and file_id.diz need. Any new step that opens a file named on the command line belongs
    // above this line.
    if (!enter_patch_folder(patch_file, &status))
        return status;
    // The build's own status passes through strict_status, which can make the run end with 1 for
    // entries left out although the patch was written.
    return strict_status(run_patch_build(call, patch, build, skip_missing, image), strict);
}

} // namespace

// show_overview prints "usage: sectorsmith-cli " ahead of .usage, so the second form has to bring
// its own program name, indented by seven spaces to stand under the first. The list of commands
// uses just the first two words, "build PROJECT".
extern const cli_command build_command = {
    .name = "build",
    .usage = "build PROJECT [--skip-missing [--strict]] [--diz]\n"
             "                              [--image IMAGE] [--ppf3 [--undo]] [--force] [-q]\n"
             "                              -o PATCH\n"
             "       sectorsmith-cli build RECIPE [--skip-missing [--strict]] [--diz]\n"
             "                              [--image IMAGE] [--ppf3 [--undo]] [--force] [-q]\n"
             "                              [-o PATCH]",
    .summary = "make a patch from a project (*.ppj) or a recipe, entry by entry",
    .about
    = "Makes a patch from every entry of PROJECT (*.ppj) or RECIPE, in order; which of\n"
      "the two it is comes from its content (a project begins with \"ppj10\"), never\n"
      "from its name. PROJECT and PATCH are taken from the current directory; the\n"
      "relative paths stored in the project, and file_id.diz, are looked up in the\n"
      "folder of PATCH, as the dialog looks them up in the folder chosen for the\n"
      "patch. A project without entries is refused: nothing to build.\n"
      "\n"
      "A recipe is a TOML file of what a build needs; every path in it is taken from\n"
      "the recipe's own folder, wherever the command runs. Every key is optional:\n"
      "  description = \"Translation v1.2\"   at most 49 bytes, as the dialog's\n"
      "  image = \"game.bin\"                 the image the patch is made against\n"
      "  format = \"ppf3\"                    \"ppf2\" (the default) or \"ppf3\"\n"
      "  undo = true                        with format = \"ppf3\" and an image\n"
      "  diz = \"file_id.diz\"                this file's text as the trailer\n"
      "  output = \"release/trans.ppf\"       the patch to write, as -o\n"
      "  [[insert]]                         an entry; as many as there are files\n"
      "  file = \"build/title.tim\"           the file to insert\n"
      "  as = \"/DATA/TITLE.TIM\"             over that file of the image (any letter case,\n"
      "                                     \";1\" optional; needs an image),\n"
      "                                     or iso = SECTOR, bin = SECTOR or\n"
      "                                     offset = OFFSET (TOML integers, 0x too)\n"
      "Entries are placed in order, a later one winning where two overlap, and every\n"
      "limit of insert holds for each. An unknown key, a wrong type, a missing file,\n"
      "two positions in one entry, \"as\" without an image or \"undo\" without PPF 3.0\n"
      "and an image is refused before anything is written, as RECIPE:LINE: TEXT. The\n"
      "options given here win over the recipe's keys; --diz takes file_id.diz beside\n"
      "the patch in place of the recipe's diz.",
    .examples = "build translation.ppj --skip-missing -o release/trans.ppf\n"
                "build translation.ppj --skip-missing --strict -q -o trans\n"
                "build path/to/trans.toml --skip-missing --strict -q",
    .run = run_build,
};
