// The resource-script reader behind the Linux window: what it takes from a template,
// and the scripts it refuses so that the build stops instead of the window misdrawing.
#include <gtest/gtest.h>

#include "ui/gtk/dialog_template.h"

namespace {

const char* const ids = "#pragma once\n"
                        "#define IDD_TEST 7\n"
                        "#define IDC_GO 1006   \n"
                        "#define IDC_NAME 1000\n"
                        "#define MACRO(x) (x)\n"
                        "#ifndef IDC_STATIC\n"
                        "#define IDC_STATIC (-1)\n"
                        "#endif\n";

// The script mixes forms that must all read alike: a line ending in \r\n, a STYLE and a CONTROL
// carried on to the next line, ids by name, in decimal and in hexadecimal, and a comment and an
// #include to pass over.
TEST(DialogTemplate, ReadsDialogAndControlsInOrder)
{
    const char* script
        = "// comment\n"
          "#include <windows.h>\n"
          "IDD_TEST DIALOG 50, 60, 199, 172\r\n"
          "STYLE DS_SETFONT | DS_MODALFRAME |\n"
          "      WS_CAPTION | WS_SYSMENU\n"
          "CAPTION \"say \"\"hi\"\"\"\n"
          "FONT 8, \"MS Sans Serif\"\n"
          "BEGIN\n"
          "    CONTROL \"&Go\", IDC_GO, \"Button\", BS_DEFPUSHBUTTON | WS_TABSTOP, 90, 75, 50, 14\n"
          "    CONTROL \"Label\", IDC_STATIC, \"Static\", SS_LEFT | WS_GROUP, 5, 0, 80, 8\n"
          "    CONTROL \"\", IDC_NAME, \"Edit\", ES_LEFT | ES_AUTOHSCROLL | WS_BORDER | "
          "WS_TABSTOP,\n"
          "            5, 10, 190, 12\n"
          "    CONTROL \"One\", 42, \"Button\", BS_AUTORADIOBUTTON | WS_CHILD, 10, 60, 70, 8\n"
          "    CONTROL \"Box\", -1, \"Button\", BS_GROUPBOX, 5, 50, 80, 40\n"
          "    CONTROL \"\", 0x3f3, \"ListBox\", LBS_NOTIFY | WS_VSCROLL, 5, 95, 135, 70\n"
          "    CONTROL \"\", 0x3f4, \"ListBox\", LBS_NOTIFY, 5, 95, 135, 70\n"
          "    CONTROL \"Plain\", 3, \"Button\", WS_TABSTOP, 1, 2, 3, 4\n"
          "END\n";
    std::vector<dialog_template> templates;
    std::string error;
    // Asserted, like the count below, because templates[0] is read next.
    ASSERT_TRUE(read_dialog_templates(script, ids, templates, error)) << error;
    ASSERT_EQ(templates.size(), 1u);
    const dialog_template& d = templates[0];
    EXPECT_EQ(d.id, 7);
    // A doubled quote inside a string stands for one quote character.
    EXPECT_EQ(d.caption, "say \"hi\"");
    EXPECT_EQ(d.font_name, "MS Sans Serif");
    EXPECT_EQ(d.font_points, 8);
    EXPECT_EQ((std::vector<int> { d.x, d.y, d.width, d.height }),
        (std::vector<int> { 50, 60, 199, 172 }));

    // One row for each CONTROL, in the script's order. The three flags mirror WS_TABSTOP, WS_GROUP
    // and WS_VSCROLL in its style.
    struct expected {
        const char* text;
        int id;
        control_kind kind;
        bool tab_stop, group, vertical_scroll;
        int x, y, width, height;
    };
    // "Label" gets -1 through IDC_STATIC, defined as (-1), and "Box" by writing -1 itself. "Plain"
    // names no button style and still must become a push button. The two list boxes share class
    // and place and differ in their id and WS_VSCROLL, so the flag must follow the style and not
    // the class.
    const expected controls[] = {
        { "&Go", 1006, CONTROL_DEFAULT_BUTTON, true, false, false, 90, 75, 50, 14 },
        { "Label", -1, CONTROL_STATIC_TEXT, false, true, false, 5, 0, 80, 8 },
        { "", 1000, CONTROL_EDIT, true, false, false, 5, 10, 190, 12 },
        { "One", 42, CONTROL_AUTO_RADIO, false, false, false, 10, 60, 70, 8 },
        { "Box", -1, CONTROL_GROUP_BOX, false, false, false, 5, 50, 80, 40 },
        { "", 0x3f3, CONTROL_LIST_BOX, false, false, true, 5, 95, 135, 70 },
        { "", 0x3f4, CONTROL_LIST_BOX, false, false, false, 5, 95, 135, 70 },
        { "Plain", 3, CONTROL_PUSH_BUTTON, true, false, false, 1, 2, 3, 4 },
    };
    // Stops the test on a different count, as the loop indexes both lists.
    ASSERT_EQ(d.controls.size(), std::size(controls));
    for (size_t i = 0; i < std::size(controls); ++i) {
        const dialog_control& got = d.controls[i];
        const expected& want = controls[i];
        // Adds the row's index to each failure below, which would otherwise not tell which control
        // it was about.
        SCOPED_TRACE(i);
        EXPECT_EQ(got.text, want.text);
        EXPECT_EQ(got.id, want.id);
        EXPECT_EQ(got.kind, want.kind);
        EXPECT_EQ(got.tab_stop, want.tab_stop);
        EXPECT_EQ(got.group, want.group);
        EXPECT_EQ(got.vertical_scroll, want.vertical_scroll);
        EXPECT_EQ((std::vector<int> { got.x, got.y, got.width, got.height }),
            (std::vector<int> { want.x, want.y, want.width, want.height }));
    }
}

TEST(DialogTemplate, RefusesWhatTheWindowCannotBuild)
{
    const std::string head = "IDD_TEST DIALOG 0, 0, 10, 10\nFONT 8, \"MS Sans Serif\"\nBEGIN\n";
    struct refusal {
        std::string script;
        const char* reason; // part of the message, with the line it names
    };
    const refusal cases[] = {
        { head + "CONTROL \"x\", IDC_NOPE, \"Button\", BS_PUSHBUTTON, 1, 2, 3, 4\nEND\n",
            "line 4: IDC_NOPE is not defined" },
        { head + "CONTROL \"x\", 1, \"Button\", BS_OWNERDRAW, 1, 2, 3, 4\nEND\n",
            "line 4: style BS_OWNERDRAW is not built" },
        { head + "CONTROL \"x\", 1, \"Static\", BS_PUSHBUTTON, 1, 2, 3, 4\nEND\n",
            "line 4: style BS_PUSHBUTTON does not belong to a Static" },
        { head + "CONTROL \"x\", 1, \"Edit\", ES_LEFT | WS_VSCROLL, 1, 2, 3, 4\nEND\n",
            "line 4: style WS_VSCROLL does not belong to" },
        { head + "CONTROL \"x\", 1, \"ComboBox\", WS_TABSTOP, 1, 2, 3, 4\nEND\n",
            "line 4: control class \"ComboBox\" is not built" },
        { head + "PUSHBUTTON \"x\", 1, 1, 2, 3, 4\nEND\n",
            "line 4: statement PUSHBUTTON is not built" },
        { head + "CONTROL \"x\", 1, \"Button\", BS_PUSHBUTTON, 1, 2, 3\nEND\n",
            "line 4: expected ','" },
        { head + "CONTROL \"x, 1, \"Button\", BS_PUSHBUTTON, 1, 2, 3, 4\nEND\n", "line 4: " },
        { head + "CONTROL \"x\", 1, \"Button\", BS_PUSHBUTTON, 1, 2, 3, 4, 5\nEND\n",
            "line 4: unexpected ','" },
        { "IDD_TEST DIALOG 0, 0, 10, 10\nSTYLE WS_THICKFRAME\n",
            "line 2: dialog style WS_THICKFRAME" },
        { "IDD_TEST DIALOG 0, 0, 10, 10\nBEGIN\nEND\n", "line 3: the dialog names no FONT" },
        { head, "the last DIALOG has no END" },
        { "1 ICON \"x.ico\"\n", "line 1: expected a DIALOG statement" },
    };
    for (const refusal& c : cases) {
        // New for each case, so that an error left by an earlier script cannot satisfy this one.
        std::vector<dialog_template> templates;
        std::string error;
        EXPECT_FALSE(read_dialog_templates(c.script, ids, templates, error)) << c.script;
        // Looks for the reason anywhere in the message, which may say more, and prints the script
        // when it is not found.
        EXPECT_NE(error.find(c.reason), std::string::npos) << "error: " << error << "\nscript:\n"
                                                           << c.script;
    }
}

} // namespace
