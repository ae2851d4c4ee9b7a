// sectorsmith-cli list PROJECT: a project's description and the dialog's list-box lines.
#include <cstdio>
#include <string>
#include <vector>

#include "common/control_ids.h"
#include "inserts/insert_list.h"
#include "ui/console/cli_messages.h"
#include "ui/console/console_platform.h"
#include "ui/console/json_output.h"
#include "ui/console/option_reader.h"
#include "ui/console/project_load.h"
#include "ui/console/recipes.h"
#include "ui/console/terminal_text.h"

namespace {

// Prints what a project or a recipe holds, as text or as JSON. The kind of file is settled first:
// a name that is not a project's goes to the recipe listing together with the JSON choice, while a
// project is loaded into the global insert list and the description control. Both the JSON writer
// and the text loop read from there, so nothing is printed before the load has succeeded.
int run_list(command_call& call)
{
    bool json = false;
    std::vector<cli_option> options = {
        json_option(&json),
    };
    std::string project;
    int status = EXIT_FAILED;
    if (!read_options_and_name(call, options, "PROJECT", &project, &status))
        return status;
    // Set before the two routes part, so that it is in force for the recipe listing and the
    // project load alike.
    console_set_quiet(call.quiet);
    if (!is_project_file(project))
        return list_recipe(project, json);
    if (!load_into_list(project))
        return EXIT_FAILED;
    // This path needs no terminal_line, since json_string escapes control characters itself.
    if (json) {
        write_project_json(stdout);
        return EXIT_OK;
    }
    // Each line is made as it is printed: a long list holds nothing beyond its entries.
    std::printf("Description: %s\n", terminal_line(console_control_text(IDC_DESCRIPTION)).c_str());
    for (const insert_entry* entry = inserts.head; entry != nullptr; entry = entry->next) {
        // The JSON document's "line" field comes from the same formatter, so both outputs word an
        // entry alike.
        std::string line = format_entry_line(entry->path, entry->mode, entry->value);
        std::printf("%s\n", terminal_line(line).c_str());
    }
    return EXIT_OK;
}

} // namespace

extern const cli_command list_command = {
    .name = "list",
    .usage = "list PROJECT [--json] [-q]\n"
             "       sectorsmith-cli list RECIPE [--json] [-q]",
    .summary = "print a project's or a recipe's entries, one a line",
    .about = "Prints the description of PROJECT (*.ppj) and one line per entry, as the\n"
             "dialog's list box shows them. For a RECIPE (see build --help), its keys and one\n"
             "line per entry as the build would place it: the file as the recipe writes it,\n"
             "the mode and the position; with the recipe's image, each \"as\" entry's first\n"
             "sector, the path the image stores and the sectors it may fill.",
    .examples = "list translation.ppj\n"
                "list translation.ppj --json\n"
                "list path/to/trans.toml",
    .run = run_list,
};
