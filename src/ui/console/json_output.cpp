// The --json documents of list, show and files, built from the loaded insert list, a
// patch summary and an image's file list, with texts kept byte for byte (json_text.h).
#include "ui/console/json_output.h"

#include <cstdio>
#include <cstring>

#include "common/control_ids.h"
#include "inserts/insert_list.h"
#include "ui/console/console_platform.h"
#include "ui/console/files_command.h"
#include "ui/console/json_text.h"

namespace {

// Turns the loaded project, a patch summary, an image's files and a recipe's entries into JSON
// text. One small builder gathers an object's fields in memory with their commas and indentation;
// another prints an object left open, then a list's items one by one, then the closing brackets.
// Project and recipe documents are written to a FILE as they are made, while the patch and files
// documents are returned as strings. Nested objects are finished first and handed to the parent's
// field as ready text.
std::string number(int64_t value)
{
    return std::to_string(value);
}

// With overloads for the two 64-bit types only, passing an int would be ambiguous, which is why
// callers cast narrower values and enums to int64_t.
std::string number(uint64_t value)
{
    return std::to_string(value);
}

std::string boolean(bool value)
{
    return value ? "true" : "false";
}

// One field per line, two spaces in for each level.
struct json_object {
    std::string indent;
    // Holds the object without its closing brace, so that more fields, or a list, can still
    // follow; done() adds the brace to a copy.
    std::string text = "{";
    bool first = true;

    // Level 2 gives an indent of four spaces: the fields stand six in and the closing brace four.
    // The opening brace gets no indent, since it follows a key or a list's separator.
    explicit json_object(int level)
        : indent(2 * static_cast<size_t>(level), ' ')
    {
    }
    // The value goes in as it is, so it must already be JSON: texts pass through json_string
    // first, and "null" is given bare. The comma is written before a field rather than after it,
    // so the last one never leaves a stray comma.
    void field(const char* name, const std::string& value)
    {
        text += first ? "\n" : ",\n";
        text += indent + "  " + json_string(name) + ": " + value;
        first = false;
    }
    std::string done() const { return text + (first ? "}" : "\n" + indent + "}"); }
};

// A document whose last field is a list of objects, written to out as it goes: the
// fields before the list, then each item, then the closing brackets.
struct json_list_writer {
    FILE* out;
    bool first = true;

    // Takes the head's text still open, without done(), and adds the list as its last field. The
    // fixed two-space indent fits only a head of level 0.
    json_list_writer(FILE* to, const json_object& head, const char* name)
        : out(to)
    {
        std::fputs(
            (head.text + (head.first ? "\n" : ",\n") + "  " + json_string(name) + ": [").c_str(),
            out);
    }
    // The separator indents by four spaces, so an item has to be built at level 2 for its closing
    // brace to line up with its opening one.
    void item(const json_object& item)
    {
        std::fputs(((first ? "\n    " : ",\n    ") + item.done()).c_str(), out);
        first = false;
    }
    // Closes both the list and the document, so it is called once, after the last item; without
    // items the list is closed on the same line as "[]".
    void end() const { std::fputs(first ? "]\n}\n" : "\n  ]\n}\n", out); }
};

} // namespace

void write_project_json(FILE* out)
{
    json_object project(0);
    project.field("description", json_string(console_control_text(IDC_DESCRIPTION)));
    json_list_writer list(out, project, "entries");
    for (const insert_entry* entry = inserts.head; entry; entry = entry->next) {
        json_object item(2);
        // strnlen keeps the read inside the array when a path fills all PATH_SIZE bytes and has no
        // terminating null.
        item.field("path", json_string(std::string(entry->path, strnlen(entry->path, PATH_SIZE))));
        item.field("mode", number(static_cast<int64_t>(entry->mode)));
        item.field("value", number(static_cast<int64_t>(entry->value)));
        item.field("line", json_string(format_entry_line(entry->path, entry->mode, entry->value)));
        list.item(item);
    }
    list.end();
}

std::string patch_json(
    const patch_summary& summary, const image_fit* fit, const std::string& image_path)
{
    // The ending matches what done() would add at level 0: a line break, the unindented brace and
    // the final newline.
    return open_patch_json(summary, fit, image_path) + "\n}\n";
}

std::string open_patch_json(
    const patch_summary& summary, const image_fit* fit, const std::string& image_path)
{
    bool ppf2 = summary.format == PATCH_PPF2;
    bool ppf3 = summary.format == PATCH_PPF3;
    // Without records there is no lowest or highest offset, and both become null, as 0 would read
    // as a real offset.
    bool any = summary.record_count > 0;
    json_object patch(0);
    patch.field("description", json_string(summary.description));
    patch.field("format", json_string(patch_format_name(summary.format)));
    patch.field("check_block", boolean(summary.has_check_block));
    // PPF 2.0 always has the field, 0 in a patch made without an image; PPF 1.0 and 3.0
    // none.
    patch.field("image_size", ppf2 ? number(static_cast<uint64_t>(summary.image_size)) : "null");
    // Null means that the format has no undo data to speak of, while false means a PPF 3.0 patch
    // without it.
    patch.field("undo", ppf3 ? boolean(summary.has_undo) : "null");
    patch.field("records", number(summary.record_count));
    patch.field("data_bytes", number(summary.data_bytes));
    patch.field("lowest_offset", any ? number(summary.lowest_offset) : "null");
    patch.field("highest_offset", any ? number(summary.highest_offset) : "null");
    patch.field("file_size", number(summary.file_size));
    if (!summary.has_diz) {
        patch.field("file_id_diz", "null");
    } else {
        json_object diz(1);
        diz.field("length", number(static_cast<int64_t>(summary.diz_length)));
        diz.field("text", json_string(summary.diz_text));
        // False tells a reader that the text above is only part of the file_id.diz.
        diz.field("complete", boolean(!summary.diz_text_cut));
        patch.field("file_id_diz", diz.done());
    }
    if (fit != nullptr) {
        json_object image(1);
        image.field("path", json_string(image_path));
        image.field("size", number(fit->image_size));
        // Null stands for a comparison that was not made, so that it is not taken for a mismatch,
        // which is false. The check block below follows the same rule.
        image.field("size_matches", fit->compares_size ? boolean(fit->size_matches) : "null");
        image.field(
            "check_block_matches", fit->compares_block ? boolean(fit->block_matches) : "null");
        image.field("records_outside", number(fit->records_outside));
        image.field("records_differing", number(fit->records_differing));
        image.field("already_applied", boolean(fit->records_differing == 0));
        image.field("fits", boolean(fit->fits));
        patch.field("image", image.done());
    }
    return patch.text;
}

std::string files_json(const std::string& image_path, const std::vector<iso_file>& files)
{
    json_object document(0);
    document.field("image", json_string(image_path));
    std::string list = "[";
    for (size_t i = 0; i < files.size(); ++i) {
        json_object file(2);
        file.field("path", json_string(files[i].path));
        file.field("first_sector", number(files[i].first_sector));
        file.field("size", number(files[i].size));
        file.field("sectors", number(files[i].sectors));
        // Each record's extent, in order: one, or several for a file of several extents.
        std::string extents = "[";
        // The text is one character long only while it holds just the bracket, which marks the
        // first extent. Extents of 4096 bytes at sector 100 and 10 bytes at sector 300 give
        // [{"sector": 100, "size": 4096}, {"sector": 300, "size": 10}].
        for (const iso_extent& extent : files[i].extents)
            extents += std::string(extents.size() == 1 ? "" : ", ") + "{\"sector\": "
                + number(extent.sector) + ", \"size\": " + number(extent.size) + "}";
        file.field("extents", extents + "]");
        file.field("unit_sectors", number(static_cast<int64_t>(files[i].unit_sectors)));
        file.field("gap_sectors", number(static_cast<int64_t>(files[i].gap_sectors)));
        file.field("kind", json_string(file_kind_text(files[i].kind)));
        list += (i == 0 ? "\n    " : ",\n    ") + file.done();
    }
    list += files.empty() ? "]" : "\n  ]";
    document.field("files", list);
    return document.done() + "\n";
}

void write_recipe_json(FILE* out, const recipe& keys, const std::vector<listed_entry>& entries)
{
    // A key left out becomes null, which keeps it apart from a key given as an empty string.
    auto text = [](const recipe_key<std::string>& key) {
        return key.given ? json_string(key.value) : std::string("null");
    };
    json_object document(0);
    // Written without the test for a given key, so this field is a string even when the recipe has
    // no description.
    document.field("description", json_string(keys.description.value));
    document.field("image", text(keys.image));
    // A recipe that names no format is listed as PPF 2.0.
    bool ppf3 = keys.format.given && keys.format.value == PATCH_PPF3;
    document.field("format", json_string(ppf3 ? "PPF 3.0" : "PPF 2.0"));
    document.field("undo", boolean(keys.undo.given && keys.undo.value));
    document.field("diz", text(keys.diz));
    document.field("output", text(keys.output));
    json_list_writer list(out, document, "entries");
    for (const listed_entry& entry : entries) {
        // The path and sector count are shown only for an entry placed by name. An "as" entry not
        // yet placed keeps its "as" text with null for mode, value, path and sectors; one placed
        // by number has a mode and value, but null for the other three.
        bool found = entry.placed && !entry.as.empty();
        json_object item(2);
        item.field("file", json_string(entry.file));
        item.field("line", number(static_cast<int64_t>(entry.line)));
        item.field("mode", entry.placed ? number(static_cast<int64_t>(entry.mode)) : "null");
        item.field("value", entry.placed ? number(entry.value) : "null");
        item.field("as", entry.as.empty() ? "null" : json_string(entry.as));
        item.field("image_path", found ? json_string(entry.image_path) : "null");
        item.field("sectors", found ? number(entry.sectors) : "null");
        list.item(item);
    }
    list.end();
}
