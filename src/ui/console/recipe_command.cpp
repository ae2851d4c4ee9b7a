// sectorsmith-cli recipe PROJECT: a project's description and entries written as a
// recipe, so that an old project becomes one; kept beside the project it builds the
// same patch.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/file_io.h"
#include "common/state.h"
#include "common/utf8.h"
#include "inserts/insert_list.h"
#include "inserts/recipe.h"
#include "patch/address.h"
#include "ui/console/cli_messages.h"
#include "ui/console/console_platform.h"
#include "ui/console/option_reader.h"
#include "ui/console/project_load.h"
#include "ui/console/terminal_text.h"

namespace {

// The loaded project as a recipe on stdout; gives the exit status.
int print_recipe_of_project(const std::string& project)
{
    // A description that fills all 50 bytes of its field is refused too, since the limit is one
    // byte less than DESCRIPTION_SIZE.
    std::string description = description_text();
    if (description.size() > DESCRIPTION_SIZE - 1 || !is_utf8(description))
        return failure("project " + terminal_line(project)
            + " has a description that a recipe cannot hold: it must be UTF-8 text of at "
              "most 49 bytes");
    std::vector<recipe_entry> entries;
    // Counted from 1 in step with the list, so that a refusal can name the entry.
    int64_t number = 1;
    for (const insert_entry* entry = inserts.head; entry; entry = entry->next, ++number) {
        std::string where
            = "entry " + std::to_string(number) + " of project " + terminal_line(project) + " ";
        // A path that fills its field has no terminating null, so the length is bounded by
        // PATH_SIZE.
        std::string path(entry->path, strnlen(entry->path, PATH_SIZE));
        std::string file;
        if (path.empty() || !path_to_utf8(path, &file))
            return failure(where + "has a path that a recipe cannot hold: " + terminal_line(path));
        // This has to come before the mode is turned into a place: below, whatever is neither of
        // the two sector modes becomes RECIPE_OFFSET, and an unknown mode would pass as an offset.
        if (!is_insert_mode(entry->mode) || entry->value < 0)
            return failure(where + "is placed where a recipe cannot place it: "
                + format_entry_line(path.c_str(), entry->mode, entry->value));
        recipe_place place = entry->mode == INSERT_ISO_SECTOR ? RECIPE_ISO_SECTOR
            : entry->mode == INSERT_BIN_SECTOR                ? RECIPE_BIN_SECTOR
                                                              : RECIPE_OFFSET;
        entries.push_back({ file, place, entry->value, {}, 0, 0 });
    }
    std::string name;
    // The project's name goes into the recipe's text only if it converts to UTF-8 and
    // terminal_line leaves it as it is; otherwise the general wording is used.
    bool plain = path_to_utf8(project, &name) && terminal_line(name) == name;
    std::string text = recipe_text(plain ? "made by sectorsmith-cli from the project " + name
                                         : "made by sectorsmith-cli from a project",
        description, entries);
    // Written only once every entry has passed, so a refused project leaves no half recipe on
    // stdout.
    std::fputs(text.c_str(), stdout);
    return EXIT_OK;
}

int run_recipe(command_call& call)
{
    std::vector<std::string> names;
    int status = EXIT_FAILED;
    // When read_options returns false, status is the command's exit status; it need not be a
    // failure of this command's own.
    if (!read_options(call, {}, &names, &status))
        return status;
    if (names.size() != 1)
        return usage_error(call.command.name, "recipe takes one PROJECT");
    // Set before the load, so that it already holds for what the load prints.
    console_set_quiet(call.quiet);
    if (!load_into_list(names[0]))
        return EXIT_FAILED;
    return print_recipe_of_project(names[0]);
}

} // namespace

// A const object at namespace scope is private to its file by default; extern lets other files
// refer to this one.
extern const cli_command recipe_command = {
    .name = "recipe",
    .usage = "recipe PROJECT [-q]",
    .summary = "print a recipe of a project's description and entries",
    .about = "Prints a recipe (see build --help) holding the description and the entries of\n"
             "PROJECT (*.ppj), each path as the project stores it. Kept beside the project,\n"
             "it builds the project's very patch. A project that a recipe cannot hold is\n"
             "refused, naming the entry: a description that is not UTF-8 text or is all 50\n"
             "bytes long, a path that is not UTF-8 text (on Windows, paths are converted from\n"
             "the code page), a mode other than 1 to 3, a negative position.",
    .examples = "recipe translation.ppj > translation.toml",
    .run = run_recipe,
};
