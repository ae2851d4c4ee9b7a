// The modal dialog: DialogBoxParamA builds the window from its template, runs it until
// EndDialog, and turns clicks and keys into the messages the platform would send.
#include "ui/gtk/dialog_state.h"
#include "ui/gtk/line_model.h"

#include <gdk/gdkkeysyms.h>

namespace {

// Open dialogs form a stack: this points to the innermost one, and each links to the one below
// through outer. DialogBoxParamA puts its state on that stack, sends WM_INITDIALOG, runs a main
// loop of its own and takes the state off again before destroying the widgets. Signal handlers
// find the dialog through data tied to the widget or the signal and reach the procedure through
// send_command or call_procedure. EndDialog only marks the dialog as ended, stores the result,
// hides the window and stops the loop; handlers test ended so that nothing more is sent
// afterwards.
dialog_state* open_dialog = nullptr;

// Commands carry no control handle: the procedure never looks at it.
const LPARAM no_control = 0;

// GTK emits "clicked" for a radio button switched by code as well as by the user; while quiet is
// above zero such clicks are dropped.
void on_button_clicked(GtkButton* button, gpointer)
{
    auto* dialog = static_cast<dialog_state*>(g_object_get_data(G_OBJECT(button), "dialog"));
    const auto* layout
        = static_cast<const dialog_control*>(g_object_get_data(G_OBJECT(button), "layout"));
    if (dialog == nullptr || layout == nullptr || dialog->quiet > 0 || dialog->ended)
        return;
    // A radio group also "clicks" the member it turns off; only the one turned on counts.
    if (layout->kind == CONTROL_AUTO_RADIO
        && !gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(button)))
        return;
    send_command(dialog, layout->id, BN_CLICKED);
}

// GDK reports the plain presses of a double click before GDK_2BUTTON_PRESS, so the tree view has
// already had the chance to select the row when LBN_DBLCLK goes out. FALSE leaves the press to the
// tree view too.
gboolean on_list_button_press(GtkWidget* view, GdkEventButton* event, gpointer)
{
    auto* dialog = static_cast<dialog_state*>(g_object_get_data(G_OBJECT(view), "dialog"));
    const auto* layout
        = static_cast<const dialog_control*>(g_object_get_data(G_OBJECT(view), "layout"));
    if (event->type == GDK_2BUTTON_PRESS && event->button == 1 && dialog != nullptr
        && layout != nullptr && !dialog->ended)
        send_command(dialog, layout->id, LBN_DBLCLK);
    return FALSE;
}

// The control whose widget holds the keyboard focus, or -1.
int focused_control(dialog_state* dialog)
{
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(dialog->window));
    if (focus == nullptr)
        return -1;
    for (size_t i = 0; i < dialog->controls.size(); ++i) {
        GtkWidget* widget = dialog->controls[i].widget;
        // The ancestor test is for list boxes: there the focus is on the tree view, while widget
        // is the scroller around it.
        if (focus == widget || gtk_widget_is_ancestor(focus, widget))
            return static_cast<int>(i);
    }
    return -1;
}

// Tab and Shift+Tab walk the template's tab stops in template order.
void move_focus(dialog_state* dialog, bool forward)
{
    int count = static_cast<int>(dialog->controls.size());
    int at = focused_control(dialog);
    // With no focus the walk starts just outside the list, so the first step lands on control 0
    // going forward, or on the last one going back.
    if (at < 0)
        at = forward ? -1 : count;
    for (int step = 1; step <= count; ++step) {
        int i = forward ? at + step : at - step;
        // C++ keeps the sign in a remainder, hence the added count: with 5 controls, three steps
        // back from 2 give -1, which becomes 4. An empty dialog never gets here, as the loop makes
        // no step.
        i = ((i % count) + count) % count;
        const control_state& control = dialog->controls[i];
        if (control.layout->tab_stop && gtk_widget_is_sensitive(control.focus)) {
            gtk_widget_grab_focus(control.focus);
            return;
        }
    }
}

// Connected to the window, so it sees a key before GTK's own handling passes it to the focused
// widget. TRUE ends the key's journey; FALSE lets GTK go on with it.
gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data)
{
    auto* dialog = static_cast<dialog_state*>(data);
    if (dialog->ended)
        return FALSE;
    // The mask drops Caps Lock and Num Lock, which would otherwise make a plain Tab look modified.
    guint modifiers = event->state & gtk_accelerator_get_default_mod_mask();
    switch (event->keyval) {
    case GDK_KEY_Tab:
    case GDK_KEY_KP_Tab:
    case GDK_KEY_ISO_Left_Tab:
        if ((modifiers & ~GDK_SHIFT_MASK) != 0)
            return FALSE;
        // Shift+Tab can arrive as ISO_Left_Tab, which means backward whatever the modifiers say.
        move_focus(dialog, event->keyval != GDK_KEY_ISO_Left_Tab && !(modifiers & GDK_SHIFT_MASK));
        return TRUE;
    case GDK_KEY_Escape:
        // Sent whether or not the template has a control with this id.
        send_command(dialog, IDCANCEL, BN_CLICKED);
        return TRUE;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter: {
        // A focused push button is the default while it has the focus: GTK clicks it.
        int at = focused_control(dialog);
        if (at >= 0) {
            control_kind kind = dialog->controls[at].layout->kind;
            if (kind == CONTROL_PUSH_BUTTON || kind == CONTROL_DEFAULT_BUTTON)
                return FALSE;
        }
        send_command(dialog, dialog->default_id, BN_CLICKED);
        return TRUE;
    }
    default:
        return FALSE;
    }
}

// TRUE keeps GTK from destroying the window, which is left to destroy_dialog. ended is tested
// again after the call because the procedure may call EndDialog on WM_CLOSE and still return
// FALSE; no IDCANCEL may follow then.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data)
{
    auto* dialog = static_cast<dialog_state*>(data);
    // An unhandled close becomes IDCANCEL, as the platform's default dialog handling does.
    if (!dialog->ended && !call_procedure(dialog, WM_CLOSE, 0, 0) && !dialog->ended)
        send_command(dialog, IDCANCEL, BN_CLICKED);
    return TRUE;
}

// Ties a widget to its dialog and template entry for the signal handlers. Neither pointer is
// owned: the dialog lives in DialogBoxParamA's frame until its widgets are destroyed, and the
// entry belongs to the template.
void tag(GtkWidget* widget, dialog_state* dialog, const dialog_control* layout)
{
    g_object_set_data(G_OBJECT(widget), "dialog", dialog);
    g_object_set_data(G_OBJECT(widget), "layout", const_cast<dialog_control*>(layout));
}

// Returns the scroller, which becomes the control's widget, and sets focus to the tree view inside
// it. The control keeps its own reference to the line model, given back in destroy_dialog.
GtkWidget* make_list_box(control_state& control, const dialog_control& layout)
{
    control.lines = line_model_new();
    GtkWidget* view = gtk_tree_view_new_with_model(control.lines);
    gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(view), FALSE);
    gtk_tree_view_set_enable_search(GTK_TREE_VIEW(view), FALSE);
    GtkCellRenderer* cell = gtk_cell_renderer_text_new();
    g_object_set(cell, "ypad", 0, nullptr);
    GtkTreeViewColumn* column
        = gtk_tree_view_column_new_with_attributes("", cell, "text", 0, nullptr);
    // Fixed rows keep a million lines quick: no line is measured. The one column fills the
    // box and clips what is longer, as the platform's list box does.
    gtk_tree_view_column_set_sizing(column, GTK_TREE_VIEW_COLUMN_FIXED);
    // A width of 1 keeps the column from asking for more room than the template gives; expand then
    // stretches it over the box.
    gtk_tree_view_column_set_fixed_width(column, 1);
    gtk_tree_view_column_set_expand(column, TRUE);
    gtk_tree_view_append_column(GTK_TREE_VIEW(view), column);
    // GTK accepts this mode only when every column already has fixed sizing, so it must come after
    // the column is set up.
    gtk_tree_view_set_fixed_height_mode(GTK_TREE_VIEW(view), TRUE);
    gtk_tree_selection_set_mode(
        gtk_tree_view_get_selection(GTK_TREE_VIEW(view)), GTK_SELECTION_SINGLE);
    GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroller), GTK_SHADOW_IN);
    // A scroll bar only when the template asks for one, and then a solid one beside the
    // lines while they overflow; without it the lines still scroll with the selection.
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER,
        layout.vertical_scroll ? GTK_POLICY_AUTOMATIC : GTK_POLICY_EXTERNAL);
    gtk_scrolled_window_set_overlay_scrolling(GTK_SCROLLED_WINDOW(scroller), FALSE);
    gtk_container_add(GTK_CONTAINER(scroller), view);
    control.focus = view;
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_list_button_press), nullptr);
    return scroller;
}

// Fills controls in template order, which move_focus relies on for its walk and control_of for its
// first match.
void build_controls(dialog_state* dialog, GtkWidget* area, const dialog_units& units)
{
    GSList* radio_group = nullptr;
    GtkWidget* radio_none = nullptr;
    dialog->controls.reserve(dialog->layout->controls.size());
    for (const dialog_control& layout : dialog->layout->controls) {
        // Tested for every kind of control, not just radio buttons: radios A and B, then a group
        // box with the flag, then radio C make two sets, A with B, and C alone.
        if (layout.group) {
            radio_group = nullptr; // each WS_GROUP starts a new set of radio buttons
            radio_none = nullptr;
        }
        control_state control { &layout, nullptr, nullptr, nullptr, nullptr, {}, {} };
        std::string text = display_text(layout.text.c_str());
        switch (layout.kind) {
        case CONTROL_PUSH_BUTTON:
        case CONTROL_DEFAULT_BUTTON:
            control.widget = gtk_button_new_with_mnemonic(mnemonic_text(text).c_str());
            g_signal_connect(control.widget, "clicked", G_CALLBACK(on_button_clicked), nullptr);
            if (layout.kind == CONTROL_DEFAULT_BUTTON) {
                // GTK takes a widget as a window's default only if this is set, and
                // DialogBoxParamA makes it the default later. With several default buttons the
                // last one supplies default_id.
                gtk_widget_set_can_default(control.widget, TRUE);
                dialog->default_id = layout.id;
            }
            break;
        case CONTROL_GROUP_BOX:
            control.widget = gtk_frame_new(nullptr);
            gtk_frame_set_label_widget(GTK_FRAME(control.widget),
                gtk_label_new_with_mnemonic(mnemonic_text(text).c_str()));
            break;
        case CONTROL_AUTO_RADIO:
            if (radio_none == nullptr) {
                // A GTK radio group always has one member on; at start none of the
                // platform's is, so an unseen member holds that state.
                radio_none = gtk_radio_button_new(nullptr);
                // No container will own this button, so the floating reference is taken here and
                // released in destroy_dialog.
                g_object_ref_sink(radio_none);
                radio_group = gtk_radio_button_get_group(GTK_RADIO_BUTTON(radio_none));
            }
            control.widget
                = gtk_radio_button_new_with_mnemonic(radio_group, mnemonic_text(text).c_str());
            // GTK puts each new member at the head of the list, so the old pointer no longer names
            // the whole group and must be fetched again.
            radio_group = gtk_radio_button_get_group(GTK_RADIO_BUTTON(control.widget));
            control.radio_none = radio_none;
            g_signal_connect(control.widget, "clicked", G_CALLBACK(on_button_clicked), nullptr);
            break;
        case CONTROL_STATIC_TEXT:
            control.widget = gtk_label_new_with_mnemonic(mnemonic_text(text).c_str());
            gtk_label_set_xalign(GTK_LABEL(control.widget), 0);
            gtk_label_set_yalign(GTK_LABEL(control.widget), 0);
            gtk_label_set_line_wrap(GTK_LABEL(control.widget), TRUE);
            break;
        case CONTROL_EDIT:
            control.widget = gtk_entry_new();
            // Lowers the width an entry asks for by itself, so that it can be as narrow as the
            // template says.
            gtk_entry_set_width_chars(GTK_ENTRY(control.widget), 1);
            gtk_entry_set_text(GTK_ENTRY(control.widget), text.c_str());
            break;
        case CONTROL_LIST_BOX:
            control.widget = make_list_box(control, layout);
            break;
        }
        if (control.focus == nullptr)
            control.focus = control.widget;
        // Radio buttons can take the focus even without a tab stop, by a click for example;
        // move_focus still passes over those.
        bool focusable = layout.tab_stop || layout.kind == CONTROL_AUTO_RADIO;
        gtk_widget_set_can_focus(control.focus, focusable);
        tag(control.widget, dialog, &layout);
        // The list box's press handler sits on the inner view and looks for the tags there, not on
        // the scroller.
        if (control.focus != control.widget)
            tag(control.focus, dialog, &layout);
        template_area_put(area, control.widget,
            { units.x(layout.x), units.y(layout.y), units.x(layout.width),
                units.y(layout.height) });
        dialog->controls.push_back(control);
    }
}

void destroy_dialog(dialog_state* dialog)
{
    for (control_state& control : dialog->controls) {
        if (control.lines != nullptr)
            g_object_unref(control.lines);
    }
    // All radio buttons of a set share one unseen member, so the distinct ones are gathered first
    // and each is destroyed and released once.
    GSList* released = nullptr;
    for (control_state& control : dialog->controls)
        if (control.radio_none != nullptr && !g_slist_find(released, control.radio_none))
            released = g_slist_prepend(released, control.radio_none);
    for (GSList* item = released; item != nullptr; item = item->next) {
        gtk_widget_destroy(GTK_WIDGET(item->data));
        g_object_unref(item->data);
    }
    g_slist_free(released);
    gtk_widget_destroy(dialog->window);
    // There is no loop if the procedure ended the dialog during WM_INITDIALOG.
    if (dialog->loop != nullptr)
        g_main_loop_unref(dialog->loop);
}

} // namespace

dialog_state* open_dialogs()
{
    return open_dialog;
}

// The handle is only compared with the dialogs now open, never followed, so null or the handle of
// a closed dialog normally gives nullptr.
dialog_state* dialog_of(HWND handle)
{
    for (dialog_state* dialog = open_dialog; dialog != nullptr; dialog = dialog->outer)
        if (handle_of(dialog) == handle)
            return dialog;
    return nullptr;
}

HWND handle_of(dialog_state* dialog)
{
    return reinterpret_cast<HWND>(dialog);
}

// An id of -1 matches nothing, since several labels may share it; among other duplicates the first
// in template order wins. The pointer leads into the controls vector, which must not grow while it
// is in use.
control_state* control_of(dialog_state* dialog, int id)
{
    if (dialog == nullptr)
        return nullptr;
    for (control_state& control : dialog->controls)
        if (control.layout->id == id && id != -1)
            return &control;
    return nullptr;
}

GtkWindow* owner_window(HWND handle)
{
    dialog_state* dialog = dialog_of(handle);
    return dialog != nullptr ? GTK_WINDOW(dialog->window) : nullptr;
}

// GTK is tried once and the outcome kept: after a failure each later call returns false without
// trying or printing again.
bool gtk_ready()
{
    static int state = 0; // 0 not tried, 1 ready, -1 no display
    if (state == 0) {
        state = gtk_init_check(nullptr, nullptr) ? 1 : -1;
        if (state > 0)
            hold_input_while_busy();
        else
            g_printerr("sectorsmith: no display to open the window on\n");
    }
    return state > 0;
}

// in_procedure counts nested calls for this dialog. If the procedure is entered again from within
// itself, the count goes 1, 2, 1, 0 and show_detached_lines runs only at 0, when the outermost
// call is done.
INT_PTR call_procedure(dialog_state* dialog, UINT message, WPARAM wparam, LPARAM lparam)
{
    ++dialog->in_procedure;
    INT_PTR result = dialog->procedure(handle_of(dialog), message, wparam, lparam);
    if (--dialog->in_procedure == 0 && !dialog->ended)
        show_detached_lines(dialog, false);
    return result;
}

void send_command(dialog_state* dialog, int id, int code)
{
    // The id goes in the low word and the code in the high word: LBN_DBLCLK, which is 2, from
    // control 1001 gives 0x000203E9. The masks keep a negative id from spilling into the code.
    WPARAM wparam = (static_cast<WPARAM>(code & 0xffff) << 16) | static_cast<WPARAM>(id & 0xffff);
    begin_busy(dialog);
    call_procedure(dialog, WM_COMMAND, wparam, no_control);
    end_busy(dialog);
}

INT_PTR WINAPI DialogBoxParamA(
    HINSTANCE, LPCSTR template_name, HWND owner, DLGPROC dialog_proc, LPARAM init_param)
{
    // A numeric resource id is passed as a pointer value of at most 0xffff. Anything larger is a
    // pointer to a name, which is not looked up and ends in -1.
    uintptr_t name = reinterpret_cast<uintptr_t>(template_name);
    const dialog_template* layout
        = name <= 0xffff ? find_dialog_template(static_cast<int>(name)) : nullptr;
    if (layout == nullptr || dialog_proc == nullptr || !gtk_ready())
        return -1;

    // The state lives in this frame and its address serves as the window handle, so the handle is
    // good only until this call returns.
    dialog_state dialog {};
    dialog.layout = layout;
    dialog.procedure = dialog_proc;
    // Enter sends IDOK unless build_controls finds a default button and puts its id here.
    dialog.default_id = IDOK;
    dialog.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(dialog.window);
    gtk_window_set_title(window, display_text(layout->caption.c_str()).c_str());
    gtk_window_set_resizable(window, FALSE);
    gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_DIALOG);
    if (GtkWindow* parent = owner_window(owner)) {
        gtk_window_set_transient_for(window, parent);
        gtk_window_set_modal(window, TRUE);
    }

    PangoFontDescription* font = dialog_font(*layout);
    style_dialog_window(dialog.window, font);
    dialog_units units = measure_dialog_units(dialog.window, font);
    pango_font_description_free(font);

    // The window's size is the template's alone, whatever the controls hold.
    GtkWidget* area = template_area_new(units.x(layout->width), units.y(layout->height));
    gtk_container_add(GTK_CONTAINER(dialog.window), area);
    build_controls(&dialog, area, units);
    if (control_state* button = control_of(&dialog, dialog.default_id))
        gtk_window_set_default(window, button->widget);
    gtk_window_move(window, units.x(layout->x), units.y(layout->y));
    g_signal_connect(dialog.window, "key-press-event", G_CALLBACK(on_key_press), &dialog);
    g_signal_connect(dialog.window, "delete-event", G_CALLBACK(on_delete), &dialog);

    begin_user_wait(); // the dialogs under this one wait for it, as for a message box
    dialog.outer = open_dialog;
    // Must come before WM_INITDIALOG: the procedure's calls, EndDialog among them, find the dialog
    // by its handle through this stack.
    open_dialog = &dialog;
    // As on the platform, the procedure sees WM_INITDIALOG before the window shows, and
    // TRUE from it puts the focus on the first tab stop.
    bool focus_first = call_procedure(&dialog, WM_INITDIALOG, 0, init_param);
    // A procedure may call EndDialog during WM_INITDIALOG; the window is then never shown and no
    // loop is run.
    if (!dialog.ended) {
        gtk_widget_show_all(dialog.window);
        // GTK may pick a focus of its own when the window shows. Clearing it makes move_focus
        // start from the first control.
        gtk_window_set_focus(window, nullptr);
        if (focus_first)
            move_focus(&dialog, true);
        dialog.loop = g_main_loop_new(nullptr, FALSE);
        g_main_loop_run(dialog.loop);
    }
    // Off the stack before the widgets go, so that dialog_of no longer finds a dialog being taken
    // apart.
    open_dialog = dialog.outer;
    if (open_dialog == nullptr)
        drop_held_input(); // meant for a window that is gone
    destroy_dialog(&dialog);
    end_user_wait();
    // Works off what the closing left in the queue, so the window can leave the screen even if the
    // caller stays busy for a while before reaching a main loop.
    while (gtk_events_pending())
        gtk_main_iteration();
    return dialog.result;
}

// Often called from inside a signal handler of the same window, so it only hides the window; the
// widgets are destroyed once the loop has returned in DialogBoxParamA. A handle that is not of an
// open dialog gives FALSE.
BOOL WINAPI EndDialog(HWND handle, INT_PTR result)
{
    dialog_state* dialog = dialog_of(handle);
    if (dialog == nullptr)
        return FALSE;
    dialog->ended = true;
    dialog->result = result;
    if (dialog->loop != nullptr)
        g_main_loop_quit(dialog->loop);
    gtk_widget_hide(dialog->window);
    return TRUE;
}

// The answer is the innermost open dialog, whichever window the desktop has in front, and null
// when none is open.
HWND WINAPI GetActiveWindow(void)
{
    return open_dialog != nullptr ? handle_of(open_dialog) : nullptr;
}
