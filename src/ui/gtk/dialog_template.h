// Dialog templates as the GTK window builds them: read from the resource script at
// build time, so the window and the Windows build share one description.
#pragma once

#include <string>
#include <vector>

enum control_kind {
    CONTROL_PUSH_BUTTON,
    CONTROL_DEFAULT_BUTTON,
    CONTROL_GROUP_BOX,
    CONTROL_AUTO_RADIO,
    CONTROL_STATIC_TEXT,
    CONTROL_EDIT,
    CONTROL_LIST_BOX,
};

// Positions and sizes are in dialog units, as the script gives them.
struct dialog_control {
    std::string text;
    int id;
    control_kind kind;
    bool tab_stop;
    bool group; // begins a group (WS_GROUP): radio buttons are grouped up to the next one
    bool vertical_scroll; // WS_VSCROLL: a list box shows a scroll bar when its lines overflow
    int x, y, width, height;
};

struct dialog_template {
    int id;
    std::string caption;
    std::string font_name;
    int font_points;
    int x, y, width, height;
    std::vector<dialog_control> controls;
};

// Reads every DIALOG of a resource script. Names used as ids or numbers must be
// #defined in defines_text. Returns false and sets error ("line N: why") on anything
// it does not know, so a template the window cannot build fails the build.
bool read_dialog_templates(const std::string& script_text, const std::string& defines_text,
    std::vector<dialog_template>& templates, std::string& error);

// The templates compiled into the program; nullptr for an unknown id.
const dialog_template* find_dialog_template(int id);
