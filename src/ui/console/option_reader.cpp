// The option reader shared by every command (option_reader.h): long and short forms,
// values attached or in the next word, "--" ending the options, and each command's help
// laid out from its own table.
#include "ui/console/option_reader.h"

#include <cstdio>
#include <cstring>

#include "ui/console/cli_messages.h"

namespace {

// Every command takes these after its own.
const cli_option COMMON_OPTIONS[] = {
    { .name = "--quiet",
        .short_name = 'q',
        .help = "print nothing but errors and what the command is asked for: no "
                "\"File ... created!\", no progress" },
    { .name = "--help", .short_name = 'h', .help = "this command's help" },
};

// How an option is written in help and messages: "-o, --output PATCH".
std::string spelling(const cli_option& option)
{
    std::string text;
    if (option.short_name != 0)
        text = std::string("-") + option.short_name + ", ";
    text += option.name;
    if (option.value_name != nullptr)
        text += std::string(" ") + option.value_name;
    return text;
}

// The option's spelling, then its help filled into the lines right of it.
void print_option(const cli_option& option)
{
    constexpr size_t HELP_COLUMN = 24;
    constexpr size_t LINE_WIDTH = 80;
    std::string line = "  " + spelling(option);
    // A spelling of up to 22 characters shares its line with the help, which leaves at least two
    // blanks between them: "  -o, --output PATCH" is 20 long and stays. From 23 on it is printed
    // alone and the help starts on the next line.
    if (line.size() + 1 >= HELP_COLUMN) {
        std::printf("%s\n", line.c_str());
        line.clear();
    }
    // Pads the spelling to the help column, or makes a whole blank margin when it was printed
    // already. Nothing is cut, as the text is at most 22 characters long here.
    line.resize(HELP_COLUMN, ' ');
    bool line_empty = true;
    for (const char* word = option.help; *word != '\0';) {
        size_t length = std::strcspn(word, " ");
        // A word goes on the line while the line, one blank and the word come to 80 characters or
        // less. The first word of a line is taken whatever its length, so one longer than the 56
        // columns right of the margin runs over instead of leaving an empty line before it.
        if (!line_empty && line.size() + 1 + length > LINE_WIDTH) {
            std::printf("%s\n", line.c_str());
            line.assign(HELP_COLUMN, ' ');
            line_empty = true;
        }
        if (!line_empty)
            line += ' ';
        line.append(word, length);
        line_empty = false;
        word += length;
        word += std::strspn(word, " ");
    }
    std::printf("%s\n", line.c_str());
}

int print_help(const cli_command& command, const std::vector<cli_option>& options)
{
    std::printf("usage: sectorsmith-cli %s\n\n%s\n\nOptions:\n", command.usage, command.about);
    for (const cli_option& option : options)
        print_option(option);
    for (const cli_option& option : COMMON_OPTIONS)
        print_option(option);
    std::printf("\nExamples:\n");
    for (const char* line = command.examples; *line != '\0';) {
        const char* end = std::strchr(line, '\n');
        // The last example may come without a newline. Its length then runs to the terminator, and
        // the step below adds nothing for a newline, so the loop stops at the terminator rather
        // than past it.
        size_t length = end ? static_cast<size_t>(end - line) : std::strlen(line);
        std::printf("  sectorsmith-cli %.*s\n", static_cast<int>(length), line);
        line += length + (end ? 1 : 0);
    }
    // The text may still sit in the buffer, so the flush is what shows a failed write, and the
    // exit status depends on it.
    return std::fflush(stdout) == 0 ? EXIT_OK : EXIT_FAILED;
}

// The option that word names ("--output", "-o"), or none.
const cli_option* find_option(const std::vector<cli_option>& options, const std::string& name)
{
    // Names match whole: "--out" does not stand for "--output", and a short form is exactly a dash
    // and one letter.
    auto named = [&name](const cli_option& option) {
        return name == option.name
            || (option.short_name != 0 && name.size() == 2 && name[0] == '-'
                && name[1] == option.short_name);
    };
    // The command's own options come first, so one of them would win over a common option of the
    // same name. The pointer given back may lead into this vector, which must stay unchanged while
    // it is used.
    for (const cli_option& option : options)
        if (named(option))
            return &option;
    for (const cli_option& option : COMMON_OPTIONS)
        if (named(option))
            return &option;
    return nullptr;
}

// A word that names an option of the command, as a value given by mistake would: the
// value then is missing. "-" alone (standard input or output) and "-5" are values.
bool is_option_word(const std::vector<cli_option>& options, const std::string& word)
{
    if (word == "--")
        return true;
    if (word.size() < 2 || word[0] != '-')
        return false;
    // Cuts the word to the name as read_options does: "--output=x" to "--output", "-ofix" to "-o".
    // So after an option that wants a value, "-old.ppf" counts as -o where the command has one;
    // such a value has to be attached, as in "--output=-old.ppf".
    std::string name = word.substr(0, word.compare(0, 2, "--") == 0 ? word.find('=') : 2);
    return find_option(options, name) != nullptr;
}

// "a SECTOR", "an IMAGE".
std::string with_article(const char* value_name)
{
    return (std::strchr("AEIOU", value_name[0]) ? "an " : "a ") + std::string(value_name);
}

// "--iso, --bin, --offset and --as": the options of group, as the table lists them.
std::string group_names(const std::vector<cli_option>& options, int group)
{
    std::vector<const char*> names;
    for (const cli_option& option : options)
        if (option.group == group)
            names.push_back(option.name);
    std::string text;
    for (size_t i = 0; i < names.size(); ++i)
        text += std::string(i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return text;
}

} // namespace

int usage_error(const char* command, const std::string& text)
{
    // Sends out what was printed so far, so that it stands before the error when both streams go
    // to one place.
    std::fflush(stdout);
    std::fprintf(stderr, CLI_MESSAGE_PREFIX "%s\nTry 'sectorsmith-cli %s%s--help'.\n", text.c_str(),
        command ? command : "", command ? " " : "");
    return EXIT_USAGE;
}

// One pass from left to right that ends at the first error or --help. Names and values read up to
// there stay filled in, so the caller must not use them after false.
bool read_options(command_call& call, const std::vector<cli_option>& options,
    std::vector<std::string>* names, int* status)
{
    const char* command = call.command.name;
    std::vector<const cli_option*> grouped; // the option given of each group
    bool options_done = false;
    const std::vector<std::string>& words = call.words;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (options_done || word.size() < 2 || word[0] != '-') {
            names->push_back(word);
            continue;
        }
        if (word == "--") {
            options_done = true;
            continue;
        }
        // "--name=value", "-oVALUE", or the name alone.
        bool long_form = word.compare(0, 2, "--") == 0;
        // "--output=fix.ppf" gives 8, "-ofix.ppf" gives 2, and a long name without '=' gives npos.
        // "--output=" counts as having a value attached, an empty one, while "-o" alone ends at 2
        // and has none.
        size_t name_end = long_form ? word.find('=') : 2;
        std::string name = word.substr(0, name_end);
        bool value_attached = name_end != std::string::npos && name_end < word.size();
        const cli_option* option = find_option(options, name);
        // Short flags cannot be joined: "-qh" finds -q, which takes no value, and the whole word
        // is told as unknown. The "takes no value" error below is thus left to long forms such as
        // "--quiet=x".
        if (option == nullptr || (!long_form && option->value_name == nullptr && value_attached))
            return *status = usage_error(command,
                       "unknown option " + (long_form ? name : word) + " for this command"),
                   false;
        if (option->value_name == nullptr) {
            if (value_attached)
                return *status = usage_error(command, "option " + name + " takes no value"), false;
            // The two common options are known by name because their table entries have no flag to
            // set; they must be caught before the write through option->flag.
            if (option->name == std::string("--help"))
                return *status = print_help(call.command, options), false;
            if (option->name == std::string("--quiet"))
                call.quiet = true;
            else
                *option->flag = true;
            continue;
        }
        std::string value;
        if (value_attached) {
            value = word.substr(long_form ? name_end + 1 : 2);
        } else {
            if (i + 1 >= words.size() || is_option_word(options, words[i + 1]))
                return *status = usage_error(command,
                           "option " + name + " needs " + with_article(option->value_name)),
                       false;
            // Moving i on keeps the value from being read again as a name or an option.
            value = words[++i];
        }
        if (option->nonempty && value.empty())
            return *status = usage_error(command,
                       "option " + name + " needs " + with_article(option->value_name)
                           + ", not an empty name"),
                   false;
        if (option->group != 0) {
            // The same option given twice is let through here, so that it gets the "only once"
            // error below, which fits it better than the one about the group.
            for (const cli_option* given : grouped)
                if (given != option && given->group == option->group)
                    return *status = usage_error(
                               command, "give only one of " + group_names(options, option->group)),
                           false;
            grouped.push_back(option);
        }
        // A value already present means a second use, so the caller must pass its optionals empty.
        if (option->text->has_value())
            return *status = usage_error(command, "give " + name + " only once"), false;
        *option->text = value;
    }
    return true;
}

bool read_options_and_name(command_call& call, const std::vector<cli_option>& options,
    const char* what, std::string* name, int* status)
{
    std::vector<std::string> names;
    if (!read_options(call, options, &names, status))
        return false;
    // None and several get the same message, and *name is left as it was.
    if (names.size() != 1) {
        *status
            = usage_error(call.command.name, std::string(call.command.name) + " takes one " + what);
        return false;
    }
    *name = names[0];
    return true;
}

// The option keeps the pointer, so *json must outlive the reading. It is only ever set to true;
// the caller gives it its false.
cli_option json_option(bool* json)
{
    return { .name = "--json",
        .help = "one JSON document instead, its fields named in sectorsmith-cli(1)",
        .flag = json };
}
