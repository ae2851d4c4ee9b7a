// Recipes read with toml++ and checked key by key, and written back as TOML text. The
// library is used without exceptions, header-only, in this file alone.
#include "inserts/recipe.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <iterator>

#include "common/parallel_jobs.h"

#define TOML_EXCEPTIONS 0
#define TOML_HEADER_ONLY 1
#define TOML_ENABLE_FORMATTERS 0
#include <toml++/toml.h>

namespace {

constexpr size_t DESCRIPTION_MAX = 49; // the description box's room, as in the dialog
constexpr int64_t SECTOR_MAX = INT32_MAX; // the last sector a patch can name
constexpr int64_t PPF2_OFFSET_MAX = INT32_MAX; // appliers read PPF 2.0 offsets as signed

// Keeps the fault that comes first in the text: toml++ hands keys over sorted by name.
// base is the line before the part of the text being read, when it is read in parts.
struct faults {
    recipe_error first;
    bool any = false;
    size_t count = 0;
    unsigned base = 0;

    unsigned line(const toml::node& node) const { return base + node.source().begin.line; }

    void add(unsigned line, std::string text)
    {
        ++count;
        if (any && first.line <= line)
            return;
        first = { line, std::move(text) };
        any = true;
    }
};

const char* type_name(const toml::node& node)
{
    switch (node.type()) {
    case toml::node_type::string:
        return "a string";
    case toml::node_type::integer:
        return "an integer";
    case toml::node_type::floating_point:
        return "a floating-point number";
    case toml::node_type::boolean:
        return "true or false";
    case toml::node_type::table:
        return "a table";
    case toml::node_type::array:
        return "an array";
    default:
        return "a date or time";
    }
}

void wrong_type(faults* found, std::string_view key, const toml::node& node, const char* wanted)
{
    found->add(found->line(node),
        "\"" + std::string(key) + "\" must be " + wanted + ", not " + type_name(node));
}

// A string key's text; false after noting the fault. Paths and names may hold no zero
// byte, which no file name can.
bool read_text(faults* found, std::string_view key, const toml::node& node, std::string* text,
    bool may_be_empty = false)
{
    const toml::value<std::string>* value = node.as_string();
    if (value == nullptr)
        return wrong_type(found, key, node, "a string"), false;
    *text = value->get();
    if (text->find('\0') != std::string::npos)
        return found->add(found->line(node), "\"" + std::string(key) + "\" holds a zero byte"),
               false;
    if (text->empty() && !may_be_empty)
        return found->add(found->line(node), "\"" + std::string(key) + "\" is empty"), false;
    return true;
}

template <typename T>
void read_text_key(faults* found, std::string_view key, const toml::node& node,
    recipe_key<std::string>* into, T extra_check)
{
    std::string text;
    if (!read_text(found, key, node, &text, key == "description"))
        return;
    if (!extra_check(text))
        return;
    *into = { true, text, found->line(node) };
}

void read_top_key(faults* found, std::string_view key, const toml::node& node, recipe* out)
{
    auto any_text = [](const std::string&) { return true; };
    if (key == "description") {
        read_text_key(found, key, node, &out->description, [&](const std::string& text) {
            if (text.size() <= DESCRIPTION_MAX)
                return true;
            found->add(found->line(node),
                "\"description\" is " + std::to_string(text.size())
                    + " bytes long, more than the 49 a patch can hold");
            return false;
        });
    } else if (key == "image") {
        read_text_key(found, key, node, &out->image, any_text);
    } else if (key == "diz") {
        read_text_key(found, key, node, &out->diz, any_text);
    } else if (key == "output") {
        read_text_key(found, key, node, &out->output, any_text);
    } else if (key == "format") {
        std::string text;
        if (!read_text(found, key, node, &text))
            return;
        if (text != "ppf2" && text != "ppf3")
            return found->add(found->line(node), "\"format\" must be \"ppf2\" or \"ppf3\"");
        out->format = { true, text == "ppf3" ? PATCH_PPF3 : PATCH_PPF2, found->line(node) };
    } else if (key == "undo") {
        const toml::value<bool>* value = node.as_boolean();
        if (value == nullptr)
            return wrong_type(found, key, node, "true or false");
        out->undo = { true, value->get(), found->line(node) };
    } else {
        found->add(found->line(node), "unknown key \"" + std::string(key) + "\"");
    }
}

// A sector or offset: a TOML integer from 0 on; sectors stop where a patch stops naming
// them, offsets are held to their format later.
bool read_position(faults* found, std::string_view key, const toml::node& node, int64_t* value)
{
    const toml::value<int64_t>* number = node.as_integer();
    if (number == nullptr)
        return wrong_type(found, key, node, "an integer"), false;
    *value = number->get();
    std::string shown = std::string(key) + " = " + std::to_string(*value);
    if (*value < 0)
        return found->add(found->line(node), "\"" + shown + "\" is below 0"), false;
    if (key != "offset" && *value > SECTOR_MAX)
        return found->add(found->line(node),
                   "\"" + shown + "\" is past the last sector a patch can name, 2147483647"),
               false;
    return true;
}

void read_entry(faults* found, const toml::table& table, recipe* out)
{
    recipe_entry entry { {}, RECIPE_OFFSET, 0, {}, found->line(table), 0 };
    bool has_file = false;
    std::string first_place; // the position key met first, for a second one's message
    size_t faults_before = found->count;
    for (auto&& [name, node] : table) {
        std::string_view key = name.str();
        if (key == "file") {
            has_file = read_text(found, key, node, &entry.file);
            continue;
        }
        recipe_place place;
        if (key == "as")
            place = RECIPE_BY_NAME;
        else if (key == "iso")
            place = RECIPE_ISO_SECTOR;
        else if (key == "bin")
            place = RECIPE_BIN_SECTOR;
        else if (key == "offset")
            place = RECIPE_OFFSET;
        else {
            found->add(found->line(node), "unknown key \"" + std::string(key) + "\" in [[insert]]");
            continue;
        }
        if (!first_place.empty()) {
            found->add(std::max(found->line(node), entry.place_line),
                "[[insert]] gives both \"" + first_place + "\" and \"" + std::string(key)
                    + "\": give one of \"as\", \"iso\", \"bin\" and \"offset\"");
            continue;
        }
        first_place = key;
        entry.place = place;
        entry.place_line = found->line(node);
        if (place == RECIPE_BY_NAME)
            read_text(found, key, node, &entry.name);
        else
            read_position(found, key, node, &entry.value);
    }
    // What is missing is told only when nothing given is wrong, which says more.
    if (found->count != faults_before) {
        out->entries.push_back(std::move(entry));
        return;
    }
    if (!has_file)
        found->add(entry.line, "[[insert]] has no \"file\"");
    if (first_place.empty())
        found->add(entry.line,
            "[[insert]] has no position: give one of \"as\", \"iso\", \"bin\" and \"offset\"");
    out->entries.push_back(std::move(entry));
}

void read_entries(faults* found, const toml::node& node, recipe* out)
{
    const toml::array* array = node.as_array();
    if (array == nullptr)
        return wrong_type(found, "insert", node, "an array of tables, [[insert]]");
    out->entries.reserve(array->size());
    for (const toml::node& item : *array) {
        if (const toml::table* table = item.as_table())
            read_entry(found, *table, out);
        else
            wrong_type(found, "insert", item, "an array of tables, [[insert]]");
    }
}

// A large recipe is parsed in parts on several cores. It is cut only before a line that
// is "[[insert]]" alone, which then starts a table of the array wherever it stands, so
// each part reads as it would within the whole: the text holds no multi-line string
// (where such a line could be text), and nothing before the first cut names "insert"
// (which could make the array one that no [[insert]] may add to). A part's keys other
// than that array can only be tables, which are no keys of a recipe and are refused as
// in the whole text. Smaller recipes, and any other, are parsed whole.
constexpr size_t PARTS_FROM = 1 << 20; // bytes
constexpr size_t PARTS_MAX = 32;

// A part is parsed, read into entries and let go of by the thread that takes it, so that
// the memory of its parse serves the thread's next part and a large recipe does not hold
// every part's nodes at once.
struct recipe_part {
    std::string_view text;
    unsigned base; // lines before the part
    bool parsed = false;
    recipe_error syntax {}; // where it did not parse
    faults found {};
    recipe read {};
};

std::vector<recipe_part> split_recipe(std::string_view text)
{
    std::vector<recipe_part> parts;
    parts.push_back({ text, 0 });
    if (text.size() < PARTS_FROM || text.find("\"\"\"") != std::string_view::npos
        || text.find("'''") != std::string_view::npos)
        return parts;
    // The first line that is "[[insert]]" alone at or after at; npos when none.
    auto header_line = [text](size_t at) {
        constexpr std::string_view HEADER = "\n[[insert]]";
        for (size_t found = text.find(HEADER, at); found != std::string_view::npos;
             found = text.find(HEADER, found + HEADER.size())) {
            size_t end = found + HEADER.size();
            if (end == text.size() || text[end] == '\n'
                || (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n'))
                return found + 1;
        }
        return std::string_view::npos;
    };
    size_t first = text.rfind("[[insert]]\n", 0) == 0 ? 0 : header_line(0);
    if (first == std::string_view::npos
        || text.substr(0, first).find("insert") != std::string_view::npos)
        return parts;
    size_t stride = text.size() / PARTS_MAX;
    size_t start = 0; // of the part being cut
    unsigned lines = 0; // before start
    size_t counted = 0; // where lines was counted up to
    for (size_t at = stride; at < text.size();) {
        size_t cut = header_line(at - 1);
        if (cut == std::string_view::npos)
            break;
        for (; counted < cut; ++counted)
            lines += text[counted] == '\n';
        parts.back().text = text.substr(start, cut - start);
        parts.push_back({ text.substr(cut), lines });
        start = cut;
        at = cut + stride;
    }
    return parts;
}

void add_string(std::string* out, const std::string& text)
{
    *out += '"';
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            *out += '\\';
            *out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04X", c);
            *out += escape;
        } else {
            *out += static_cast<char>(c);
        }
    }
    *out += '"';
}

void read_part(recipe_part* part)
{
    // No source path: the nodes then share no name they would count references to.
    toml::parse_result parsed = toml::parse(part->text);
    if (!parsed) {
        const toml::parse_error& fault = parsed.error();
        part->syntax
            = { part->base + fault.source().begin.line, std::string(fault.description()) };
        return;
    }
    part->parsed = true;
    part->found.base = part->base;
    for (auto&& [name, node] : parsed.table()) {
        if (name.str() == "insert")
            read_entries(&part->found, node, &part->read);
        else
            read_top_key(&part->found, name.str(), node, &part->read);
    }
}

} // namespace

bool read_recipe(std::string_view text, recipe* out, recipe_error* error)
{
    *out = recipe {};
    std::vector<recipe_part> parts = split_recipe(text);
    if (parts.size() == 1)
        read_part(&parts[0]);
    else
        run_in_parallel(
            parts.size(),
            [](void* context, size_t i) {
                read_part(&(*static_cast<std::vector<recipe_part>*>(context))[i]);
            },
            &parts);

    // A syntax fault ends a whole parse, so the first one in the text is the one told;
    // otherwise the first fault of any other kind. Parts follow the text, so each is the
    // one of the first part that has one.
    for (const recipe_part& part : parts)
        if (!part.parsed) {
            *error = part.syntax;
            return false;
        }
    for (const recipe_part& part : parts)
        if (part.found.any) {
            *error = part.found.first;
            return false;
        }
    // Only the first part can set a key other than the entries: the others begin with
    // [[insert]], after which a key is the entry's, and their own keys are tables.
    size_t entries = 0;
    for (const recipe_part& part : parts)
        entries += part.read.entries.size();
    *out = std::move(parts[0].read);
    out->entries.reserve(entries);
    for (size_t i = 1; i < parts.size(); ++i)
        std::move(parts[i].read.entries.begin(), parts[i].read.entries.end(),
            std::back_inserter(out->entries));
    return true;
}

bool check_recipe_settings(
    const recipe& r, bool has_image, patch_format format, bool undo, recipe_error* error)
{
    if (undo && (format != PATCH_PPF3 || !has_image)) {
        if (r.undo.given && r.undo.value)
            *error = { r.undo.line,
                "\"undo\" needs format = \"ppf3\" and an image: the undo bytes come from the "
                "image" };
        else
            *error = { 0, "--undo needs PPF 3.0 and an image: the undo bytes come from the image" };
        return false;
    }
    for (const recipe_entry& entry : r.entries) {
        if (entry.place == RECIPE_BY_NAME && !has_image) {
            *error = { entry.place_line,
                "\"as\" needs an image (the key \"image\" or --image): the file is looked up "
                "in the image" };
            return false;
        }
        if (entry.place == RECIPE_OFFSET && format == PATCH_PPF2 && entry.value > PPF2_OFFSET_MAX) {
            *error = { entry.place_line,
                "\"offset = " + std::to_string(entry.value)
                    + "\" is past what a PPF 2.0 patch can reach, 2147483647: use format = "
                      "\"ppf3\"" };
            return false;
        }
    }
    return true;
}

std::string recipe_text(const std::string& comment, const std::string& description,
    const std::vector<recipe_entry>& entries)
{
    std::string out = "# " + comment + "\ndescription = ";
    add_string(&out, description);
    out += '\n';
    for (const recipe_entry& entry : entries) {
        out += "\n[[insert]]\nfile = ";
        add_string(&out, entry.file);
        out += '\n';
        char number[40];
        std::snprintf(number, sizeof number, "0x%" PRIx64, static_cast<uint64_t>(entry.value));
        switch (entry.place) {
        case RECIPE_BY_NAME:
            out += "as = ";
            add_string(&out, entry.name);
            out += '\n';
            break;
        case RECIPE_ISO_SECTOR:
            out += std::string("iso = ") + number + '\n';
            break;
        case RECIPE_BIN_SECTOR:
            out += std::string("bin = ") + number + '\n';
            break;
        case RECIPE_OFFSET:
            out += std::string("offset = ") + number + '\n';
            break;
        }
    }
    return out;
}
