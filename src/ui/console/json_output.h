// The --json documents of list, show and files: one JSON object each, on stdout. Their
// fields are described in the sectorsmith-cli manual page.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "image/iso_filesystem.h"
#include "inserts/recipe.h"
#include "patch/patch_reader.h"
#include "ui/console/image_fit.h"
#include "ui/console/recipes.h"

// The loaded project: its description and its entries, in list order, written to out
// entry by entry, so that a long list needs no copy of itself as text.
void write_project_json(FILE* out);

// A patch read by read_patch; with show --image, also how the image fits it (fit and
// image_path are then both given).
std::string patch_json(const patch_summary& summary, const image_fit* fit = nullptr,
    const std::string& image_path = std::string());

// The same document left open after its last field, for show --records to add its own
// fields (each as ",\n  \"name\": value") and the closing "\n}\n".
std::string open_patch_json(const patch_summary& summary, const image_fit* fit = nullptr,
    const std::string& image_path = std::string());

// The files of an image's ISO 9660 filesystem, as list_iso_files gives them.
std::string files_json(const std::string& image_path, const std::vector<iso_file>& files);

// A recipe's settings and its entries as list RECIPE gives them, written to out entry by
// entry.
void write_recipe_json(FILE* out, const recipe& keys, const std::vector<listed_entry>& entries);
