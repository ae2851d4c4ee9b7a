// sectorsmith-cli: the dialog's patch and project work from a command line, for scripts
// and build servers. The inputs go through the same checks and build as the dialog's.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "common/control_ids.h"
#include "common/state.h"
#include "inserts/insert_list.h"
#include "inserts/project_file.h"
#include "patch/build.h"
#include "patch/patch_reader.h"
#include "ui/console/console_platform.h"
#include "ui/input_capture.h"

namespace fs = std::filesystem;

namespace {

constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

// A typed path, the insert box's text, holds this much; longer ones are refused, not cut.
constexpr size_t PATH_TEXT_MAX = PATH_SIZE - 1;
constexpr size_t DESCRIPTION_TEXT_MAX = DESCRIPTION_SIZE - 1;
constexpr size_t POSITION_TEXT_MAX = 255;

const char USAGE[]
    = "usage: sectorsmith-cli insert FILE (--iso SECTOR | --bin SECTOR | --offset OFFSET)\n"
      "                              [--description TEXT] [--diz] -o PATCH\n"
      "       sectorsmith-cli build PROJECT [--skip-missing] [--diz] -o PATCH\n"
      "       sectorsmith-cli list PROJECT\n"
      "       sectorsmith-cli show PATCH\n"
      "       sectorsmith-cli --help | --version\n";

const char HELP[]
    = "Makes PPF 2.0 patches that insert whole files into CD images, as the sectorsmith\n"
      "dialog does: the same checks, the same messages, the same bytes.\n"
      "\n"
      "Commands:\n"
      "  insert FILE        make a patch that places FILE at one position\n"
      "    --iso SECTOR       a sector of an image of 2048-byte sectors\n"
      "    --bin SECTOR       a sector of a raw image of 2352-byte sectors (the data goes\n"
      "                       to the sector's user-data area, 24 bytes in)\n"
      "    --offset OFFSET    an absolute byte offset in the image\n"
      "                       SECTOR and OFFSET are decimal or 0x-hexadecimal\n"
      "    --description TEXT the patch description, at most 49 characters\n"
      "    --diz              add file_id.diz to the patch when one lies beside it\n"
      "    -o PATCH           the patch to write\n"
      "    e.g.  sectorsmith-cli insert title.tim --bin 0x10 --description \"Title fix\" -o fix\n"
      "\n"
      "  build PROJECT      make a patch from every entry of a project (*.ppj), in order\n"
      "    --skip-missing     leave out an entry whose file is missing and go on; without\n"
      "                       it the build stops at that entry and writes nothing\n"
      "    --diz              add file_id.diz to the patch when one lies beside it\n"
      "    -o PATCH           the patch to write\n"
      "                       a project without entries is refused: nothing to build\n"
      "    e.g.  sectorsmith-cli build translation.ppj --skip-missing -o release/trans.ppf\n"
      "\n"
      "  list PROJECT       print a project's description and one line per entry\n"
      "    e.g.  sectorsmith-cli list translation.ppj\n"
      "\n"
      "  show PATCH         print a patch's description, its records (count, bytes carried,\n"
      "                     lowest and highest offset) and its file_id.diz text; fails on\n"
      "                     a file that is not a well-formed PPF 2.0 patch\n"
      "    e.g.  sectorsmith-cli show fix.ppf\n"
      "\n"
      "  --help             this text\n"
      "  --version          the program's version\n"
      "\n"
      "Paths given on the command line (FILE, PROJECT, PATCH) are taken from the current\n"
      "directory. The relative paths stored in a project, and file_id.diz, are looked up in\n"
      "the folder of PATCH, as the dialog looks them up in the folder chosen for the patch.\n"
      "PATCH without any '.' gets \".ppf\". An existing PATCH is replaced only by a complete\n"
      "patch. Paths longer than 255 characters, made absolute, are refused.\n"
      "\n"
      "Messages go to stderr as \"sectorsmith: TEXT\"; \"File PATCH created!\" goes to stdout.\n"
      "Exit status: 0 on success, 1 when an error was shown or the build stopped, 2 for a\n"
      "usage error.\n";

int usage_error(const std::string& text)
{
    std::fprintf(stderr, "sectorsmith: %s\n%sTry 'sectorsmith-cli --help'.\n", text.c_str(), USAGE);
    return EXIT_USAGE;
}

int show_help()
{
    std::fputs(USAGE, stdout);
    std::fputs("\n", stdout);
    std::fputs(HELP, stdout);
    return std::fflush(stdout) == 0 ? EXIT_OK : EXIT_FAILED;
}

int failure(const std::string& text)
{
    std::fflush(stdout);
    std::fprintf(stderr, "sectorsmith: %s\n", text.c_str());
    return EXIT_FAILED;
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
    bool help = false;
};

enum option_set : unsigned {
    OPTIONS_NONE = 0,
    OPTIONS_INSERT = 1,
    OPTIONS_BUILD = 2,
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

        if (name == "--iso" || name == "--bin" || name == "--offset") {
            if (args->mode != INSERT_MODE_NONE)
                return *reason = "give only one of --iso, --bin and --offset", false;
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
        }
    }
    return true;
}

// The absolute form of a path named on the command line, refused when it does not fit
// the 256-byte path buffers.
bool absolute_path(const std::string& path, const char* what, std::string* absolute, int* status)
{
    std::error_code error;
    fs::path made = fs::absolute(fs::path(path), error);
    if (error) {
        *status = failure(
            "cannot make " + std::string(what) + " " + path + " absolute: " + error.message());
        return false;
    }
    *absolute = made.string();
    if (absolute->size() > PATH_TEXT_MAX) {
        *status = failure("the path of " + std::string(what) + " is "
            + std::to_string(absolute->size()) + " characters long once made absolute, "
            + "more than the 255 a path can hold: " + *absolute);
        return false;
    }
    return true;
}

// Moves into the folder of the patch, where the dialog's chooser would have left the
// current directory, and names the patch for build_patch.
bool enter_patch_folder(const std::string& patch, int* status)
{
    fs::path folder = fs::path(patch).parent_path();
    std::error_code error;
    fs::current_path(folder, error);
    if (error) {
        *status = failure(
            "cannot enter the folder of the patch, " + folder.string() + ": " + error.message());
        return false;
    }
    std::memset(patch_path, 0, sizeof patch_path);
    std::memcpy(patch_path, patch.c_str(), patch.size());
    return true;
}

// Success is the engine's "File %s created!" with no error or warning before it.
int build_status()
{
    return console_information_shown() && !console_error_shown() ? EXIT_OK : EXIT_FAILED;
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
    if (args.position.size() > POSITION_TEXT_MAX)
        return failure("the position is " + std::to_string(args.position.size())
            + " characters long, more than the 255 the position box holds");

    int status = EXIT_FAILED;
    // An empty FILE stays empty, so that the input check names what is missing.
    std::string file;
    if (!args.names[0].empty() && !absolute_path(args.names[0], "FILE", &file, &status))
        return status;
    std::string patch;
    if (!absolute_path(args.output, "PATCH", &patch, &status))
        return status;

    console_set_control_text(IDC_INSERT_FILE, file);
    console_set_control_text(IDC_DESCRIPTION, args.description);
    console_set_control_text(IDC_POSITION, args.position);
    current_insert.mode = args.mode;
    if (capture_inputs(console_window()) != 0)
        return EXIT_FAILED;

    if (!enter_patch_folder(patch, &status))
        return status;
    build_patch(console_window());
    return build_status();
}

// Loads PROJECT into the insert list; false when the load told of a fault.
bool load(const std::string& project)
{
    list_clear();
    SendDlgItemMessageA(console_window(), IDC_ENTRY_LIST, LB_RESETCONTENT, 0, 0);
    load_project(console_window(), project.c_str());
    return !console_error_shown();
}

int run_build(const arguments& args)
{
    if (args.names.size() != 1)
        return usage_error("build takes one PROJECT");
    if (!args.has_output)
        return usage_error("build needs -o PATCH");

    int status = EXIT_FAILED;
    std::string patch;
    if (!absolute_path(args.output, "PATCH", &patch, &status))
        return status;
    // The project is read from the current directory, before moving to the patch's.
    if (!load(args.names[0]))
        return EXIT_FAILED;
    if (inserts.head == nullptr)
        return failure("project " + args.names[0] + " holds no entries: nothing to build");

    if (!enter_patch_folder(patch, &status))
        return status;
    build_patch(console_window());
    return build_status();
}

int run_list(const arguments& args)
{
    if (args.names.size() != 1)
        return usage_error("list takes one PROJECT");
    if (!load(args.names[0]))
        return EXIT_FAILED;
    std::printf("Description: %s\n", console_control_text(IDC_DESCRIPTION).c_str());
    for (const std::string& line : console_list_lines())
        std::printf("%s\n", line.c_str());
    return EXIT_OK;
}

std::string offset_text(int32_t offset)
{
    char text[40];
    std::snprintf(text, sizeof text, "%ld (0x%lx)", static_cast<long>(offset),
        static_cast<unsigned long>(static_cast<uint32_t>(offset)));
    return text;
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

    std::printf("Description: %s\n", summary.description.c_str());
    std::printf("Records: %llu\n", static_cast<unsigned long long>(summary.record_count));
    std::printf("Data bytes: %llu\n", static_cast<unsigned long long>(summary.data_bytes));
    if (summary.record_count == 0) {
        std::printf("Lowest offset: none\nHighest offset: none\n");
    } else {
        std::printf("Lowest offset: %s\n", offset_text(summary.lowest_offset).c_str());
        std::printf("Highest offset: %s\n", offset_text(summary.highest_offset).c_str());
    }
    if (!summary.has_diz) {
        std::printf("file_id.diz: none\n");
    } else {
        std::printf("file_id.diz: %ld bytes\n", static_cast<long>(summary.diz_length));
        std::fwrite(summary.diz_text.data(), 1, summary.diz_text.size(), stdout);
        if (!summary.diz_text.empty() && summary.diz_text.back() != '\n')
            std::printf("\n");
        if (summary.diz_text_cut)
            std::printf(
                "(the text goes on; only its first %zu bytes are shown)\n", PATCH_DIZ_TEXT_LIMIT);
    }
    return EXIT_OK;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage_error("name a command");
    std::string command = argv[1];
    if (command == "--help" || command == "-h")
        return show_help();
    if (command == "--version")
        return argc == 2 ? (std::puts("sectorsmith-cli 1.0"), EXIT_OK)
                         : usage_error("--version takes nothing more");

    unsigned commands = command == "insert" ? OPTIONS_INSERT
        : command == "build"                ? OPTIONS_BUILD
                                            : OPTIONS_NONE;
    if (commands == OPTIONS_NONE && command != "list" && command != "show")
        return usage_error("unknown command " + command);
    arguments args;
    std::string reason;
    if (!parse_arguments(argc, argv, 2, commands, &args, &reason))
        return usage_error(reason);
    if (args.help)
        return show_help();

    console_answer_questions(args.skip_missing, args.add_diz);
    int status = command == "insert" ? run_insert(args)
        : command == "build"         ? run_build(args)
        : command == "list"          ? run_list(args)
                                     : run_show(args);
    // Whatever was printed must have reached its reader for the status to stand.
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        return EXIT_FAILED;
    return status;
}
