// A dialog at work on a command: the busy cursor over it, and the clicks and keys made
// meanwhile kept waiting and handed on in order once the procedure returns, as the
// platform's input queue does. While the procedure works they wait in the display's
// queue; what comes in while the dialog is drawn again after a box or chooser closed
// waits here. A message box or chooser opened by the command takes that input first, as
// it would take the queue's.
#include "ui/gtk/dialog_state.h"

#include <deque>

#ifdef GDK_WINDOWING_X11
#include <X11/extensions/XInput2.h>
#include <gdk/gdkx.h>
#endif

namespace {

std::deque<GdkEvent*> held; // input not yet handed to the widgets, oldest first
guint hand_on_source = 0;

bool is_input(const GdkEvent* event)
{
    switch (event->type) {
    case GDK_MOTION_NOTIFY:
    case GDK_BUTTON_PRESS:
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE:
    case GDK_ENTER_NOTIFY:
    case GDK_LEAVE_NOTIFY:
    case GDK_FOCUS_CHANGE:
    case GDK_SCROLL:
    case GDK_DELETE: // the close box, which the window manager reports
    case GDK_TOUCH_BEGIN:
    case GDK_TOUCH_UPDATE:
    case GDK_TOUCH_END:
    case GDK_TOUCH_CANCEL:
        return true;
    default:
        return false;
    }
}

// Input is held while a procedure works and no box or chooser waits for the user.
bool holding()
{
    for (dialog_state* dialog = open_dialogs(); dialog != nullptr; dialog = dialog->outer)
        if (dialog->busy > 0 && dialog->waiting == 0)
            return true;
    return false;
}

void hand_on_held();

// One event at a time, so that an event that ends a box's own loop (its Enter) leaves
// the rest for whatever runs next, as the platform's queue would.
gboolean hand_on_one(gpointer)
{
    hand_on_source = 0;
    if (holding() || held.empty())
        return G_SOURCE_REMOVE;
    GdkEvent* event = held.front();
    held.pop_front();
    // The rest goes on from a source of its own: this one cannot run again inside a box
    // or chooser that this event opens, and that box is where the rest belongs.
    hand_on_held();
    gtk_main_do_event(event);
    gdk_event_free(event);
    return G_SOURCE_REMOVE;
}

void hand_on_held()
{
    // Before the display's next events, so that the order is kept.
    if (!held.empty() && hand_on_source == 0)
        hand_on_source = g_idle_add_full(G_PRIORITY_HIGH, hand_on_one, nullptr, nullptr);
}

void handle_event(GdkEvent* event, gpointer)
{
    // While earlier input waits, later input waits behind it.
    if (is_input(event) && (holding() || !held.empty())) {
        held.push_back(gdk_event_copy(event));
        if (!holding())
            hand_on_held();
        return;
    }
    gtk_main_do_event(event);
}

// GDK shows a window's cursor only where it has seen the pointer, and it sees nothing
// while the procedure works; so on X the pointer's cursor over the dialog is set
// directly as well (nullptr: the one GDK sets).
void set_pointer_cursor(GdkWindow* window, GdkCursor* cursor)
{
#ifdef GDK_WINDOWING_X11
    GdkDisplay* display = gdk_window_get_display(window);
    if (!GDK_IS_X11_DISPLAY(display))
        return;
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    Window id = GDK_WINDOW_XID(window);
    if (pointer != nullptr && GDK_IS_X11_DEVICE_XI2(pointer)) {
        // GDK sets cursors per device; one set that way stands over the window's own.
        int device = gdk_x11_device_get_id(pointer);
        if (cursor != nullptr)
            XIDefineCursor(x, device, id, gdk_x11_cursor_get_xcursor(cursor));
        else
            XIUndefineCursor(x, device, id);
    } else if (cursor != nullptr) {
        XDefineCursor(x, id, gdk_x11_cursor_get_xcursor(cursor));
    } else {
        XUndefineCursor(x, id);
    }
#else
    (void)window;
    (void)cursor;
#endif
}

// Every window of the dialog shows it: a child window's own cursor (the text cursor of
// an edit box) would otherwise stand over the busy one.
void set_busy_cursors(dialog_state* dialog, GdkWindow* window, GdkCursor* busy)
{
    GdkCursor* own = gdk_window_get_cursor(window);
    dialog->saved_cursors.push_back({ GDK_WINDOW(g_object_ref(window)),
        own != nullptr ? GDK_CURSOR(g_object_ref(own)) : nullptr });
    gdk_window_set_cursor(window, busy);
    for (GList* child = gdk_window_peek_children(window); child != nullptr; child = child->next)
        set_busy_cursors(dialog, GDK_WINDOW(child->data), busy);
}

void show_busy(dialog_state* dialog)
{
    GdkWindow* window = gtk_widget_get_window(dialog->window);
    if (window == nullptr || !dialog->saved_cursors.empty())
        return;
    GdkDisplay* display = gdk_window_get_display(window);
    GdkCursor* busy = gdk_cursor_new_from_name(display, "wait");
    if (busy == nullptr)
        busy = gdk_cursor_new_for_display(display, GDK_WATCH);
    set_busy_cursors(dialog, window, busy);
    set_pointer_cursor(window, busy);
    g_object_unref(busy);
    // Nothing reaches the display while the procedure works unless sent now.
    gdk_display_flush(display);
}

void show_idle(dialog_state* dialog)
{
    if (dialog->saved_cursors.empty())
        return;
    GdkWindow* top = dialog->saved_cursors.front().first;
    if (!gdk_window_is_destroyed(top))
        set_pointer_cursor(top, nullptr);
    // Putting the controls' own cursors back lets GDK set the one under the pointer.
    for (auto& [window, cursor] : dialog->saved_cursors) {
        if (!gdk_window_is_destroyed(window))
            gdk_window_set_cursor(window, cursor);
        g_object_unref(window);
        if (cursor != nullptr)
            g_object_unref(cursor);
    }
    dialog->saved_cursors.clear();
}

// A box or chooser has just closed over a dialog whose command goes on: the dialog is
// drawn again where it lay, while the input stays held.
void repaint(dialog_state* dialog)
{
    GdkWindow* window = gtk_widget_get_window(dialog->window);
    if (window == nullptr)
        return;
    gdk_display_sync(gdk_window_get_display(window)); // the exposures are on their way
    while (gtk_events_pending())
        gtk_main_iteration_do(FALSE);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_window_process_updates(window, TRUE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    gdk_display_flush(gdk_window_get_display(window));
}

} // namespace

void hold_input_while_busy()
{
    gdk_event_handler_set(handle_event, nullptr, nullptr);
}

void drop_held_input()
{
    if (hand_on_source != 0)
        g_source_remove(hand_on_source);
    hand_on_source = 0;
    for (GdkEvent* event : held)
        gdk_event_free(event);
    held.clear();
}

void begin_busy(dialog_state* dialog)
{
    if (dialog->busy++ == 0 && dialog->waiting == 0)
        show_busy(dialog);
}

void end_busy(dialog_state* dialog)
{
    if (--dialog->busy == 0) {
        show_idle(dialog);
        hand_on_held();
    }
}

void begin_user_wait()
{
    // The box or chooser takes the user's answer: the dialogs under it are not busy
    // meanwhile, and what was held goes to it first. They show the lines their lists
    // hold so far, as the platform's do.
    for (dialog_state* dialog = open_dialogs(); dialog != nullptr; dialog = dialog->outer) {
        if (dialog->waiting++ == 0)
            show_idle(dialog);
        show_detached_lines(dialog, true);
    }
    hand_on_held();
}

void end_user_wait()
{
    for (dialog_state* dialog = open_dialogs(); dialog != nullptr; dialog = dialog->outer)
        if (--dialog->waiting == 0 && dialog->busy > 0) {
            repaint(dialog);
            show_busy(dialog);
        }
}
