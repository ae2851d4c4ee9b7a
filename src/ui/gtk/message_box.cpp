// MessageBoxA: a modal GTK message dialog over its owner, with the style's icon and
// buttons, answering with the platform's button ids.
#include <cstdio>

#include "ui/gtk/dialog_state.h"

// Two fields of style drive the whole call: the icon bits pick the dialog's type and icon, the
// type bits pick its buttons and with them what closing the box means. The box then runs in a
// nested GTK loop until a response maps to a button id, and the caller is blocked until then. When
// GTK is not ready the message goes to stderr and the result is 0, which no button returns.
int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT style)
{
    if (text == nullptr)
        text = "";
    if (caption == nullptr)
        caption = "Error"; // the platform's caption when none is given
    if (!gtk_ready()) {
        std::fprintf(stderr, "%s: %s\n", caption, text);
        return 0;
    }

    GtkMessageType type = GTK_MESSAGE_OTHER;
    const char* icon = nullptr;
    // The icon values are alternatives, not flags, so the masked field is compared whole:
    // MB_ICONWARNING is 0x30 and holds the bits of both MB_ICONERROR (0x10) and MB_ICONQUESTION
    // (0x20).
    switch (style & MB_ICONMASK) {
    case MB_ICONERROR:
        type = GTK_MESSAGE_ERROR;
        icon = "dialog-error";
        break;
    case MB_ICONWARNING:
        type = GTK_MESSAGE_WARNING;
        icon = "dialog-warning";
        break;
    case MB_ICONINFORMATION:
        type = GTK_MESSAGE_INFO;
        icon = "dialog-information";
        break;
    case MB_ICONQUESTION:
        type = GTK_MESSAGE_QUESTION;
        icon = "dialog-question";
        break;
    default:
        break;
    }

    GtkWindow* parent = owner_window(owner);
    // The text goes in as an argument to "%s", so a percent sign in a file name is shown and not
    // read as a format.
    GtkWidget* box = gtk_message_dialog_new(parent,
        static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
        GTK_BUTTONS_NONE, "%s", display_text(text).c_str());
    gtk_window_set_title(GTK_WINDOW(box), display_text(caption).c_str());
    gtk_window_set_position(
        GTK_WINDOW(box), parent ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
    if (icon != nullptr) {
        // GTK 3 message dialogs no longer draw the type's icon themselves.
        GtkWidget* image = gtk_image_new_from_icon_name(icon, GTK_ICON_SIZE_DIALOG);
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_message_dialog_set_image(GTK_MESSAGE_DIALOG(box), image);
        G_GNUC_END_IGNORE_DEPRECATIONS
        gtk_widget_show(image);
    }

    UINT buttons = style & MB_TYPEMASK;
    bool can_cancel = false;
    switch (buttons) {
    case MB_YESNO:
    case MB_YESNOCANCEL:
        gtk_dialog_add_button(GTK_DIALOG(box), "_Yes", GTK_RESPONSE_YES);
        gtk_dialog_add_button(GTK_DIALOG(box), "_No", GTK_RESPONSE_NO);
        gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_YES);
        if (buttons == MB_YESNOCANCEL) {
            gtk_dialog_add_button(GTK_DIALOG(box), "_Cancel", GTK_RESPONSE_CANCEL);
            can_cancel = true;
        }
        break;
    case MB_OKCANCEL:
        gtk_dialog_add_button(GTK_DIALOG(box), "_OK", GTK_RESPONSE_OK);
        gtk_dialog_add_button(GTK_DIALOG(box), "_Cancel", GTK_RESPONSE_CANCEL);
        gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
        can_cancel = true;
        break;
    // MB_OK, and any type without a case above, gets a lone OK.
    default:
        gtk_dialog_add_button(GTK_DIALOG(box), "_OK", GTK_RESPONSE_OK);
        gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
        break;
    }
    // Yes/No has no way out but its two buttons, as on the platform.
    bool must_answer = buttons == MB_YESNO;
    gtk_window_set_deletable(GTK_WINDOW(box), !must_answer);

    begin_user_wait();
    int answer = 0;
    // 0 means no answer yet. Closing a Yes/No box leaves it at 0 and the same box runs again,
    // which works because gtk_dialog_run does not destroy a dialog that is closed; that is also
    // why it is destroyed by hand below.
    while (answer == 0) {
        switch (gtk_dialog_run(GTK_DIALOG(box))) {
        case GTK_RESPONSE_YES:
            answer = IDYES;
            break;
        case GTK_RESPONSE_NO:
            answer = IDNO;
            break;
        case GTK_RESPONSE_OK:
            answer = IDOK;
            break;
        case GTK_RESPONSE_CANCEL:
            answer = IDCANCEL;
            break;
        default: // closed or Esc: cancel where there is one, OK for a lone OK
            if (!must_answer)
                answer = can_cancel ? IDCANCEL : IDOK;
            break;
        }
    }
    gtk_widget_destroy(box);
    end_user_wait();
    return answer;
}
