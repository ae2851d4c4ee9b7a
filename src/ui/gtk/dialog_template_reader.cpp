// Reads DIALOG templates from resource script text: the statements the window builds
// (DIALOG, STYLE, CAPTION, FONT, CONTROL), with ids and numbers named in a header.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>

#include "ui/gtk/dialog_template.h"

namespace {

enum token_type { TOKEN_WORD, TOKEN_NUMBER, TOKEN_STRING, TOKEN_PUNCT };

// The text of a string is its content, without quotes and with escapes resolved. A quoted "," thus
// has the same text as the punctuation, and only the type tells them apart. The number counts for
// TOKEN_NUMBER alone.
struct token {
    token_type type;
    std::string text;
    long number;
};

// Splits one statement into words, numbers, strings and the punctuation ',' and '|'.
// Strings follow the script's rules: "" stands for a quote, \\ \" \n \t as usual.
bool split_tokens(const std::string& line, std::vector<token>& tokens, std::string& why)
{
    // Tokens are added to those already there: read_dialog_templates calls this again for a
    // continued line, to build one statement from several lines.
    size_t at = 0;
    while (at < line.size()) {
        unsigned char c = static_cast<unsigned char>(line[at]);
        if (std::isspace(c)) {
            ++at;
        } else if (c == '/' && at + 1 < line.size() && line[at + 1] == '/') {
            // Strings are taken whole in the next branch, so a "//" inside quotes does not end the
            // line here.
            break;
        } else if (c == '"') {
            std::string text;
            ++at;
            for (;;) {
                // A string must close on the line it began on; only whole tokens are carried over
                // to a continued line.
                if (at >= line.size()) {
                    why = "unterminated string";
                    return false;
                }
                char d = line[at++];
                if (d == '"') {
                    // A quote directly followed by another is one quote in the text: "say ""hi"""
                    // reads as say "hi". A single one ends the string.
                    if (at < line.size() && line[at] == '"') {
                        text += '"';
                        ++at;
                        continue;
                    }
                    break;
                }
                if (d == '\\' && at < line.size()) {
                    char e = line[at++];
                    text += e == 'n' ? '\n' : e == 't' ? '\t' : e;
                    continue;
                }
                text += d;
            }
            tokens.push_back({ TOKEN_STRING, text, 0 });
        } else if (c == ',' || c == '|' || c == '{' || c == '}') {
            // Braces count as punctuation too, as they may stand for BEGIN and END.
            tokens.push_back({ TOKEN_PUNCT, std::string(1, static_cast<char>(c)), 0 });
            ++at;
        } else if (std::isdigit(c)
            || (c == '-' && at + 1 < line.size()
                && std::isdigit(static_cast<unsigned char>(line[at + 1])))) {
            size_t start = at;
            ++at;
            // Letters are taken along so that hexadecimal digits and a closing L stay in the
            // token, and so that "12px" is refused as one bad number instead of being split in
            // two.
            while (at < line.size() && std::isalnum(static_cast<unsigned char>(line[at])))
                ++at;
            std::string text = line.substr(start, at - start);
            char* end = nullptr;
            // Base 0 follows the C prefixes: 0x10 is 16 and 010 is 8.
            long number = std::strtol(text.c_str(), &end, 0);
            if (*end == 'L' || *end == 'l')
                ++end;
            if (*end != '\0') {
                why = "bad number " + text;
                return false;
            }
            tokens.push_back({ TOKEN_NUMBER, text, number });
        } else if (std::isalpha(c) || c == '_') {
            size_t start = at;
            while (at < line.size()
                && (std::isalnum(static_cast<unsigned char>(line[at])) || line[at] == '_'))
                ++at;
            tokens.push_back({ TOKEN_WORD, line.substr(start, at - start), 0 });
        } else {
            why = std::string("unexpected character '") + static_cast<char>(c) + "'";
            return false;
        }
    }
    return true;
}

// "#define NAME 12" and "#define NAME (-1)"; other lines are not ours to read.
std::map<std::string, long> read_defines(const std::string& text)
{
    // A line that does not fit is skipped without an error. If the script uses such a name,
    // reader::number reports it as not defined. A name defined twice keeps its last numeric value.
    std::map<std::string, long> defines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        // Set before the checks below, as each continue relies on it to move on to the next line.
        start = end + 1;
        size_t hash = line.find_first_not_of(" \t");
        if (hash == std::string::npos || line.compare(hash, 7, "#define") != 0)
            continue;
        std::string rest = line.substr(hash + 7);
        size_t name_start = rest.find_first_not_of(" \t");
        if (name_start == std::string::npos)
            continue;
        // A '(' directly after the name means a macro with arguments. In "NAME (-1)" the blank
        // comes first, so the name ends there and the parenthesis belongs to the value.
        size_t name_end = rest.find_first_of(" \t(", name_start);
        if (name_end == std::string::npos || rest[name_end] == '(')
            continue; // a name alone, or a macro with arguments
        std::string name = rest.substr(name_start, name_end - name_start);
        // Without blanks and parentheses "(-1)" becomes "-1", and "12 // note" becomes "12//note",
        // which the cut at "//" below turns into "12".
        std::string value;
        for (char c : rest.substr(name_end))
            if (c != ' ' && c != '\t' && c != '(' && c != ')')
                value += c;
        size_t comment = value.find("//");
        if (comment != std::string::npos)
            value.erase(comment);
        char* after = nullptr;
        long number = std::strtol(value.c_str(), &after, 0);
        // The number must use up the whole value, so an expression or a quoted text defines
        // nothing here.
        if (!value.empty() && *after == '\0')
            defines[name] = number;
    }
    return defines;
}

// What a style name means to the window: the kind it makes, or a flag, or nothing the
// window draws differently (borders come with the kind).
enum style_effect {
    STYLE_KIND,
    STYLE_TAB_STOP,
    STYLE_GROUP,
    STYLE_VERTICAL_SCROLL,
    STYLE_NO_EFFECT
};

// The kind is read only where the effect is STYLE_KIND; in the other rows it merely fills the
// field.
struct style_name {
    const char* name;
    const char* window_class; // the control class it belongs to; nullptr for any
    style_effect effect;
    control_kind kind;
};

// A style missing from this table fails the build, which is why names without effect are listed
// too. Add one only when the window really shows it or can do without it.
const style_name control_styles[] = {
    { "BS_PUSHBUTTON", "Button", STYLE_KIND, CONTROL_PUSH_BUTTON },
    { "BS_DEFPUSHBUTTON", "Button", STYLE_KIND, CONTROL_DEFAULT_BUTTON },
    { "BS_GROUPBOX", "Button", STYLE_KIND, CONTROL_GROUP_BOX },
    { "BS_AUTORADIOBUTTON", "Button", STYLE_KIND, CONTROL_AUTO_RADIO },
    { "SS_LEFT", "Static", STYLE_NO_EFFECT, CONTROL_STATIC_TEXT },
    { "ES_LEFT", "Edit", STYLE_NO_EFFECT, CONTROL_EDIT },
    { "ES_AUTOHSCROLL", "Edit", STYLE_NO_EFFECT, CONTROL_EDIT },
    { "LBS_NOTIFY", "ListBox", STYLE_NO_EFFECT, CONTROL_LIST_BOX },
    { "LBS_NOINTEGRALHEIGHT", "ListBox", STYLE_NO_EFFECT, CONTROL_LIST_BOX },
    { "WS_TABSTOP", nullptr, STYLE_TAB_STOP, CONTROL_PUSH_BUTTON },
    { "WS_GROUP", nullptr, STYLE_GROUP, CONTROL_PUSH_BUTTON },
    { "WS_CHILD", nullptr, STYLE_NO_EFFECT, CONTROL_PUSH_BUTTON },
    { "WS_VISIBLE", nullptr, STYLE_NO_EFFECT, CONTROL_PUSH_BUTTON },
    { "WS_BORDER", nullptr, STYLE_NO_EFFECT, CONTROL_PUSH_BUTTON },
    // Only a list box's scroll bar is built; elsewhere it would be silently missing.
    { "WS_VSCROLL", "ListBox", STYLE_VERTICAL_SCROLL, CONTROL_LIST_BOX },
};

// The window is always a modal frame with a caption, close box and the template's font.
const char* const dialog_styles[]
    = { "DS_SETFONT", "DS_MODALFRAME", "WS_CAPTION", "WS_SYSMENU", "WS_POPUP", "WS_VISIBLE" };

// A cursor over the tokens of one statement. The reading methods return false on failure and step
// past what they accept, so they can be chained with || in the order of the grammar. The defines
// stay for the whole script; tokens and why are renewed for each statement.
struct reader {
    std::map<std::string, long> defines;
    std::vector<token> tokens;
    // The next token to read. It is not reset with the tokens: whoever starts on a statement sets
    // it first.
    size_t at = 0;
    std::string why;

    // Keeps the first reason, which is the closest to the cause, and returns false so that a
    // caller can fail and return in one line.
    bool fail(const std::string& reason)
    {
        if (why.empty())
            why = reason;
        return false;
    }
    bool at_end() const { return at >= tokens.size(); }
    bool punct(const char* text)
    {
        if (at_end() || tokens[at].type != TOKEN_PUNCT || tokens[at].text != text)
            return fail(std::string("expected '") + text + "'");
        ++at;
        return true;
    }
    bool string(std::string& text)
    {
        if (at_end() || tokens[at].type != TOKEN_STRING)
            return fail("expected a quoted text");
        text = tokens[at++].text;
        return true;
    }
    // A number, or a name the header #defines.
    bool number(int& value)
    {
        if (at_end())
            return fail("expected a number");
        const token& t = tokens[at];
        if (t.type == TOKEN_NUMBER) {
            value = static_cast<int>(t.number);
        } else if (t.type == TOKEN_WORD) {
            auto found = defines.find(t.text);
            if (found == defines.end())
                return fail(t.text + " is not defined in the ids header");
            value = static_cast<int>(found->second);
        } else {
            return fail("expected a number");
        }
        ++at;
        return true;
    }
    // Commas are expected between the numbers, not before the first. On failure the remaining
    // values are left unset.
    bool numbers(int* values, int count)
    {
        for (int i = 0; i < count; ++i)
            if ((i > 0 && !punct(",")) || !number(values[i]))
                return false;
        return true;
    }
    // style names joined by '|', up to the next ',' or the end.
    bool style_names(std::vector<std::string>& names)
    {
        // The ',' that ends the names is not consumed; the caller asks for it with punct.
        for (;;) {
            if (at_end() || tokens[at].type != TOKEN_WORD)
                return fail("expected a style name");
            names.push_back(tokens[at++].text);
            if (at_end() || tokens[at].text != "|")
                return true;
            ++at;
        }
    }
    // Called last for a statement, so that surplus tokens are an error instead of being ignored.
    bool done()
    {
        if (!at_end())
            return fail("unexpected '" + tokens[at].text + "'");
        return true;
    }
};

// Expects at to be past the word CONTROL. For CONTROL "OK", 1, "Button", BS_DEFPUSHBUTTON |
// WS_TABSTOP, 10, 20, 50, 14 the result is a default button with id 1 and a tab stop, at 10,20 and
// 50 by 14 units.
bool read_control(reader& r, dialog_control& control)
{
    std::string window_class;
    std::vector<std::string> styles;
    int rect[4];
    // The chain runs from left to right and stops at the first failure, so its order is the order
    // of the statement's parts.
    if (!r.string(control.text) || !r.punct(",") || !r.number(control.id) || !r.punct(",")
        || !r.string(window_class) || !r.punct(",") || !r.style_names(styles) || !r.punct(",")
        || !r.numbers(rect, 4) || !r.done())
        return false;
    control.x = rect[0];
    control.y = rect[1];
    control.width = rect[2];
    control.height = rect[3];
    // The styles below only ever switch these on, so they need a value first.
    control.tab_stop = false;
    control.group = false;
    control.vertical_scroll = false;
    if (window_class == "Button")
        control.kind = CONTROL_PUSH_BUTTON; // BS_PUSHBUTTON is 0: the kind when none is named
    else if (window_class == "Static")
        control.kind = CONTROL_STATIC_TEXT;
    else if (window_class == "Edit")
        control.kind = CONTROL_EDIT;
    else if (window_class == "ListBox")
        control.kind = CONTROL_LIST_BOX;
    else
        return r.fail("control class \"" + window_class + "\" is not built by the window");
    // The class has already given a kind; a style with STYLE_KIND replaces it, and the last one
    // named wins.
    for (const std::string& name : styles) {
        const style_name* known = nullptr;
        for (const style_name& s : control_styles)
            if (name == s.name)
                known = &s;
        if (known == nullptr)
            return r.fail("style " + name + " is not built by the window");
        // Catches a style on the wrong class, such as BS_GROUPBOX on a "Static", which would
        // otherwise change the control's kind.
        if (known->window_class != nullptr && window_class != known->window_class)
            return r.fail("style " + name + " does not belong to a " + window_class);
        if (known->effect == STYLE_KIND)
            control.kind = known->kind;
        else if (known->effect == STYLE_TAB_STOP)
            control.tab_stop = true;
        else if (known->effect == STYLE_GROUP)
            control.group = true;
        else if (known->effect == STYLE_VERTICAL_SCROLL)
            control.vertical_scroll = true;
    }
    return true;
}

// Handles one statement between the DIALOG line and its end. The caller keeps in_body from
// statement to statement and stores the template when finished is set. There must be at least one
// token; the caller skips empty statements.
bool read_dialog_line(reader& r, dialog_template& dialog, bool& in_body, bool& finished)
{
    // A reference into r.tokens, so the tokens must not be changed while this function runs.
    const token& first = r.tokens[0];
    r.at = 1;
    if (first.type == TOKEN_PUNCT && first.text == "{") {
        in_body = true;
        return r.done();
    }
    if (first.type == TOKEN_PUNCT && first.text == "}") {
        finished = true;
        return r.done();
    }
    if (first.type != TOKEN_WORD)
        return r.fail("expected a statement");
    const std::string& word = first.text;
    if (word == "BEGIN") {
        in_body = true;
        return r.done();
    }
    if (word == "END") {
        finished = true;
        return r.done();
    }
    // END was dealt with above, so what remains in the body has to be a CONTROL; STYLE, CAPTION
    // and FONT are accepted only before it.
    if (in_body) {
        if (word != "CONTROL")
            return r.fail("statement " + word + " is not built by the window; use CONTROL");
        dialog_control control;
        if (!read_control(r, control))
            return false;
        // Added only once it has been read completely, in script order, which becomes the tab
        // order.
        dialog.controls.push_back(control);
        return true;
    }
    if (word == "STYLE") {
        std::vector<std::string> styles;
        if (!r.style_names(styles) || !r.done())
            return false;
        // The names are checked but not stored, as the window's frame is the same for every
        // dialog.
        for (const std::string& name : styles) {
            bool known = false;
            for (const char* s : dialog_styles)
                known = known || name == s;
            if (!known)
                return r.fail("dialog style " + name + " is not built by the window");
        }
        return true;
    }
    if (word == "CAPTION")
        return r.string(dialog.caption) && r.done();
    if (word == "FONT") {
        if (!r.number(dialog.font_points) || !r.punct(",") || !r.string(dialog.font_name))
            return false;
        // Moving to the end takes the place of done(): in FONT 8, "Tahoma", 400, 0 the two last
        // numbers are passed over.
        r.at = r.tokens.size(); // weight, italic and character set: the desktop's own
        return true;
    }
    return r.fail("statement " + word + " is not built by the window");
}

} // namespace

// Works in two states: outside a dialog only a DIALOG statement is accepted, inside one the
// statements go to read_dialog_line until it reports the end. Templates are appended, so after a
// failure those completed earlier are still in the list.
bool read_dialog_templates(const std::string& script_text, const std::string& defines_text,
    std::vector<dialog_template>& templates, std::string& error)
{
    reader r;
    r.defines = read_defines(defines_text);
    dialog_template dialog;
    bool in_dialog = false;
    bool in_body = false;
    int line_number = 0;
    size_t start = 0;
    std::string statement;
    while (start < script_text.size()) {
        size_t end = script_text.find('\n', start);
        if (end == std::string::npos)
            end = script_text.size();
        std::string line = script_text.substr(start, end - start);
        // After a last line without a newline this lies beyond the text, which ends the loop.
        start = end + 1;
        ++line_number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Blank lines and preprocessor lines such as #include are passed over; names come from
        // defines_text alone.
        size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#')
            continue;
        r.tokens.clear();
        r.why.clear();
        bool ok = split_tokens(line, r.tokens, r.why);
        // A statement goes on past a line that ends in ',' or '|'.
        while (ok && !r.tokens.empty()
            && (r.tokens.back().text == "," || r.tokens.back().text == "|")
            && r.tokens.back().type == TOKEN_PUNCT && start < script_text.size()) {
            // A blank or comment line adds no token, so the loop goes on to the line after it. A
            // '\r' need not be removed here, as split_tokens skips it like a blank.
            end = script_text.find('\n', start);
            if (end == std::string::npos)
                end = script_text.size();
            ok = split_tokens(script_text.substr(start, end - start), r.tokens, r.why);
            start = end + 1;
            ++line_number;
        }
        if (ok && r.tokens.empty())
            continue;
        if (ok && !in_dialog) {
            r.at = 0;
            int rect[4];
            // The id comes first, as a number or a defined name, so the statement is recognised by
            // its second token.
            if (r.tokens.size() >= 2 && r.tokens[1].type == TOKEN_WORD
                && (r.tokens[1].text == "DIALOG" || r.tokens[1].text == "DIALOGEX")) {
                // Starts from an empty template, or the controls, caption and font of the dialog
                // before would carry over.
                dialog = dialog_template {};
                dialog.font_points = 0;
                ok = r.number(dialog.id);
                // Steps over the DIALOG keyword: 101 DIALOG 0, 0, 200, 100 gives id 101 and a size
                // of 200 by 100 units.
                r.at = 2;
                ok = ok && r.numbers(rect, 4) && r.done();
                dialog.x = rect[0];
                dialog.y = rect[1];
                dialog.width = rect[2];
                dialog.height = rect[3];
                in_dialog = true;
                in_body = false;
            } else {
                ok = r.fail("expected a DIALOG statement");
            }
        } else if (ok) {
            bool finished = false;
            ok = read_dialog_line(r, dialog, in_body, finished);
            if (ok && finished) {
                // Checked at the end because FONT may stand before or after STYLE and CAPTION.
                // Without it font_points is still 0, and the dialog units are measured from the
                // font.
                if (dialog.font_points <= 0)
                    ok = r.fail("the dialog names no FONT");
                templates.push_back(dialog);
                in_dialog = false;
            }
        }
        // Failures from splitting, from the DIALOG line and from the statements inside it meet
        // here, with the reason in r.why.
        if (!ok) {
            error = "line " + std::to_string(line_number) + ": " + r.why;
            return false;
        }
    }
    // A template is stored only at its END, so without this check an unfinished last dialog would
    // vanish unnoticed.
    if (in_dialog) {
        error = "the last DIALOG has no END";
        return false;
    }
    return true;
}
