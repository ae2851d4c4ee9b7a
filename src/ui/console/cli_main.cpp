// sectorsmith-cli: the dialog's patch and project work from a command line, for scripts
// and build servers. The inputs go through the same checks and build as the dialog's.
// Here the command word is found and its file's command run; each command reads its own
// options through option_reader.h.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sectorsmith_version.h"
#include "ui/console/cli_messages.h"
#include "ui/console/console_start.h"
#include "ui/console/message_detail.h"
#include "ui/console/option_reader.h"

// The commands, each defined in a file of its own, in the order the overview lists them.
extern const cli_command insert_command;
extern const cli_command build_command;
extern const cli_command list_command;
extern const cli_command show_command;
extern const cli_command files_command;
extern const cli_command apply_command;
extern const cli_command undo_command;
extern const cli_command recipe_command;

namespace {

// Both the overview and find_command walk this table, so a new command needs its extern
// declaration above and an entry here. Only addresses are stored, so it does not matter in which
// order the files' objects are initialised.
const cli_command* const COMMANDS[] = {
    &insert_command,
    &build_command,
    &list_command,
    &show_command,
    &files_command,
    &apply_command,
    &undo_command,
    &recipe_command,
};

// Printed after the usage lines and ends with the "Commands:" heading, because show_overview
// writes the list of commands straight after it.
const char OVERVIEW[]
    = "Makes PPF patches that insert whole files into CD images. Without --image and\n"
      "--ppf3 it makes the sectorsmith dialog's PPF 2.0 patches: the same checks, the same\n"
      "messages, the same bytes.\n"
      "\n"
      "Commands:\n";

// Starts with an empty line to stand apart from the list of commands. CLI_MESSAGE_PREFIX is joined
// in by the compiler, so it must remain a string literal. The backslashes of the JSON escapes are
// doubled, since a single one before u would begin a character escape in the source.
const char GENERAL_HELP[]
    = "\n"
      "'sectorsmith-cli COMMAND --help' or 'sectorsmith-cli help COMMAND' prints that\n"
      "command's usage, options and examples.\n"
      "\n"
      "Options of every command, also given before the command:\n"
      "  -q, --quiet        print nothing but errors (and what list, show and files are\n"
      "                     asked for); no \"File ... created!\", no progress\n"
      "  --                 ends the options: every word after it is a name\n"
      "  -h, --help         this text, or after a command that command's help\n"
      "  --version          the program's version\n"
      "\n"
      "Paths given on the command line (FILE, PROJECT, PATCH) are taken from the current\n"
      "directory. The relative paths stored in a project, and file_id.diz, are looked up in\n"
      "the folder of PATCH, as the dialog looks them up in the folder chosen for the patch.\n"
      "The paths a recipe writes are taken from the recipe's own folder instead.\n"
      "PATCH whose file name has no '.' gets \".ppf\"; a device keeps its name, a folder is\n"
      "refused, and \"-\" is standard output (show - reads standard input). An existing\n"
      "PATCH is replaced only by a complete patch, and only when it is empty or a PPF patch\n"
      "already: any other file (an image, say) needs --force. Paths longer than 255\n"
      "characters, made absolute, are refused.\n"
      "\n"
      "Patches made against an image (--image IMAGE): IMAGE is either 2048-byte sectors (an\n"
      "ISO image) or raw 2352-byte sectors (a BIN image), told by its content. The patch\n"
      "carries IMAGE's size and its 1024 bytes at 0x9320, which appliers check; every byte\n"
      "must land inside IMAGE; --bin needs a raw image and --iso a 2048-byte one. The\n"
      "records carry only the bytes the entries change in IMAGE. In a raw image every data\n"
      "sector the patch touches gets the check data of the kind its patched content has\n"
      "(EDC and ECC for mode 1 and mode 2 form 1, the EDC for form 2 where it has one);\n"
      "check data already right stands as given. --bin puts the data where the sector's\n"
      "own mode has it (16 bytes in for mode 1, 24 for mode 2 form 1) and refuses sectors\n"
      "without 2048 bytes of user data (audio, mode 2 form 2). Without --image, --bin puts\n"
      "the data 24 bytes in, as the dialog does. show --image compares the check block at\n"
      "0x9320, or at 0x80A0 for a PPF 3.0 patch of image type 1.\n"
      "\n"
      "PPF 2.0 or PPF 3.0: PPF 2.0, the default and the dialog's, is read by every applier\n"
      "but reaches only the first 2147483647 bytes of an image and images under 4 GiB.\n"
      "Choose --ppf3 for larger images (offsets up to 2^63-1, decimal or 0x-hexadecimal)\n"
      "or for undo data; some older appliers read only PPF 1.0 and 2.0. A position past\n"
      "what the patch can reach is refused, never moved.\n"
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
      "Messages go to stderr as \"" CLI_MESSAGE_PREFIX "TEXT\"; \"File PATCH created!\" goes to\n"
      "stdout.\n"
      "Exit status: 0 on success, 1 when an error was shown, the build stopped, apply or\n"
      "undo refused the image or failed, show --image found that the image does not fit\n"
      "or --strict found entries left out, 2 for a usage error.\n";

// Prints three parts in turn: a usage line for each command, the list with summaries, and the
// general help. The first two are made from the COMMANDS entries, so they follow the table without
// being edited.
int show_overview()
{
    bool first = true;
    for (const cli_command* command : COMMANDS) {
        // "usage:" and the six spaces have the same width, which lines up the program name on
        // every line.
        std::printf("%s sectorsmith-cli %s\n", first ? "usage:" : "      ", command->usage);
        first = false;
    }
    std::printf("       sectorsmith-cli --help | --version | help COMMAND\n\n%s", OVERVIEW);
    for (const cli_command* command : COMMANDS) {
        // The name and the word after it: "insert FILE".
        std::string named(command->usage, std::strcspn(command->usage, " "));
        // Cuts the second word out of the usage text. For "build PROJECT [--skip-missing ..." the
        // name is 5 characters long, the spaces after it are skipped, and the copy stops at the
        // next space, giving "build PROJECT". A newline ends the word too, since usage texts can
        // run over several lines.
        const char* after = command->usage + named.size();
        after += std::strspn(after, " ");
        named.push_back(' ');
        named.append(after, std::strcspn(after, " \n"));
        std::printf("  %-17s  %s\n", named.c_str(), command->summary);
    }
    // fputs and not printf, so a per cent sign in the help would be printed as it is.
    std::fputs(GENERAL_HELP, stdout);
    // Flushing here lets a failed write show in the status; without it the text could still be
    // waiting in the buffer when success is reported.
    return std::fflush(stdout) == 0 ? EXIT_OK : EXIT_FAILED;
}

// The name must match exactly, letter case included. Gives null for an unknown name, which callers
// have to test before using the result.
const cli_command* find_command(const std::string& name)
{
    for (const cli_command* command : COMMANDS)
        if (name == command->name)
            return command;
    return nullptr;
}

// What comes before the command word: the options every command takes, and those that
// stand for the whole program. Gives the index of the command word, or -1 with *status.
int read_global_options(int argc, char** argv, bool* quiet, int* status)
{
    // Starts at 1 to skip the program's own name. If the words run out without a command, the loop
    // ends and a usage error is given.
    int i = 1;
    for (; i < argc; ++i) {
        std::string word = argv[i];
        if (word == "-q" || word == "--quiet") {
            *quiet = true;
        } else if (word == "-h" || word == "--help") {
            *status = show_overview();
            // -1 means that the run is over, not that it failed: the status may well be EXIT_OK,
            // as after --help.
            return -1;
        } else if (word == "--version") {
            *status = i + 1 == argc
                ? (std::puts("sectorsmith-cli " SECTORSMITH_VERSION_TEXT), EXIT_OK)
                : usage_error(nullptr, "--version takes nothing more");
            // --version has to be the last word. "-q --version" prints the version, while
            // "--version -q" is a usage error.
            return -1;
        } else if (word.size() > 1 && word[0] == '-') {
            *status = usage_error(nullptr, "unknown option " + word + " before the command");
            return -1;
        } else {
            // The first word that is not an option. A lone "-" also lands here, because the option
            // test asks for more than one character. For "-q build x.ppj" the index is 2, and
            // quiet has been set on the way.
            return i;
        }
    }
    *status = usage_error(nullptr, "name a command");
    return -1;
}

// Splits the words into three: options before the command, the command's name, and what follows
// it. The last part is passed on unread, so a mistake in it is reported by the command itself.
int run_command(int argc, char** argv)
{
    bool quiet = false;
    int status = EXIT_USAGE;
    int at = read_global_options(argc, argv, &quiet, &status);
    if (at < 0)
        return status;
    std::string name = argv[at];
    // The range is valid even when the command is the last word: both ends are then argv + argc
    // and the vector is empty.
    std::vector<std::string> words(argv + at + 1, argv + argc);
    // "help COMMAND" is COMMAND --help.
    if (name == "help") {
        if (words.empty())
            return show_overview();
        if (words.size() > 1)
            return usage_error(nullptr, "help takes one COMMAND");
        // Copied out before words is replaced on the next line, which would destroy it. "help
        // build" thus becomes "build" with the single word "--help".
        name = words[0];
        words = { "--help" };
        // "help" is not in COMMANDS, so "help help" ends here as an unknown command.
        if (find_command(name) == nullptr)
            return usage_error(nullptr, "unknown command " + name);
    }
    const cli_command* command = find_command(name);
    if (command == nullptr)
        return usage_error(nullptr, "unknown command " + name);
    // A -q given before the command travels in the call, so the command sees it together with its
    // own words.
    command_call call { *command, words, quiet };
    return command->run(call);
}

} // namespace

// The console is prepared and the messages are set up before any command runs, since even a usage
// error has to be printed.
int main(int argc, char** argv)
{
    prepare_console_process();
    explain_messages(nullptr);
    int status = run_command(argc, argv);
    // Whatever was printed must have reached its reader for the status to stand.
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        return failure("cannot write to standard output");
    // Reached only when standard output took everything. A failed write replaces whatever status
    // the command gave, and ferror also catches one that happened before this last flush.
    return status;
}
