// Recipes on the command line: a recipe read and checked, its paths taken from its own
// folder, its entries put into the insert list (the by-name ones looked up in the image
// first) and built as a project's are; and its listing.
#include "ui/console/recipes.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/control_ids.h"
#include "common/file_io.h"
#include "common/utf8.h"
#include "inserts/insert_list.h"
#include "inserts/recipe.h"
#include "patch/address.h"
#include "ui/console/cli_messages.h"
#include "ui/console/console_platform.h"
#include "ui/console/files_command.h"
#include "ui/console/image_names.h"
#include "ui/console/json_output.h"
#include "ui/console/terminal_text.h"

namespace {

// Far beyond any release's recipe (a million entries take some 60 MB), and a bound on
// what a stray file can make the reader hold.
constexpr int64_t RECIPE_SIZE_MAX = 256 << 20;
// One byte is kept for the terminating null. The refusal in recipe_path spells this limit out as
// 255, so the two have to change together.
constexpr size_t PATH_TEXT_MAX = PATH_SIZE - 1;

// The array also holds a terminating null, which is_project_file leaves out by taking sizeof less
// one: five bytes are compared.
const char PROJECT_MAGIC[] = "ppj10";

// "trans.toml:12: " or "trans.toml: ", before a fault of the recipe.
std::string at_line(const std::string& name, unsigned line)
{
    std::string text = terminal_line(name);
    if (line > 0) {
        text += ':';
        text += std::to_string(line);
    }
    text += ": ";
    return text;
}

// A recipe read, with where it lies: the name it was given by, its absolute path and its
// folder, the current directory while its paths are made absolute.
struct loaded_recipe {
    std::string name;
    std::string path;
    std::string folder;
    recipe keys;
};

// Reads and checks the recipe; false after telling why not.
bool load_recipe(const std::string& name, loaded_recipe* out, int* status)
{
    // The name stays as the user typed it, for messages; the file is opened by its absolute path,
    // which must be worked out before the current directory changes below.
    out->name = name;
    if (!absolute_path(name, "RECIPE", &out->path, status))
        return false;
    int64_t size = 0;
    FILE* in = open_input(out->path.c_str(), &size);
    if (in == nullptr) {
        *status = failure("File " + terminal_line(name) + " not found!");
        return false;
    }
    // Checked before the text is allocated, since the buffer is made as large as the file says it
    // is.
    if (size > RECIPE_SIZE_MAX) {
        std::fclose(in);
        *status = failure("recipe " + terminal_line(name) + " is " + std::to_string(size)
            + " bytes, more than the 256 MiB a recipe may be");
        return false;
    }
    std::string text(static_cast<size_t>(size), '\0');
    // A file that gives fewer bytes than its size promised counts as unreadable, so a cut recipe
    // is never parsed.
    bool complete = std::fread(text.data(), 1, text.size(), in) == text.size();
    std::fclose(in);
    if (!complete) {
        *status = failure("Can't read file " + terminal_line(name) + "!");
        return false;
    }
    // A recipe is UTF-8 text; anything else is some other file named by mistake.
    if (text.find('\0') != std::string::npos || !is_utf8(text)) {
        *status = failure("File " + terminal_line(name) + " is neither a project nor a recipe!");
        return false;
    }
    recipe_error error;
    if (!read_recipe(text, &out->keys, &error)) {
        *status = failure(at_line(name, error.line) + error.text);
        return false;
    }
    // Its relative paths are its folder's.
    if (!enter_folder_of(out->path.c_str()) || !current_folder(&out->folder)) {
        *status = failure("cannot enter the folder of the recipe, " + folder_part(out->path) + ": "
            + std::strerror(errno));
        return false;
    }
    // The process now stays in the recipe's folder. A caller must therefore make the command
    // line's relative paths absolute before it loads the recipe.
    return true;
}

// A path the recipe writes, made absolute from the recipe's folder (the current one);
// false after telling why it cannot be used.
bool recipe_path(const loaded_recipe& r, const std::string& written, unsigned line, const char* key,
    std::string* absolute, int* status)
{
    // Sets the exit status and gives false, so that each check below can report and leave in one
    // statement.
    auto refuse = [&](const std::string& text) {
        *status = failure(at_line(r.name, line) + "\"" + key + "\": " + text);
        return false;
    };
    // The recipe is UTF-8, while file paths are in the system's own encoding; the conversion comes
    // first, and the length below is that of the converted path.
    std::string local;
    if (!path_from_utf8(written, &local))
        return refuse(
            "the path " + terminal_line(written) + " cannot be written in this system's code page");
    if (!absolute_path_from(r.folder, local, absolute))
        return refuse(
            "cannot make " + terminal_line(written) + " absolute: " + std::strerror(errno));
    // Measured after the path is made absolute: the same short relative path may fit from one
    // folder and be too long from a deeper one.
    if (absolute->size() > PATH_TEXT_MAX)
        return refuse("the path is " + std::to_string(absolute->size())
            + " characters long once made absolute, more than the 255 a path can hold: "
            + terminal_line(*absolute));
    return true;
}

// The image the by-name entries are looked up in: --image from the current directory,
// or the recipe's own; for a cue sheet, its data track's BIN. False after telling why
// not; an empty path when there is none.
bool image_of(const loaded_recipe& r, const std::optional<std::string>& given,
    const std::string& given_absolute, image_source* image, std::string* shown, int* status)
{
    // named is the path to open, while shown keeps the wording of the command line or the recipe
    // for messages. If neither gives an image, named stays empty.
    std::string named;
    if (given) {
        named = given_absolute;
        *shown = *given;
    } else if (r.keys.image.given) {
        *shown = r.keys.image.value;
        if (!recipe_path(r, r.keys.image.value, r.keys.image.line, "image", &named, status))
            return false;
    }
    *image = image_source {};
    // Having no image is no fault here; the caller sees it by the empty path in the image_source
    // just reset.
    if (named.empty())
        return true;
    // The comma sets the status first and then returns false.
    if (!image_source_of(named, image))
        return *status = EXIT_FAILED, false;
    return true;
}

// The by-name entries' names, in order.
std::vector<std::string> names_of(const recipe& keys)
{
    // The order matters: callers match the lookups to the by-name entries by position alone, one
    // result for each name.
    std::vector<std::string> names;
    for (const recipe_entry& entry : keys.entries)
        if (entry.place == RECIPE_BY_NAME)
            names.push_back(entry.name);
    return names;
}

// RECIPE_BY_NAME falls through to the absolute offset as well, which is only a placeholder;
// callers put the mode found by the image lookup in its place.
insert_mode mode_of(recipe_place place)
{
    return place == RECIPE_ISO_SECTOR ? INSERT_ISO_SECTOR
        : place == RECIPE_BIN_SECTOR  ? INSERT_BIN_SECTOR
                                      : INSERT_ABSOLUTE_OFFSET;
}

} // namespace

bool is_project_file(const std::string& path)
{
    FILE* in = open_input(path.c_str());
    if (in == nullptr)
        return true;
    char magic[sizeof PROJECT_MAGIC - 1];
    // A file shorter than the magic gives a short read, so it is taken for a recipe and not for a
    // project.
    bool project = std::fread(magic, 1, sizeof magic, in) == sizeof magic
        && std::memcmp(magic, PROJECT_MAGIC, sizeof magic) == 0;
    std::fclose(in);
    return project;
}

// Works in a fixed order: command-line paths are made absolute, the recipe is loaded (which
// changes the directory), its settings are checked and its names looked up, and only then are the
// global insert list, description and project path overwritten. A refusal before that point leaves
// those globals as they were.
int build_recipe(const command_call& call, const std::string& recipe_name, const patch_args& args,
    bool skip_missing, bool strict)
{
    int status = EXIT_FAILED;
    // What the command line names is taken from the current directory, before moving.
    std::string patch_file, given_image;
    if (args.output && !settle_patch_target(args, &patch_file, &status))
        return status;
    if (args.image && !absolute_path(*args.image, "IMAGE", &given_image, &status))
        return status;
    loaded_recipe r;
    if (!load_recipe(recipe_name, &r, &status))
        return status;
    const recipe& keys = r.keys;

    image_source source;
    std::string image_shown;
    if (!image_of(r, args.image, given_image, &source, &image_shown, &status))
        return status;
    const std::string& image = source.path;
    build_options options;
    // PPF 3.0 is used if either side asks for it. The command line has no way here to turn a
    // recipe's PPF 3.0 back into 2.0, and undo works the same way.
    options.format = args.ppf3 || (keys.format.given && keys.format.value == PATCH_PPF3)
        ? PATCH_PPF3
        : PATCH_PPF2;
    options.undo = args.undo || (keys.undo.given && keys.undo.value);
    recipe_error error;
    if (!check_recipe_settings(keys, !image.empty(), options.format, options.undo, &error))
        return error.line == 0 ? usage_error(call.command.name, error.text)
                               : failure(at_line(r.name, error.line) + error.text);
    // options only borrows this pointer. image refers to source.path, so source must stay
    // unchanged until the build has run.
    if (!image.empty())
        options.image_path = image.c_str();
    options.first_sector = source.first_sector;
    // A copy, because args is const and the recipe's output may have to be filled in.
    patch_args effective = args;
    // With -o, patch_file was already settled above, from the directory the command was run in.
    // The recipe's key is resolved from the recipe's folder instead.
    if (!args.output) {
        if (!keys.output.given)
            return usage_error(
                call.command.name, "build needs -o PATCH, or an \"output\" key in the recipe");
        std::string output;
        if (!recipe_path(r, keys.output.value, keys.output.line, "output", &output, &status))
            return status;
        effective.output = output;
        if (!settle_patch_target(effective, &patch_file, &status))
            return status;
    }
    // Declared outside the block because options.diz_path points into it until the build is over.
    std::string diz;
    if (!args.add_diz && keys.diz.given) {
        if (!recipe_path(r, keys.diz.value, keys.diz.line, "diz", &diz, &status))
            return status;
        options.diz_path = diz.c_str();
    }
    if (keys.entries.empty())
        return failure("recipe " + terminal_line(r.name) + " holds no entries: nothing to build");

    std::vector<iso_lookup> found;
    insert_mode by_name_mode = INSERT_MODE_NONE;
    // Without by-name entries the image is not searched at all, and found stays empty.
    std::vector<std::string> names = names_of(keys);
    if (!names.empty()
        && !find_image_files(
            image, image_shown, names, &found, &by_name_mode, source.first_sector))
        return EXIT_FAILED;

    // The insert list and the window's list box are emptied together, so that no earlier entry
    // joins this build.
    list_clear();
    SendDlgItemMessageA(console_window(), IDC_ENTRY_LIST, LB_RESETCONTENT, 0, 0);
    // Counts by-name entries only, while i counts all of them. For the places offset, name,
    // sector, name, the entry at i = 1 takes found[0] and the one at i = 3 takes found[1].
    size_t next_found = 0;
    for (size_t i = 0; i < keys.entries.size(); ++i) {
        const recipe_entry& entry = keys.entries[i];
        std::string file;
        if (!recipe_path(r, entry.file, entry.line, "file", &file, &status))
            return status;
        insert_mode mode = mode_of(entry.place);
        int64_t value = entry.value;
        if (entry.place == RECIPE_BY_NAME) {
            const iso_lookup& lookup = found[next_found++];
            if (!place_over_file(lookup, by_name_mode, file, file, image_shown,
                    static_cast<int64_t>(i), &options))
                return EXIT_FAILED;
            mode = by_name_mode;
            // The file's first sector in the image replaces the entry's own value, which means
            // nothing for a by-name entry.
            value = lookup.file.first_sector;
        }
        list_append(console_window(), file.c_str(), mode, value);
        // list_append's outcome is learned from the console's error state, so it is checked after
        // every entry and the first refused one ends the build.
        if (console_error_shown())
            return EXIT_FAILED;
    }
    // The whole field is zeroed first, so that a shorter description is not followed by the rest
    // of a longer earlier one.
    std::memset(patch_description, 0, DESCRIPTION_SIZE);
    std::memcpy(patch_description, keys.description.value.data(), keys.description.value.size());
    // The recipe is one of the build's inputs, as a project is.
    std::snprintf(project_path, sizeof project_path, "%s", r.path.c_str());

    // This moves the current directory a second time. The entries' and the diz paths are absolute
    // by now, so they still hold.
    if (!enter_patch_folder(patch_file, &status))
        return status;
    return strict_status(run_patch_build(call, effective, options, skip_missing, source), strict);
}

int list_recipe(const std::string& path, bool json)
{
    int status = EXIT_FAILED;
    loaded_recipe r;
    if (!load_recipe(path, &r, &status))
        return status;
    const recipe& keys = r.keys;
    image_source source;
    std::string image_shown;
    // Listing has no --image option, so only the recipe's own key can name the image.
    if (!image_of(r, std::nullopt, std::string(), &source, &image_shown, &status))
        return status;
    const std::string& image = source.path;
    std::vector<iso_lookup> found;
    insert_mode by_name_mode = INSERT_MODE_NONE;
    std::vector<std::string> names = names_of(keys);
    // With no image the by-name entries are still listed, only without a position.
    if (!image.empty() && !names.empty()
        && !find_image_files(
            image, image_shown, names, &found, &by_name_mode, source.first_sector))
        return EXIT_FAILED;

    std::vector<listed_entry> entries;
    entries.reserve(keys.entries.size());
    size_t next_found = 0;
    for (const recipe_entry& entry : keys.entries) {
        // Starts as if placed by number; the block below corrects by-name entries, whose mode and
        // value are not known yet.
        listed_entry listed { entry.file, entry.line, entry.name, true, mode_of(entry.place),
            entry.value, {}, 0 };
        if (entry.place == RECIPE_BY_NAME) {
            // An empty found means no lookup was made, since a failed one has already returned. So
            // either all by-name entries are placed or none is.
            listed.placed = !found.empty();
            if (listed.placed) {
                const iso_file& file = found[next_found++].file;
                listed.mode = by_name_mode;
                listed.value = file.first_sector;
                listed.image_path = file.path;
                listed.sectors = file.sectors;
            }
        }
        entries.push_back(std::move(listed));
    }
    bool ppf3 = keys.format.given && keys.format.value == PATCH_PPF3;
    auto key_text = [](const recipe_key<std::string>& key) {
        return key.given ? terminal_line(key.value) : std::string("none");
    };
    // Returns before any of the text below is printed, so stdout holds nothing but the JSON
    // document.
    if (json) {
        write_recipe_json(stdout, keys, entries);
        return EXIT_OK;
    }
    std::printf("Description: %s\n", terminal_line(keys.description.value).c_str());
    std::printf("Image: %s\n", key_text(keys.image).c_str());
    std::printf("Format: %s\n", ppf3 ? "PPF 3.0" : "PPF 2.0");
    std::printf("Undo data: %s\n", keys.undo.given && keys.undo.value ? "yes" : "no");
    std::printf("file_id.diz: %s\n", key_text(keys.diz).c_str());
    std::printf("Output: %s\n", key_text(keys.output).c_str());
    for (const listed_entry& entry : entries) {
        std::string line = terminal_line(entry.file);
        // The file name is already in the line, so an empty one is passed and only the placement
        // is added.
        if (entry.placed)
            line += format_entry_line("", entry.mode, entry.value);
        // A found file is shown by the path the image stores, with its size; one not looked up, by
        // the name the recipe gives.
        if (!entry.as.empty() && entry.placed)
            line += " - as " + printable_path(entry.image_path) + ", "
                + std::to_string(entry.sectors) + (entry.sectors == 1 ? " sector" : " sectors");
        else if (!entry.as.empty())
            line += " - as " + printable_path(entry.as);
        std::printf("%s\n", line.c_str());
    }
    return EXIT_OK;
}
