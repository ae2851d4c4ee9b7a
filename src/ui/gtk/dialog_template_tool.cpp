// Build step: turns the dialog templates of the resource script into a table compiled
// into the GTK program, and fails the build on anything the window could not build.
//   dialog_template_tool SCRIPT.rc IDS.h OUTPUT.cpp
#include <cstdio>
#include <fstream>
#include <sstream>

#include "ui/gtk/dialog_template.h"

namespace {

// Two texts, the script and the header with the ids, are read in full and handed to
// read_dialog_templates; what comes back is written out as C++ source. That source holds a
// constant vector of templates and the function find_dialog_template, which returns a pointer into
// the vector, or null for an unknown id. The output is put together in memory and its file is
// opened only after both inputs have parsed, so a bad script leaves an earlier output as it was.
bool read_whole(const char* path, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream buffer;
    // An empty file sets the fail state on buffer, not on in, so it still counts as read and gives
    // an empty text.
    buffer << in.rdbuf();
    text = buffer.str();
    return !in.bad();
}

// Makes a C++ string literal. Octal escapes have exactly three digits, so a digit that follows
// cannot join them: a newline and then "1" becomes \0121. The question mark is escaped so that two
// in a row cannot start a trigraph.
std::string quoted(const std::string& text)
{
    std::string out = "\"";
    // Unsigned, so that bytes from 0x80 up take the octal branch as positive numbers: 0xe9 gives
    // \351.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f || c == '?') {
            char octal[8];
            std::snprintf(octal, sizeof octal, "\\%03o", c);
            out += octal;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// A new control_kind needs its case here, or its controls come out as push buttons.
const char* kind_name(control_kind kind)
{
    switch (kind) {
    case CONTROL_PUSH_BUTTON:
        return "CONTROL_PUSH_BUTTON";
    case CONTROL_DEFAULT_BUTTON:
        return "CONTROL_DEFAULT_BUTTON";
    case CONTROL_GROUP_BOX:
        return "CONTROL_GROUP_BOX";
    case CONTROL_AUTO_RADIO:
        return "CONTROL_AUTO_RADIO";
    case CONTROL_STATIC_TEXT:
        return "CONTROL_STATIC_TEXT";
    case CONTROL_EDIT:
        return "CONTROL_EDIT";
    case CONTROL_LIST_BOX:
        return "CONTROL_LIST_BOX";
    }
    return "CONTROL_PUSH_BUTTON";
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s SCRIPT.rc IDS.h OUTPUT.cpp\n", argv[0]);
        return 2;
    }
    std::string script, defines;
    if (!read_whole(argv[1], script) || !read_whole(argv[2], defines)) {
        std::fprintf(stderr, "%s: cannot read %s or %s\n", argv[0], argv[1], argv[2]);
        return 1;
    }
    std::vector<dialog_template> templates;
    std::string error;
    if (!read_dialog_templates(script, defines, templates, error)) {
        std::fprintf(stderr, "%s:%s\n", argv[1], error.c_str());
        return 1;
    }

    std::ostringstream out;
    out << "// Made at build time from " << argv[1] << " by dialog_template_tool; not edited.\n"
        << "#include \"ui/gtk/dialog_template.h\"\n\nnamespace {\n\n"
        << "const std::vector<dialog_template> templates = {\n";
    // The rows are positional initialisers: their order must stay that of the members of
    // dialog_template and dialog_control.
    for (const dialog_template& d : templates) {
        out << "    { " << d.id << ", " << quoted(d.caption) << ", " << quoted(d.font_name) << ", "
            << d.font_points << ", " << d.x << ", " << d.y << ", " << d.width << ", " << d.height
            << ",\n        {\n";
        for (const dialog_control& c : d.controls)
            out << "            { " << quoted(c.text) << ", " << c.id << ", " << kind_name(c.kind)
                << ", " << (c.tab_stop ? "true" : "false") << ", " << (c.group ? "true" : "false")
                << ", " << (c.vertical_scroll ? "true" : "false") << ", " << c.x << ", " << c.y
                << ", " << c.width << ", " << c.height << " },\n";
        out << "        } },\n";
    }
    out << "};\n\n}  // namespace\n\n"
        << "const dialog_template* find_dialog_template(int id)\n{\n"
        << "    for (const dialog_template& d : templates)\n"
        << "        if (d.id == id)\n"
        << "            return &d;\n"
        << "    return nullptr;\n}\n";

    std::ofstream file(argv[3], std::ios::binary | std::ios::trunc);
    file << out.str();
    // Closing flushes the last bytes, so a full disk may show only now; the test has to come after
    // it.
    file.close();
    if (!file) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[3]);
        // A partial file left behind could pass for a finished one in the next build.
        std::remove(argv[3]);
        return 1;
    }
    return 0;
}
