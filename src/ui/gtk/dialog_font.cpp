// The dialog font and dialog units: the template's font becomes a desktop font, and
// its letters' average size turns dialog units into pixels as the platform does.
#include <cstring>

#include "ui/gtk/dialog_state.h"

namespace {

// Names by which templates ask for the platform's own dialog font.
const char* const windows_dialog_fonts[] = { "MS Sans Serif", "MS Shell Dlg", "MS Shell Dlg 2",
    "Microsoft Sans Serif", "Tahoma", "Segoe UI" };

std::string desktop_sans_family()
{
    gchar* setting = nullptr;
    g_object_get(gtk_settings_get_default(), "gtk-font-name", &setting, nullptr);
    std::string family = "Sans";
    if (setting != nullptr) {
        PangoFontDescription* desktop = pango_font_description_from_string(setting);
        const char* name = pango_font_description_get_family(desktop);
        if (name != nullptr && *name != '\0')
            family = name;
        pango_font_description_free(desktop);
        g_free(setting);
    }
    return family;
}

} // namespace

PangoFontDescription* dialog_font(const dialog_template& layout)
{
    std::string family = layout.font_name;
    for (const char* name : windows_dialog_fonts)
        if (g_ascii_strcasecmp(layout.font_name.c_str(), name) == 0)
            family = desktop_sans_family();
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, family.c_str());
    pango_font_description_set_size(font, layout.font_points * PANGO_SCALE);
    return font;
}

dialog_units measure_dialog_units(GtkWidget* window, const PangoFontDescription* font)
{
    PangoLayout* text = gtk_widget_create_pango_layout(
        window, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    pango_layout_set_font_description(text, font);
    int width = 0, height = 0;
    pango_layout_get_pixel_size(text, &width, &height);
    g_object_unref(text);
    // The platform's rounding: the width of the 52 letters over 26, then halved up.
    dialog_units units;
    units.char_width = (width / 26 + 1) / 2;
    units.char_height = height;
    if (units.char_width < 1)
        units.char_width = 1;
    if (units.char_height < 1)
        units.char_height = 1;
    return units;
}

void style_dialog_window(GtkWidget* window, const PangoFontDescription* font)
{
    static GtkCssProvider* provider = nullptr;
    gtk_widget_set_name(window, "sectorsmith-dialog");
    if (provider != nullptr)
        return;
    // The platform's controls hug their text; the desktop theme's padding would not fit
    // a 10-unit button, so the dialog window's controls get a close-fitting look.
    const char* family = pango_font_description_get_family(font);
    double points = static_cast<double>(pango_font_description_get_size(font)) / PANGO_SCALE;
    gchar* css = g_strdup_printf(
        "#sectorsmith-dialog, #sectorsmith-dialog * { font-family: \"%s\"; font-size: %gpt; }\n"
        "#sectorsmith-dialog button { padding: 0 2px; min-height: 0; min-width: 0; }\n"
        "#sectorsmith-dialog button.default { border-color: #2e3436;"
        " box-shadow: inset 0 0 0 1px #2e3436; }\n"
        "#sectorsmith-dialog entry { padding: 0 2px; min-height: 0; min-width: 0; }\n"
        "#sectorsmith-dialog radiobutton { padding: 0; min-height: 0; }\n"
        "#sectorsmith-dialog radiobutton radio { min-width: 11px; min-height: 11px;"
        " margin: 0 3px 0 0; }\n"
        "#sectorsmith-dialog treeview { padding: 0; }\n",
        family ? family : "Sans", points);
    provider = gtk_css_provider_new();
    GError* error = nullptr;
    if (!gtk_css_provider_load_from_data(provider, css, -1, &error)) {
        g_printerr("sectorsmith: dialog style not applied: %s\n", error->message);
        g_error_free(error);
    }
    g_free(css);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(),
        GTK_STYLE_PROVIDER(provider), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}
