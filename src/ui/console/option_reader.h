// The one option reader of sectorsmith-cli's commands, and the record each command is
// known by. A command lists its options with where each goes and what its help says;
// the reader fills them in, tells usage errors in one line, and prints the command's
// own help for --help and "help COMMAND".
#pragma once

#include <optional>
#include <string>
#include <vector>

struct command_call;

// A command: what the overview and its own help say of it, and its work. Each command
// defines one in a file of its own; cli_main.cpp lists them.
struct cli_command {
    const char* name;
    const char* usage; // after "sectorsmith-cli ", continued lines already indented
    const char* summary; // the overview's line on it
    const char* about; // its help's paragraph
    const char* examples; // its help's examples, one command a line
    int (*run)(command_call& call); // gives the exit status
};

// One run of a command: its words after the command word, and the options every
// command takes, also when given before the command.
struct command_call {
    const cli_command& command;
    std::vector<std::string> words;
    bool quiet = false;
};

// An option of a command. A flag sets *flag; one taking a value keeps it in *text,
// where a second one is refused. Options of one nonzero group exclude each other.
struct cli_option {
    const char* name; // the long form, "--output"
    char short_name = 0; // 'o' for -o, or none
    const char* value_name = nullptr; // "PATCH"; none for a flag
    const char* help = ""; // its lines in the command's help
    bool* flag = nullptr;
    std::optional<std::string>* text = nullptr;
    int group = 0;
    bool nonempty = false; // an empty value is refused
};

// Reads call.words: names (the words that are no options) into *names, options into
// their places; -q/--quiet into call.quiet. False when the command is not to run, with
// *status its exit status: 0 after printing the help for -h/--help, 2 after a usage error.
bool read_options(command_call& call, const std::vector<cli_option>& options,
    std::vector<std::string>* names, int* status);

// read_options for a command that takes one name, what its usage calls it ("PROJECT"):
// false as well, after a usage error, unless exactly one was given.
bool read_options_and_name(command_call& call, const std::vector<cli_option>& options,
    const char* what, std::string* name, int* status);

// --json, for the commands that print a document.
cli_option json_option(bool* json);

// Tells a usage error in one line, and where the help of command (none: the overview)
// is; gives 2.
int usage_error(const char* command, const std::string& text);
