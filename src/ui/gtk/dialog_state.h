// What the GTK stand-in keeps of the open dialog: its window and the widget behind
// each control id, shared by the files that answer the platform calls.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "ui/gtk/dialog_template.h"

struct control_state {
    const dialog_control* layout;
    GtkWidget* widget; // what sits in the window
    GtkWidget* focus; // what takes the keyboard focus (the tree view of a list box)
    GtkTreeModel* lines; // list boxes only (see line_model.h)
    GtkWidget* radio_none; // auto radios: the hidden group member active when none is
    // The 8-bit text last set and what the widget made of it: while the widget still
    // shows that, the text is read back as it was set, whatever GTK showed for its bytes.
    std::string set_text;
    std::string shown_text;
};

struct dialog_state {
    const dialog_template* layout;
    DLGPROC procedure;
    GtkWidget* window;
    std::vector<control_state> controls; // in template order, which is also the tab order
    int default_id; // the default push button's id, IDOK without one
    GMainLoop* loop;
    bool ended;
    INT_PTR result;
    // Above zero while a platform call changes a control, so the toolkit's own
    // signals for that change are not sent back to the procedure as clicks.
    int quiet;
    int in_procedure; // calls of the procedure under way (nested ones included)
    int busy; // commands the procedure is working on
    int waiting; // message boxes and choosers open over the dialog
    std::vector<std::pair<GdkWindow*, GdkCursor*>> saved_cursors; // while the busy one shows
    dialog_state* outer; // the dialog that was open before this one
};

// The innermost open dialog (outer leads to the others), nullptr when none is.
dialog_state* open_dialogs();
// The dialog behind a handle, or nullptr when that dialog is not open.
dialog_state* dialog_of(HWND handle);
HWND handle_of(dialog_state* dialog);
control_state* control_of(dialog_state* dialog, int id);
// The window a message box or chooser owned by handle stays over, nullptr for none.
GtkWindow* owner_window(HWND handle);

// Starts GTK once; false when there is no display to show a window on.
bool gtk_ready();

// A message to the dialog procedure; every call of it goes through here.
INT_PTR call_procedure(dialog_state* dialog, UINT message, WPARAM wparam, LPARAM lparam);
// WM_COMMAND with id and code, as the platform sends it to the dialog procedure, with
// the busy cursor shown while the procedure works on it.
void send_command(dialog_state* dialog, int id, int code);

// A list box emptied by the procedure is refilled without its view (see dialog_items),
// which gets its lines back here: all of them once the procedure has returned, and those
// holding lines already when a box or chooser opens over the dialog meanwhile.
void show_detached_lines(dialog_state* dialog, bool filled_only);

// From the start to the end of a command the dialog shows the busy cursor and input is
// held back; a message box or chooser waiting for the user sets both aside meanwhile.
void hold_input_while_busy(); // once, when GTK starts
void drop_held_input(); // when the last dialog has ended
void begin_busy(dialog_state* dialog);
void end_busy(dialog_state* dialog);
void begin_user_wait();
void end_user_wait();

// The program's 8-bit text as GTK shows it (UTF-8 as it is, other bytes as Windows-1252).
std::string display_text(const char* text);
// Template text with '&' marks as GTK mnemonics ("&&" is a plain '&').
std::string mnemonic_text(const std::string& text);

// Dialog-unit conversion from the dialog font, as the platform does it.
struct dialog_units {
    int char_width; // average width of the font's letters, in pixels
    int char_height; // height of a line, in pixels
    int x(int units) const { return units * char_width / 4; }
    int y(int units) const { return units * char_height / 8; }
};

// The desktop font that stands for the template's: "MS Sans Serif" and the other
// Windows dialog fonts become the desktop's sans font at the template's size.
PangoFontDescription* dialog_font(const dialog_template& layout);
dialog_units measure_dialog_units(GtkWidget* window, const PangoFontDescription* font);
// Gives the dialog window the template's font and the platform's close-fitting controls.
void style_dialog_window(GtkWidget* window, const PangoFontDescription* font);

// The client area that places each control at its template rectangle (in pixels) and
// keeps it there, whatever its content; its own size is the one given.
GtkWidget* template_area_new(int width, int height);
void template_area_put(GtkWidget* area, GtkWidget* child, const GdkRectangle& place);
