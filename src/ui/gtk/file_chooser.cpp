// GetOpenFileNameA and GetSaveFileNameA: GTK's own open and save choosers with the
// record's filter pairs; an accepted path lands in the caller's buffer and, as on the
// platform, the current directory moves to its folder.
#include <fnmatch.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "ui/gtk/dialog_state.h"

namespace {

// Patterns match as on the platform: without regard to case, and "*.*" matches every
// name, with or without a dot.
gboolean matches_patterns(const GtkFileFilterInfo* info, gpointer data)
{
    const char* name = info->display_name;
    if (name == nullptr)
        return FALSE;
    std::string patterns = static_cast<const char*>(data);
    size_t start = 0;
    while (start <= patterns.size()) {
        size_t end = patterns.find(';', start);
        if (end == std::string::npos)
            end = patterns.size();
        std::string pattern = patterns.substr(start, end - start);
        if (pattern == "*.*" || pattern == "*" || fnmatch(pattern.c_str(), name, FNM_CASEFOLD) == 0)
            return TRUE;
        start = end + 1;
    }
    return FALSE;
}

// lpstrFilter: description and pattern pairs, each zero-terminated, then one more zero.
void add_filters(GtkFileChooser* chooser, const char* filter)
{
    if (filter == nullptr)
        return;
    while (*filter != '\0') {
        const char* description = filter;
        const char* patterns = description + std::strlen(description) + 1;
        if (*patterns == '\0')
            break;
        GtkFileFilter* choice = gtk_file_filter_new();
        gtk_file_filter_set_name(choice, display_text(description).c_str());
        gtk_file_filter_add_custom(
            choice, GTK_FILE_FILTER_DISPLAY_NAME, matches_patterns, g_strdup(patterns), g_free);
        gtk_file_chooser_add_filter(chooser, choice);
        filter = patterns + std::strlen(patterns) + 1;
    }
}

// GTK sizes a first chooser from its font alone, which can overrun a small screen.
void fit_on_screen(GtkWidget* chooser, gpointer)
{
    GdkRectangle area { 0, 0, 1024, 768 };
    GdkMonitor* monitor = gdk_display_get_primary_monitor(gtk_widget_get_display(chooser));
    if (monitor != nullptr)
        gdk_monitor_get_workarea(monitor, &area);
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(chooser), &width, &height);
    if (width > area.width * 4 / 5 || height > area.height * 4 / 5) {
        width = std::min(width, area.width * 4 / 5);
        height = std::min(height, area.height * 4 / 5);
        gtk_window_resize(GTK_WINDOW(chooser), width, height);
        gtk_window_move(GTK_WINDOW(chooser), area.x + (area.width - width) / 2,
            area.y + (area.height - height) / 2);
    }
}

BOOL run_chooser(LPOPENFILENAMEA record, bool save)
{
    if (record == nullptr || record->lpstrFile == nullptr || record->nMaxFile == 0)
        return FALSE;
    record->lpstrFile[0] = '\0';
    if (!gtk_ready())
        return FALSE;

    GtkWindow* parent = owner_window(record->hwndOwner);
    const char* title = record->lpstrTitle != nullptr ? record->lpstrTitle
        : save                                        ? "Save As"
                                                      : "Open";
    GtkWidget* chooser = gtk_file_chooser_dialog_new(display_text(title).c_str(), parent,
        save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
        GTK_RESPONSE_CANCEL, save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    gtk_window_set_modal(GTK_WINDOW(chooser), TRUE);
    g_signal_connect(chooser, "map", G_CALLBACK(fit_on_screen), nullptr);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), TRUE);
    add_filters(GTK_FILE_CHOOSER(chooser), record->lpstrFilter);
    // With no folder named, the platform starts in the current directory.
    const char* folder = record->lpstrInitialDir;
    gchar* current = g_get_current_dir();
    gtk_file_chooser_set_current_folder(
        GTK_FILE_CHOOSER(chooser), folder != nullptr ? folder : current);
    g_free(current);

    gchar* path = nullptr;
    begin_user_wait();
    if (gtk_dialog_run(GTK_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT)
        path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
    gtk_widget_destroy(chooser);
    end_user_wait();
    if (path == nullptr)
        return FALSE;

    size_t length = std::strlen(path);
    size_t room = record->nMaxFile - 1;
    if (length > room) {
        // Not cut short: a shortened path would name some other file.
        std::string text = "The path is too long (" + std::to_string(length)
            + " characters, at most " + std::to_string(room) + "):\n" + path;
        MessageBoxA(record->hwndOwner, text.c_str(), "sectorsmith", MB_ICONERROR | MB_OK);
        g_free(path);
        return FALSE;
    }
    std::memcpy(record->lpstrFile, path, length + 1);
    gchar* folder_of_path = g_path_get_dirname(path);
    if (chdir(folder_of_path) != 0) {
        // The file was just chosen in that folder; should it have gone meanwhile, the
        // path itself is still right, only bare names would miss it.
    }
    g_free(folder_of_path);
    g_free(path);
    return TRUE;
}

} // namespace

BOOL WINAPI GetOpenFileNameA(LPOPENFILENAMEA chooser)
{
    return run_chooser(chooser, false);
}

BOOL WINAPI GetSaveFileNameA(LPOPENFILENAMEA chooser)
{
    return run_chooser(chooser, true);
}
