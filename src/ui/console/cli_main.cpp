// sectorsmith-cli: the dialog's patch and project work from a command line, for scripts
// and build servers. The inputs go through the same checks and build as the dialog's.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/control_ids.h"
#include "common/file_io.h"
#include "common/state.h"
#include "image/image_file.h"
#include "image/iso_filesystem.h"
#include "inserts/insert_list.h"
#include "inserts/project_file.h"
#include "patch/address.h"
#include "patch/build.h"
#include "patch/patch_reader.h"
#include "patch/records.h"
#include "sectorsmith_version.h"
#include "ui/console/console_platform.h"
#include "ui/console/console_start.h"
#include "ui/console/cli_shared.h"
#include "ui/console/files_command.h"
#include "ui/console/image_names.h"
#include "ui/console/image_fit.h"
#include "ui/console/json_output.h"
#include "ui/console/progress_meter.h"
#include "ui/console/recipe_commands.h"
#include "ui/console/terminal_text.h"
#include "ui/input_capture.h"

namespace {

// A typed path, the insert box's text, holds this much; longer ones are refused, not cut.
constexpr size_t PATH_TEXT_MAX = PATH_SIZE - 1;
constexpr size_t DESCRIPTION_TEXT_MAX = DESCRIPTION_SIZE - 1;
constexpr size_t POSITION_TEXT_MAX = 255;

const char USAGE[]
    = "usage: sectorsmith-cli insert FILE (--iso SECTOR | --bin SECTOR | --offset OFFSET |\n"
      "                                     --as PATH --image IMAGE)\n"
      "                              [--description TEXT] [--diz] [--image IMAGE]\n"
      "                              [--ppf3 [--undo]] [-q] -o PATCH\n"
      "       sectorsmith-cli build PROJECT [--skip-missing [--strict]] [--diz]\n"
      "                              [--image IMAGE] [--ppf3 [--undo]] [-q] -o PATCH\n"
      "       sectorsmith-cli build RECIPE [--skip-missing [--strict]] [--diz]\n"
      "                              [--image IMAGE] [--ppf3 [--undo]] [-q] [-o PATCH]\n"
      "       sectorsmith-cli list PROJECT [--json] [-q]\n"
      "       sectorsmith-cli list RECIPE [--json] [-q]\n"
      "       sectorsmith-cli recipe PROJECT [-q]\n"
      "       sectorsmith-cli show PATCH [--image IMAGE] [--json] [-q]\n"
      "       sectorsmith-cli files IMAGE [--json] [-q]\n"
      "       sectorsmith-cli --help | --version\n";

const char HELP[]
    = "Makes PPF patches that insert whole files into CD images. Without --image and\n"
      "--ppf3 it makes the sectorsmith dialog's PPF 2.0 patches: the same checks, the same\n"
      "messages, the same bytes.\n"
      "\n"
      "Commands:\n"
      "  insert FILE        make a patch that places FILE at one position\n"
      "    --iso SECTOR       a sector of an image of 2048-byte sectors\n"
      "    --bin SECTOR       a sector of a raw image of 2352-byte sectors (the data goes\n"
      "                       to the sector's user-data area: 24 bytes in, or where the\n"
      "                       sector's own mode puts it with --image)\n"
      "    --offset OFFSET    an absolute byte offset in the image\n"
      "    --as PATH          with --image: where the file PATH of IMAGE's ISO 9660\n"
      "                       filesystem starts (any letter case, \";1\" optional), in the\n"
      "                       mode IMAGE's sectors ask for; FILE must fit in the sectors\n"
      "                       PATH occupies, and PATH's directory record gets FILE's size\n"
      "                       SECTOR and OFFSET are decimal or 0x-hexadecimal\n"
      "    --description TEXT the patch description, at most 49 characters\n"
      "    --diz              add file_id.diz to the patch when one lies beside it\n"
      "    --image IMAGE      make the patch against IMAGE (see below)\n"
      "    --ppf3             write PPF 3.0 (see below)\n"
      "    --undo             with --ppf3 and --image: keep the bytes each record replaces\n"
      "    -o PATCH           the patch to write\n"
      "    e.g.  sectorsmith-cli insert title.tim --bin 0x10 --description \"Title fix\" -o fix\n"
      "          sectorsmith-cli insert title.tim --as /DATA/TITLE.TIM --image game.bin -o fix\n"
      "\n"
      "  build PROJECT      make a patch from every entry of a project (*.ppj), in order\n"
      "    --skip-missing     leave out an entry whose file is missing and go on; it also\n"
      "                       goes on past entries that do not fit at their position or\n"
      "                       have an invalid mode. Without it the build stops at such an\n"
      "                       entry and writes nothing\n"
      "    --strict           with --skip-missing: write the patch, then name each entry\n"
      "                       left out on stderr and end with exit status 1\n"
      "    --diz              add file_id.diz to the patch when one lies beside it\n"
      "    --image, --ppf3, --undo  as for insert\n"
      "    -o PATCH           the patch to write\n"
      "                       a project without entries is refused: nothing to build\n"
      "    e.g.  sectorsmith-cli build translation.ppj --skip-missing -o release/trans.ppf\n"
      "          sectorsmith-cli build translation.ppj --skip-missing --strict -q -o trans\n"
      "\n"
      "  build RECIPE       make a patch from a recipe (see below), its entries in order;\n"
      "                     build tells a project from a recipe by its content (a project\n"
      "                     begins with \"ppj10\"), not by its name. The options above win\n"
      "                     over the recipe's keys; -o may be left to its output key\n"
      "    e.g.  sectorsmith-cli build path/to/trans.toml --skip-missing --strict -q\n"
      "\n"
      "  list PROJECT       print a project's description and one line per entry\n"
      "    --json             one JSON document instead (see below)\n"
      "    e.g.  sectorsmith-cli list translation.ppj\n"
      "\n"
      "  list RECIPE        print a recipe's keys and one line per entry as the build would\n"
      "                     place it; with its image, each \"as\" entry's first sector and\n"
      "                     the sectors it may fill\n"
      "    --json             one JSON document instead (see below)\n"
      "    e.g.  sectorsmith-cli list trans.toml\n"
      "\n"
      "  recipe PROJECT     print a recipe of the project's description and entries, paths\n"
      "                     as the project stores them; kept beside the project, it builds\n"
      "                     the project's patch\n"
      "    e.g.  sectorsmith-cli recipe translation.ppj > translation.toml\n"
      "\n"
      "  show PATCH         print a patch's description, layout, image check, its records\n"
      "                     (count, bytes carried, lowest and highest offset) and its\n"
      "                     file_id.diz text; fails on a file that is not a well-formed PPF\n"
      "                     2.0 or 3.0 patch\n"
      "    --image IMAGE      also tell whether IMAGE is the image the patch was made for\n"
      "                       (its size and check block, where the patch carries them),\n"
      "                       whether every record lies inside it and whether IMAGE already\n"
      "                       carries the patch; exit status 0 only when IMAGE fits\n"
      "    --json             one JSON document instead (see below)\n"
      "    e.g.  sectorsmith-cli show fix.ppf --image game.bin\n"
      "\n"
      "  files IMAGE        print every file of IMAGE's ISO 9660 filesystem, one a line, in\n"
      "                     the order of its folders, depth first: first sector, size in\n"
      "                     bytes, sectors allocated, path. The numbers are decimal and\n"
      "                     right-aligned, 8, 10 and 8 wide with a space between, then two\n"
      "                     spaces and the path as the image stores it (\"/DIR/NAME.EXT;1\",\n"
      "                     Rock Ridge names where the image has them; a control character\n"
      "                     as \\xHH, a backslash as \\\\). The first sector is the SECTOR\n"
      "                     --iso takes for an image of 2048-byte sectors and --bin for a\n"
      "                     raw one. IMAGE, taken from the current directory, may be\n"
      "                     either; its contents tell which it is\n"
      "    --json             one JSON document instead (see below)\n"
      "    e.g.  sectorsmith-cli files game.bin\n"
      "\n"
      "  -q                 for any command: print nothing but errors (and what list,\n"
      "                     show and files are asked for); no \"File ... created!\", no\n"
      "                     answered questions, no progress\n"
      "  --                 ends the options: every word after it is a name\n"
      "  --help             this text\n"
      "  --version          the program's version\n"
      "\n"
      "Paths given on the command line (FILE, PROJECT, PATCH) are taken from the current\n"
      "directory. The relative paths stored in a project, and file_id.diz, are looked up in\n"
      "the folder of PATCH, as the dialog looks them up in the folder chosen for the patch.\n"
      "PATCH without any '.' gets \".ppf\". An existing PATCH is replaced only by a complete\n"
      "patch. Paths longer than 255 characters, made absolute, are refused.\n"
      "\n"
      "Patches made against an image (--image IMAGE): IMAGE is either 2048-byte sectors (an\n"
      "ISO image) or raw 2352-byte sectors (a BIN image), told by its content. The patch\n"
      "carries IMAGE's size and its 1024 bytes at 0x9320, which appliers check; every byte\n"
      "must land inside IMAGE; --bin needs a raw image and --iso a 2048-byte one. In a raw\n"
      "image every data sector the patch touches gets the EDC and ECC of its new content\n"
      "(mode 1 and mode 2 form 1); --bin puts the data where the sector's own mode has it\n"
      "(16 bytes in for mode 1, 24 for mode 2 form 1) and refuses sectors without 2048\n"
      "bytes of user data (audio, mode 2 form 2). Without --image, --bin puts the data 24\n"
      "bytes in, as the dialog does.\n"
      "\n"
      "PPF 2.0 or PPF 3.0: PPF 2.0, the default and the dialog's, is read by every applier\n"
      "but reaches only the first 2147483647 bytes of an image and images under 4 GiB.\n"
      "Choose --ppf3 for larger images (offsets up to 2^63-1, decimal or 0x-hexadecimal)\n"
      "or for undo data; some older appliers read only PPF 1.0 and 2.0. A position past\n"
      "what the patch can reach is refused, never moved.\n"
      "\n"
      "Recipes: a TOML file (UTF-8) of what a build needs; every key is optional:\n"
      "  description = \"Translation v1.2\"   at most 49 bytes, as the dialog's\n"
      "  image = \"game.bin\"                 the image the patch is made against\n"
      "  format = \"ppf3\"                    \"ppf2\" (the default) or \"ppf3\"\n"
      "  undo = true                        with format = \"ppf3\" and an image\n"
      "  diz = \"file_id.diz\"                this file's text as the trailer\n"
      "  output = \"release/trans.ppf\"       the patch; -o overrides it\n"
      "  [[insert]]                         one per file, placed in order, a later one\n"
      "  file = \"build/title.tim\"           winning where two overlap\n"
      "  as = \"/DATA/TITLE.TIM\"             by name, as --as (needs an image); or one of\n"
      "                                     iso = SECTOR, bin = SECTOR, offset = OFFSET\n"
      "Every path in a recipe is taken from the recipe's own folder, wherever the command\n"
      "runs. Numbers are TOML integers (decimal or 0x). An unknown key, a wrong type, a\n"
      "missing file, two positions in one entry, \"as\" without an image or \"undo\" without\n"
      "PPF 3.0 and an image is refused before anything is written, as RECIPE:LINE: TEXT.\n"
      "\n"
      "JSON (--json): one object on stdout, its fields named in sectorsmith-cli(1). Texts\n"
      "(descriptions, paths, lines, file_id.diz) are strings that keep every byte: valid\n"
      "UTF-8 as it is, control characters as \\u escapes, and each byte that is not part\n"
      "of valid UTF-8 as \\udcXX, XX its value (Python reads it back with\n"
      "encode(\"utf-8\", \"surrogateescape\")).\n"
      "\n"
      "A build that runs for more than about a second shows its progress on stderr when\n"
      "stderr is a terminal.\n"
      "\n"
      "Messages go to stderr as \"sectorsmith: TEXT\"; \"File PATCH created!\" goes to stdout.\n"
      "Exit status: 0 on success, 1 when an error was shown, the build stopped, show\n"
      "--image found that the image does not fit or --strict found entries left out, 2\n"
      "for a usage error.\n";

} // namespace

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

// Where the dialog's chooser would have left the current directory.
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

int usage_error(const std::string& text)
{
    std::fprintf(stderr, "sectorsmith: %s\n%sTry 'sectorsmith-cli --help'.\n", text.c_str(), USAGE);
    return EXIT_USAGE;
}

int failure(const std::string& text)
{
    std::fflush(stdout);
    std::fprintf(stderr, "sectorsmith: %s\n", text.c_str());
    return EXIT_FAILED;
}

namespace {

int show_help()
{
    std::fputs(USAGE, stdout);
    std::fputs("\n", stdout);
    std::fputs(HELP, stdout);
    return std::fflush(stdout) == 0 ? EXIT_OK : EXIT_FAILED;
}

// The command line after the command word.
struct arguments {
    std::vector<std::string> names; // FILE, PROJECT or PATCH
    insert_mode mode = INSERT_MODE_NONE;
    std::string position;
    bool has_description = false;
    std::string description;
    bool has_output = false;
    std::string output;
    bool skip_missing = false;
    bool add_diz = false;
    bool has_image = false;
    std::string image;
    bool has_as = false; // the position is that of as_path in the image's filesystem
    std::string as_path;
    bool ppf3 = false;
    bool undo = false;
    bool strict = false;
    bool json = false;
    bool quiet = false;
    bool help = false;
};

enum option_set : unsigned {
    OPTIONS_NONE = 0,
    OPTIONS_INSERT = 1,
    OPTIONS_BUILD = 2,
    OPTIONS_SHOW = 4,
    OPTIONS_LIST = 8,
    OPTIONS_FILES = 16,
    OPTIONS_RECIPE = 32,
    OPTIONS_ALL = 63,
};

struct option_rule {
    const char* name;
    unsigned commands; // which commands take it
    bool takes_value;
};

const option_rule OPTIONS[] = {
    { "--iso", OPTIONS_INSERT, true },
    { "--bin", OPTIONS_INSERT, true },
    { "--offset", OPTIONS_INSERT, true },
    { "--description", OPTIONS_INSERT, true },
    { "-o", OPTIONS_INSERT | OPTIONS_BUILD, true },
    { "--diz", OPTIONS_INSERT | OPTIONS_BUILD, false },
    { "--skip-missing", OPTIONS_BUILD, false },
    { "--image", OPTIONS_INSERT | OPTIONS_BUILD | OPTIONS_SHOW, true },
    { "--as", OPTIONS_INSERT, true },
    { "--ppf3", OPTIONS_INSERT | OPTIONS_BUILD, false },
    { "--undo", OPTIONS_INSERT | OPTIONS_BUILD, false },
    { "--strict", OPTIONS_BUILD, false },
    { "--json", OPTIONS_LIST | OPTIONS_SHOW | OPTIONS_FILES, false },
    { "-q", OPTIONS_ALL, false },
};

// Fills args from argv[first...]; on a usage error returns false with the reason.
bool parse_arguments(
    int argc, char** argv, int first, unsigned commands, arguments* args, std::string* reason)
{
    bool options_done = false;
    for (int i = first; i < argc; ++i) {
        std::string word = argv[i];
        if (options_done || word.size() < 2 || word[0] != '-') {
            args->names.push_back(word);
            continue;
        }
        if (word == "--") {
            options_done = true;
            continue;
        }
        if (word == "--help" || word == "-h") {
            args->help = true;
            continue;
        }
        std::string name = word;
        std::string value;
        bool value_attached = false;
        size_t equals = word.find('=');
        if (word.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            name = word.substr(0, equals);
            value = word.substr(equals + 1);
            value_attached = true;
        }
        const option_rule* rule = nullptr;
        for (const option_rule& option : OPTIONS)
            if (name == option.name)
                rule = &option;
        if (rule == nullptr || (rule->commands & commands) == 0)
            return *reason = "unknown option " + name + " for this command", false;
        if (!rule->takes_value && value_attached)
            return *reason = "option " + name + " takes no value", false;
        if (rule->takes_value && !value_attached) {
            if (i + 1 >= argc)
                return *reason = "option " + name + " needs a value", false;
            value = argv[++i];
        }

        if (name == "--iso" || name == "--bin" || name == "--offset" || name == "--as") {
            if (args->mode != INSERT_MODE_NONE || args->has_as)
                return *reason = "give only one of --iso, --bin, --offset and --as", false;
            if (name == "--as") {
                args->has_as = true;
                args->as_path = value;
                continue;
            }
            args->mode = name == "--iso" ? INSERT_ISO_SECTOR
                : name == "--bin"        ? INSERT_BIN_SECTOR
                                         : INSERT_ABSOLUTE_OFFSET;
            args->position = value;
        } else if (name == "--description") {
            if (args->has_description)
                return *reason = "give --description only once", false;
            args->has_description = true;
            args->description = value;
        } else if (name == "-o") {
            if (args->has_output)
                return *reason = "give -o only once", false;
            if (value.empty())
                return *reason = "-o needs a patch name", false;
            args->has_output = true;
            args->output = value;
        } else if (name == "--diz") {
            args->add_diz = true;
        } else if (name == "--skip-missing") {
            args->skip_missing = true;
        } else if (name == "--image") {
            if (args->has_image)
                return *reason = "give --image only once", false;
            if (value.empty())
                return *reason = "--image needs an image name", false;
            args->has_image = true;
            args->image = value;
        } else if (name == "--ppf3") {
            args->ppf3 = true;
        } else if (name == "--undo") {
            args->undo = true;
        } else if (name == "--strict") {
            args->strict = true;
        } else if (name == "--json") {
            args->json = true;
        } else if (name == "-q") {
            args->quiet = true;
        }
    }
    return true;
}

// --undo needs --image and --ppf3, unless a recipe gives them; false with the reason.
bool undo_usable(const arguments& args, std::string* reason)
{
    if (args.undo && !args.has_image)
        return *reason = "--undo needs --image: the undo bytes come from the image", false;
    if (args.undo && !args.ppf3)
        return *reason = "--undo needs --ppf3: PPF 2.0 has no undo data", false;
    return true;
}


// The build's options; the image is named absolutely, before the build moves to the
// patch's folder.
bool options_of(const arguments& args, build_options* options, std::string* image, int* status)
{
    options->format = args.ppf3 ? PATCH_PPF3 : PATCH_PPF2;
    options->undo = args.undo;
    if (!args.has_image)
        return true;
    if (!absolute_path_of(args.image, image)) {
        *status = failure("cannot make IMAGE " + args.image + " absolute: " + std::strerror(errno));
        return false;
    }
    options->image_path = image->c_str();
    return true;
}

// Decimal or 0x-hexadecimal digits and nothing else, read without clamping; false for
// other text, which the input check then refuses with its own message.
bool read_position(const std::string& text, uint64_t* value, bool* too_large)
{
    bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* digits = text.c_str() + (hex ? 2 : 0);
    if (*digits == '\0')
        return false;
    *value = 0;
    *too_large = false;
    for (const char* p = digits; *p != '\0'; ++p) {
        int digit = *p >= '0' && *p <= '9'  ? *p - '0'
            : hex && *p >= 'a' && *p <= 'f' ? *p - 'a' + 10
            : hex && *p >= 'A' && *p <= 'F' ? *p - 'A' + 10
                                            : -1;
        if (digit < 0)
            return false;
        if (*value > (UINT64_MAX - static_cast<unsigned>(digit)) / (hex ? 16 : 10))
            *too_large = true;
        else
            *value = *value * (hex ? 16 : 10) + static_cast<unsigned>(digit);
    }
    return true;
}

// The dialog reads a position past 2147483647 as 2147483647; a script gets a refusal
// instead. PPF 3.0 offsets reach 2^63 - 1. Gives the position the build takes.
bool check_position(const arguments& args, int64_t* position, int* status)
{
    uint64_t value = 0;
    bool too_large = false;
    *position = -1;
    if (!read_position(args.position, &value, &too_large))
        return true;
    bool offset = args.mode == INSERT_ABSOLUTE_OFFSET;
    uint64_t limit = offset && args.ppf3 ? INT64_MAX : INT32_MAX;
    if (too_large || value > limit) {
        *status = failure(offset ? "Invalid Offset!" : "Invalid Sector!");
        return false;
    }
    *position = static_cast<int64_t>(value);
    return true;
}

// Success is the engine's "File %s created!" with no error or warning before it.
int build_status()
{
    return console_information_shown() && !console_error_shown() ? EXIT_OK : EXIT_FAILED;
}

// insert --as: the position is the first sector of the file the image's filesystem names
// so, in the mode the image's sectors ask for, and the file's directory record is given
// FILE's size. False after telling why not.
bool place_by_name(const arguments& args, const std::string& file, const std::string& image,
    insert_mode* mode, std::string* position, build_options* options)
{
    std::vector<iso_lookup> found;
    if (!find_image_files(image, args.image, { args.as_path }, &found, mode))
        return false;
    sector_edit edit;
    if (!place_over_file(found[0], file, args.names[0], args.image, &edit))
        return false;
    *position = std::to_string(found[0].file.first_sector);
    if (edit.sector >= 0)
        options->edits.push_back(edit);
    return true;
}

int run_insert(const arguments& args)
{
    if (args.names.size() != 1)
        return usage_error("insert takes one FILE");
    if (!args.has_output)
        return usage_error("insert needs -o PATCH");
    if (args.description.size() > DESCRIPTION_TEXT_MAX)
        return failure("the description is " + std::to_string(args.description.size())
            + " characters long, more than the 49 a patch can hold");
    if (args.has_as && !args.has_image)
        return usage_error("--as needs --image: the file is looked up in the image");
    if (args.position.size() > POSITION_TEXT_MAX)
        return failure("the position is " + std::to_string(args.position.size())
            + " characters long, more than the 255 the position box holds");
    std::string reason;
    if (!undo_usable(args, &reason))
        return usage_error(reason);

    int status = EXIT_FAILED;
    // An empty FILE stays empty, so that the input check names what is missing.
    std::string file;
    if (!args.names[0].empty() && !absolute_path(args.names[0], "FILE", &file, &status))
        return status;
    std::string patch;
    if (!absolute_path(args.output, "PATCH", &patch, &status))
        return status;

    build_options options;
    std::string image;
    if (!options_of(args, &options, &image, &status))
        return status;
    int64_t position = -1;
    if (!check_position(args, &position, &status))
        return status;
    insert_mode mode = args.mode;
    std::string position_text = args.position;
    if (args.has_as && !place_by_name(args, file, image, &mode, &position_text, &options))
        return EXIT_FAILED;

    console_set_control_text(IDC_INSERT_FILE, file);
    console_set_control_text(IDC_DESCRIPTION, args.description);
    console_set_control_text(IDC_POSITION, position_text);
    current_insert.mode = mode;
    if (capture_inputs(console_window()) != 0)
        return EXIT_FAILED;
    if (position >= 0)
        current_insert.value = position;

    if (!enter_patch_folder(patch, &status))
        return status;
    return run_list_build(options, args.quiet, false);
}

// Loads PROJECT into the insert list; false when the load told of a fault, or the file
// is not a project at all.
bool load(const std::string& project)
{
    list_clear();
    SendDlgItemMessageA(console_window(), IDC_ENTRY_LIST, LB_RESETCONTENT, 0, 0);
    load_project(console_window(), project.c_str(), true);
    return !console_error_shown();
}

int run_build(const arguments& args)
{
    if (args.names.size() != 1)
        return usage_error("build takes one PROJECT or RECIPE");
    if (!is_project_file(args.names[0])) {
        recipe_build_args recipe;
        recipe.recipe = args.names[0];
        if (args.has_output)
            recipe.output = args.output;
        if (args.has_image)
            recipe.image = args.image;
        recipe.ppf3 = args.ppf3;
        recipe.undo = args.undo;
        recipe.add_diz = args.add_diz;
        recipe.strict = args.strict;
        recipe.quiet = args.quiet;
        return build_recipe(recipe);
    }
    if (!args.has_output)
        return usage_error("build needs -o PATCH");
    std::string reason;
    if (!undo_usable(args, &reason))
        return usage_error(reason);

    int status = EXIT_FAILED;
    std::string patch;
    if (!absolute_path(args.output, "PATCH", &patch, &status))
        return status;
    build_options options;
    std::string image;
    if (!options_of(args, &options, &image, &status))
        return status;
    // The project is read from the current directory, before moving to the patch's.
    if (!load(args.names[0]))
        return EXIT_FAILED;
    if (inserts.head == nullptr)
        return failure("project " + args.names[0] + " holds no entries: nothing to build");
    // Named absolutely, so the build can tell the project from the patch after moving.
    std::string project;
    if (!absolute_path(args.names[0], "PROJECT", &project, &status))
        return status;
    std::snprintf(project_path, sizeof project_path, "%s", project.c_str());

    if (!enter_patch_folder(patch, &status))
        return status;
    return run_list_build(options, args.quiet, args.strict);
}

int run_list(const arguments& args)
{
    if (args.names.size() != 1)
        return usage_error("list takes one PROJECT or RECIPE");
    if (!is_project_file(args.names[0]))
        return list_recipe(args.names[0], args.json);
    if (!load(args.names[0]))
        return EXIT_FAILED;
    if (args.json) {
        std::fputs(project_json().c_str(), stdout);
        return EXIT_OK;
    }
    std::printf("Description: %s\n", terminal_line(console_control_text(IDC_DESCRIPTION)).c_str());
    for (const std::string& line : console_list_lines())
        std::printf("%s\n", terminal_line(line).c_str());
    return EXIT_OK;
}

// A PPF 2.0 offset is shown as the signed number appliers read and its 32-bit pattern.
std::string offset_text(int64_t offset, patch_format format)
{
    char text[60];
    uint64_t pattern
        = format == PATCH_PPF2 ? static_cast<uint32_t>(offset) : static_cast<uint64_t>(offset);
    std::snprintf(text, sizeof text, "%lld (0x%llx)", static_cast<long long>(offset),
        static_cast<unsigned long long>(pattern));
    return text;
}

// The second half of show --image; the patch's own lines are printed already.
int show_image_fit(const std::string& path, const std::string& image_path)
{
    patch_summary summary;
    image_fit fit;
    std::string error;
    if (!compare_with_image(path, image_path, &summary, &fit, &error))
        return failure(error);

    std::printf("Image: %s\n", image_path.c_str());
    if (fit.compares_size)
        std::printf("Image size: %s (the patch names %lu bytes, the image has %lld)\n",
            fit.size_matches ? "matches" : "differs",
            static_cast<unsigned long>(summary.image_size), static_cast<long long>(fit.image_size));
    if (fit.compares_block)
        std::printf("Check block at 0x9320: %s\n", fit.block_matches ? "matches" : "differs");
    else
        std::printf("Check block at 0x9320: none in the patch, nothing to compare\n");
    if (fit.records_outside == 0)
        std::printf("Records inside the image: all\n");
    else
        std::printf("Records inside the image: %llu of %llu lie outside it\n",
            static_cast<unsigned long long>(fit.records_outside),
            static_cast<unsigned long long>(summary.record_count));
    if (fit.records_differing == 0)
        std::printf("Already applied: yes, the image holds every record's data\n");
    else
        std::printf("Already applied: no, %llu of %llu records differ from the image\n",
            static_cast<unsigned long long>(fit.records_differing),
            static_cast<unsigned long long>(summary.record_count));
    std::printf(
        "%s\n", fit.fits ? "The image fits the patch." : "The image does not fit the patch.");
    return fit.fits ? EXIT_OK : EXIT_FAILED;
}

// show --json: the patch, and with --image how the image fits it, in one document.
int show_json(const arguments& args, const patch_summary& summary)
{
    if (!args.has_image) {
        std::fputs(patch_json(summary).c_str(), stdout);
        return EXIT_OK;
    }
    patch_summary again;
    image_fit fit;
    std::string error;
    if (!compare_with_image(args.names[0], args.image, &again, &fit, &error))
        return failure(error);
    std::fputs(patch_json(again, &fit, args.image).c_str(), stdout);
    return fit.fits ? EXIT_OK : EXIT_FAILED;
}

int run_show(const arguments& args)
{
    if (args.names.size() != 1)
        return usage_error("show takes one PATCH");
    const std::string& path = args.names[0];
    patch_summary summary;
    std::string error;
    if (!read_patch(path.c_str(), &summary, &error))
        return failure(path + " " + error + ".");
    if (args.json)
        return show_json(args, summary);

    bool ppf2 = summary.format == PATCH_PPF2;
    std::printf("Description: %s\n", terminal_line(summary.description).c_str());
    std::printf("Format: %s\n", ppf2 ? "PPF 2.0" : "PPF 3.0");
    if (!summary.has_check_block)
        std::printf("Image check: none\n");
    else if (ppf2)
        std::printf("Image check: size %lu bytes and the check block\n",
            static_cast<unsigned long>(summary.image_size));
    else
        std::printf("Image check: the check block\n");
    if (!ppf2)
        std::printf("Undo data: %s\n", summary.has_undo ? "yes" : "no");
    std::printf("Records: %llu\n", static_cast<unsigned long long>(summary.record_count));
    std::printf("Data bytes: %llu\n", static_cast<unsigned long long>(summary.data_bytes));
    if (summary.record_count == 0) {
        std::printf("Lowest offset: none\nHighest offset: none\n");
    } else {
        std::printf(
            "Lowest offset: %s\n", offset_text(summary.lowest_offset, summary.format).c_str());
        std::printf(
            "Highest offset: %s\n", offset_text(summary.highest_offset, summary.format).c_str());
    }
    if (!summary.has_diz) {
        std::printf("file_id.diz: none\n");
    } else {
        std::printf("file_id.diz: %ld bytes\n", static_cast<long>(summary.diz_length));
        std::string text = terminal_block(summary.diz_text);
        std::fwrite(text.data(), 1, text.size(), stdout);
        if (!text.empty() && text.back() != '\n')
            std::printf("\n");
        if (summary.diz_text_cut)
            std::printf(
                "(the text goes on; only its first %zu bytes are shown)\n", PATCH_DIZ_TEXT_LIMIT);
    }
    if (args.has_image)
        return show_image_fit(path, args.image);
    return EXIT_OK;
}

int run_recipe(const arguments& args)
{
    if (args.names.size() != 1)
        return usage_error("recipe takes one PROJECT");
    if (!load(args.names[0]))
        return EXIT_FAILED;
    return print_recipe_of_project(args.names[0]);
}

int run_files(const arguments& args)
{
    if (args.names.size() != 1)
        return usage_error("files takes one IMAGE");
    return list_image_files(args.names[0], args.json);
}

} // namespace

int run_list_build(const build_options& options, bool quiet, bool strict)
{
    progress_start(quiet);
    build_patch(console_window(), options);
    progress_stop();
    int status = build_status();
    // Named after the patch's own message, so they are the last a script sees.
    if (strict && !console_skipped_entries().empty()) {
        std::fflush(stdout);
        for (const std::string& skipped : console_skipped_entries())
            std::fprintf(stderr, "sectorsmith: skipped, so --strict fails: %s\n",
                terminal_line(skipped).c_str());
        status = EXIT_FAILED;
    }
    return status;
}

int main(int argc, char** argv)
{
    prepare_console_process();
    if (argc < 2)
        return usage_error("name a command");
    std::string command = argv[1];
    if (command == "--help" || command == "-h")
        return show_help();
    if (command == "--version")
        return argc == 2 ? (std::puts("sectorsmith-cli " SECTORSMITH_VERSION_TEXT), EXIT_OK)
                         : usage_error("--version takes nothing more");

    unsigned commands = command == "insert" ? OPTIONS_INSERT
        : command == "build"                ? OPTIONS_BUILD
        : command == "show"                 ? OPTIONS_SHOW
        : command == "list"                 ? OPTIONS_LIST
        : command == "files"                ? OPTIONS_FILES
        : command == "recipe"               ? OPTIONS_RECIPE
                                            : OPTIONS_NONE;
    if (commands == OPTIONS_NONE)
        return usage_error("unknown command " + command);
    arguments args;
    std::string reason;
    if (!parse_arguments(argc, argv, 2, commands, &args, &reason))
        return usage_error(reason);
    if (args.help)
        return show_help();

    console_answer_questions(args.skip_missing, args.add_diz);
    console_set_quiet(args.quiet);
    int status = command == "insert" ? run_insert(args)
        : command == "build"         ? run_build(args)
        : command == "list"          ? run_list(args)
        : command == "files"         ? run_files(args)
        : command == "recipe"        ? run_recipe(args)
                                     : run_show(args);
    // Whatever was printed must have reached its reader for the status to stand.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "sectorsmith: cannot write to standard output\n");
        return EXIT_FAILED;
    }
    return status;
}
