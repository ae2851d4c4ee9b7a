// Control texts and control messages: GetDlgItemTextA, SetDlgItemTextA and the list
// box and radio button messages of SendDlgItemMessageA.
#include <cstring>

#include "ui/gtk/dialog_state.h"
#include "ui/gtk/line_model.h"

namespace {

// The result belongs to the widget, so it has to be copied or compared before the widget's text
// changes. A label gives its text without mnemonic marks, a button gives its label with them; this
// does no harm, as shown_text was read through this function too.
const char* widget_text(const control_state& control)
{
    switch (control.layout->kind) {
    case CONTROL_EDIT:
        return gtk_entry_get_text(GTK_ENTRY(control.widget));
    case CONTROL_STATIC_TEXT:
        return gtk_label_get_text(GTK_LABEL(control.widget));
    case CONTROL_GROUP_BOX:
        return gtk_label_get_text(GTK_LABEL(gtk_frame_get_label_widget(GTK_FRAME(control.widget))));
    case CONTROL_PUSH_BUTTON:
    case CONTROL_DEFAULT_BUTTON:
    case CONTROL_AUTO_RADIO:
        return gtk_button_get_label(GTK_BUTTON(control.widget));
    case CONTROL_LIST_BOX:
        break;
    }
    return "";
}

// LB_RESETCONTENT may leave the tree view without its model. The lines are then still in
// list.lines, so only what needs the view has to ask here.
bool has_view(const control_state& list)
{
    return gtk_tree_view_get_model(GTK_TREE_VIEW(list.focus)) != nullptr;
}

// LB_ERR when nothing is selected and also while the view is detached, since the selection lives
// in the view and not in the lines.
int selected_line(const control_state& list)
{
    GtkTreeView* view = GTK_TREE_VIEW(list.focus);
    GtkTreeIter at;
    if (!has_view(list)
        || !gtk_tree_selection_get_selected(gtk_tree_view_get_selection(view), nullptr, &at))
        return LB_ERR;
    GtkTreePath* path = gtk_tree_model_get_path(list.lines, &at);
    // The list is flat, so the first index of the path is the line number, counted from 0.
    int index = gtk_tree_path_get_indices(path)[0];
    gtk_tree_path_free(path);
    return index;
}

LRESULT list_message(
    dialog_state* dialog, control_state& list, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case LB_ADDSTRING: {
        const char* text = reinterpret_cast<const char*>(lparam);
        if (text == nullptr)
            text = "";
        // Valid UTF-8 goes in directly, which spares a string copy for each line of a long list;
        // other bytes are converted first.
        if (g_utf8_validate(text, -1, nullptr))
            line_model_append(list.lines, text, has_view(list));
        else
            line_model_append(list.lines, display_text(text).c_str(), has_view(list));
        // The new line is the last one, so its index is the count less one: 0 for the first line
        // of an empty list.
        return line_model_count(list.lines) - 1;
    }
    case LB_DELETESTRING: {
        // WPARAM is unsigned, so an index of -1 (LB_ERR passed on from LB_GETCURSEL) becomes a
        // huge number and is refused here. With 3 lines, 0 to 2 are accepted.
        if (wparam >= static_cast<WPARAM>(line_model_count(list.lines)))
            return LB_ERR;
        // The platform leaves no line selected when the selected one goes; GTK would
        // move the selection to its neighbour.
        bool was_selected = selected_line(list) == static_cast<int>(wparam);
        line_model_remove(list.lines, static_cast<int>(wparam));
        if (was_selected)
            gtk_tree_selection_unselect_all(gtk_tree_view_get_selection(GTK_TREE_VIEW(list.focus)));
        return line_model_count(list.lines);
    }
    case LB_RESETCONTENT:
        // An emptied list is usually refilled line by line at once (a whole list
        // redrawn, a project loaded): the view is detached until the procedure returns,
        // so that a million new lines do not each update it. Not until an idle moment:
        // the chooser that picks the project has a main loop of its own, and an idle
        // would run there, before the first line comes.
        gtk_tree_view_set_model(GTK_TREE_VIEW(list.focus), nullptr);
        line_model_clear(list.lines);
        // Outside the procedure there is no return to wait for that would attach the view again,
        // so it gets its lines back at once.
        if (dialog->in_procedure == 0)
            gtk_tree_view_set_model(GTK_TREE_VIEW(list.focus), list.lines);
        return 0;
    case LB_GETCURSEL:
        return selected_line(list);
    case LB_GETCOUNT:
        return line_model_count(list.lines);
    default:
        return 0;
    }
}

// A GTK radio group keeps one member active, so a button cannot simply be switched off:
// BM_SETCHECK activates the hidden radio_none instead, and only if this button was the active one.
LRESULT radio_message(dialog_state* dialog, control_state& radio, UINT message, WPARAM wparam)
{
    GtkToggleButton* button = GTK_TOGGLE_BUTTON(radio.widget);
    switch (message) {
    case BM_GETCHECK:
        return gtk_toggle_button_get_active(button) ? BST_CHECKED : BST_UNCHECKED;
    case BM_SETCHECK:
        // Raised around the change so that the toggling is not reported to the procedure as a
        // click. It is a counter, so calls can nest.
        ++dialog->quiet;
        if (wparam == BST_CHECKED)
            gtk_toggle_button_set_active(button, TRUE);
        else if (gtk_toggle_button_get_active(button))
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(radio.radio_none), TRUE);
        --dialog->quiet;
        return 0;
    case BM_CLICK:
        // Unlike BM_SETCHECK this leaves quiet alone: the click is meant to reach the procedure as
        // the user's would.
        gtk_button_clicked(GTK_BUTTON(radio.widget));
        return 0;
    default:
        return 0;
    }
}

} // namespace

// Controls without lines and views that still have their model are passed over, so calling this
// again changes nothing.
void show_detached_lines(dialog_state* dialog, bool filled_only)
{
    for (control_state& control : dialog->controls) {
        GtkTreeView* view = control.lines != nullptr ? GTK_TREE_VIEW(control.focus) : nullptr;
        if (view == nullptr || gtk_tree_view_get_model(view) != nullptr)
            continue;
        // An empty list looks the same detached: it may as well stay so for its lines.
        if (filled_only && line_model_count(control.lines) == 0)
            continue;
        gtk_tree_view_set_model(view, control.lines);
    }
}

std::string display_text(const char* text)
{
    if (g_utf8_validate(text, -1, nullptr))
        return text;
    // Windows-1252 leaves a few byte values such as 0x81 unassigned, and the conversion can fail
    // on them. ISO-8859-1 has a character for every byte, so it serves as the second try.
    gchar* converted = g_convert(text, -1, "UTF-8", "WINDOWS-1252", nullptr, nullptr, nullptr);
    if (converted == nullptr)
        converted = g_convert(text, -1, "UTF-8", "ISO-8859-1", nullptr, nullptr, nullptr);
    std::string shown = converted != nullptr ? converted : "";
    g_free(converted);
    return shown;
}

// GTK marks a mnemonic with '_' and writes a plain one as "__", so underscores are doubled while
// '&' marks are turned into them. "&Save a_b && c" becomes "_Save a__b & c".
std::string mnemonic_text(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '_')
            out += "__";
        else if (text[i] == '&' && i + 1 < text.size() && text[i + 1] == '&')
            out += text[++i];
        else if (text[i] == '&')
            out += '_';
        else
            out += text[i];
    }
    return out;
}

// Returns the bytes copied without the closing zero. The buffer is emptied before the control is
// looked up, so an unknown id or a closed dialog leaves an empty string, not old content.
UINT WINAPI GetDlgItemTextA(HWND handle, int id, LPSTR text, int size)
{
    if (text == nullptr || size <= 0)
        return 0;
    text[0] = '\0';
    control_state* control = control_of(dialog_of(handle), id);
    if (control == nullptr)
        return 0;
    const char* shown = widget_text(*control);
    // While the widget still shows what SetDlgItemTextA put there, the bytes given then are
    // returned: a Windows-1252 0xE9 comes back as that one byte, not as its two UTF-8 bytes.
    bool as_set = control->shown_text == shown;
    const char* got = as_set ? control->set_text.c_str() : shown;
    size_t length = std::strlen(got);
    // One byte is kept for the closing zero. With size 5, "abc" and a two-byte character (5 bytes)
    // is first cut to 4; got[4] is a continuation byte, so the cut moves back to 3 and "abc" is
    // returned.
    if (length > static_cast<size_t>(size - 1)) {
        length = static_cast<size_t>(size - 1);
        // Text typed in the box is UTF-8: cut before a character, not inside one.
        while (!as_set && length > 0 && (static_cast<unsigned char>(got[length]) & 0xc0) == 0x80)
            --length;
    }
    std::memcpy(text, got, length);
    text[length] = '\0';
    return static_cast<UINT>(length);
}

BOOL WINAPI SetDlgItemTextA(HWND handle, int id, LPCSTR text)
{
    dialog_state* dialog = dialog_of(handle);
    control_state* control = control_of(dialog, id);
    if (control == nullptr)
        return FALSE;
    std::string shown = display_text(text != nullptr ? text : "");
    // Setting an entry's text emits its change signals; quiet marks them as the program's own, not
    // the user's.
    ++dialog->quiet;
    switch (control->layout->kind) {
    case CONTROL_EDIT:
        gtk_entry_set_text(GTK_ENTRY(control->widget), shown.c_str());
        break;
    case CONTROL_STATIC_TEXT:
        gtk_label_set_text_with_mnemonic(GTK_LABEL(control->widget), mnemonic_text(shown).c_str());
        break;
    case CONTROL_GROUP_BOX:
        gtk_label_set_text_with_mnemonic(
            GTK_LABEL(gtk_frame_get_label_widget(GTK_FRAME(control->widget))),
            mnemonic_text(shown).c_str());
        break;
    case CONTROL_PUSH_BUTTON:
    case CONTROL_DEFAULT_BUTTON:
    case CONTROL_AUTO_RADIO:
        gtk_button_set_label(GTK_BUTTON(control->widget), mnemonic_text(shown).c_str());
        break;
    // A list box has no text to show. widget_text gives "" for it, so what is set here is still
    // read back from set_text.
    case CONTROL_LIST_BOX:
        break;
    }
    --dialog->quiet;
    control->set_text = text != nullptr ? text : "";
    // Read back from the widget rather than taken from shown, because the two can differ: a label
    // set from "&Name" returns "Name". GetDlgItemTextA compares with exactly this form.
    control->shown_text = widget_text(*control);
    return TRUE;
}

// Only list boxes and radio buttons answer messages. Other kinds, unknown ids and messages not
// handled give 0.
LRESULT WINAPI SendDlgItemMessageA(HWND handle, int id, UINT message, WPARAM wparam, LPARAM lparam)
{
    dialog_state* dialog = dialog_of(handle);
    control_state* control = control_of(dialog, id);
    if (control == nullptr)
        return 0;
    if (control->layout->kind == CONTROL_LIST_BOX)
        return list_message(dialog, *control, message, wparam, lparam);
    if (control->layout->kind == CONTROL_AUTO_RADIO)
        return radio_message(dialog, *control, message, wparam);
    return 0;
}
