// Recipes: a build written as a TOML text (description, image, format, undo, diz, output
// and [[insert]] entries placed by sector, offset or an image file's name), read from
// memory into entries and settings, every fault told with its line. No file is opened
// and nothing is shown here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "patch/header.h"

enum recipe_place {
    RECIPE_BY_NAME, // "as": where a file of the image's ISO 9660 filesystem starts
    RECIPE_ISO_SECTOR, // "iso"
    RECIPE_BIN_SECTOR, // "bin"
    RECIPE_OFFSET, // "offset"
};

struct recipe_entry {
    std::string file; // as written, UTF-8
    recipe_place place;
    int64_t value; // sector or offset; 0 for RECIPE_BY_NAME
    std::string name; // the image's file, for RECIPE_BY_NAME
    unsigned line; // of the entry's [[insert]]
    unsigned place_line; // of its position key
};

// A top-level key: whether the recipe gives it, its value and its line.
template <typename T> struct recipe_key {
    bool given = false;
    T value {};
    unsigned line = 0;
};

struct recipe {
    recipe_key<std::string> description; // at most 49 bytes
    recipe_key<std::string> image;
    recipe_key<patch_format> format;
    recipe_key<bool> undo;
    recipe_key<std::string> diz;
    recipe_key<std::string> output;
    std::vector<recipe_entry> entries;
};

// line 0 when the fault has no place in the text (none so far).
struct recipe_error {
    unsigned line = 0;
    std::string text; // names the key at fault
};

// Parses text and checks every key's name, type and range. False with the first fault.
bool read_recipe(std::string_view text, recipe* out, recipe_error* error);

// What a build takes once the command line has had its say: an image from somewhere
// for the by-name entries, PPF 3.0 and an image for undo, offsets within the format's
// reach. False with the recipe key at fault.
bool check_recipe_settings(
    const recipe& r, bool has_image, patch_format format, bool undo, recipe_error* error);

// A recipe holding description and the entries' file, place and value (lines are not
// read), which read_recipe reads back as the same. Every text must be valid UTF-8
// without zero bytes, as TOML strings are; the comment goes on the first line.
std::string recipe_text(const std::string& comment, const std::string& description,
    const std::vector<recipe_entry>& entries);
