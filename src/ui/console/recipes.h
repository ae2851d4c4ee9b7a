// build RECIPE and list RECIPE: a recipe read and checked, its paths taken from its own
// folder wherever the command runs, its entries placed as the build places them.
#pragma once

#include <cstdint>
#include <string>

#include "common/state.h"
#include "ui/console/option_reader.h"
#include "ui/console/patch_output.h"

// Whether the file at path begins as a project does ("ppj10"): build and list tell a
// project from a recipe by content. A file that cannot be read counts as a project, so
// that its load names the fault as before.
bool is_project_file(const std::string& path);

// Builds the recipe's patch. The options given with build (patch, skip_missing, strict)
// win over the recipe's keys; --diz takes file_id.diz beside the patch in place of its
// diz. Gives the exit status.
int build_recipe(const command_call& call, const std::string& recipe, const patch_args& patch,
    bool skip_missing, bool strict);

// Prints the recipe's settings and entries as the build would place them, the by-name
// entries looked up in its image; with json, one JSON document. Gives the exit status.
int list_recipe(const std::string& path, bool json);

// An entry of list RECIPE, for its JSON document.
struct listed_entry {
    std::string file; // as the recipe writes it
    unsigned line;
    std::string as; // the image's file it is placed over; empty when placed by number
    bool placed; // the mode and value are known: by number, or found in the image
    insert_mode mode;
    int64_t value;
    std::string image_path; // as the image stores it, when found
    int64_t sectors; // that file's sectors, when found
};
