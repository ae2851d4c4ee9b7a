// sectorsmith-cli's recipes: build RECIPE, list RECIPE and recipe PROJECT. A recipe's
// paths are taken from its own folder, wherever the command runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/state.h"

// Whether the file at path begins as a project does ("ppj10"): build and list tell a
// project from a recipe by content. A file that cannot be read counts as a project, so
// that its load names the fault as before.
bool is_project_file(const std::string& path);

// What the command line gave with build RECIPE; each of it wins over the recipe's key.
struct recipe_build_args {
    std::string recipe; // as named, from the current directory
    std::optional<std::string> output; // -o
    std::optional<std::string> image; // --image
    bool ppf3 = false;
    bool undo = false;
    bool add_diz = false; // --diz: file_id.diz beside the patch, not the recipe's diz
    bool strict = false;
    bool quiet = false;
};

// Builds the recipe's patch; gives the exit status.
int build_recipe(const recipe_build_args& args);

// Prints the recipe's settings and entries as the build would place them, the by-name
// entries looked up in its image; with json, one JSON document. Gives the exit status.
int list_recipe(const std::string& path, bool json);

// Prints the loaded project as a recipe; gives the exit status.
int print_recipe_of_project(const std::string& project);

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
