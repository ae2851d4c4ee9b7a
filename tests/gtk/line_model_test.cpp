// The list box's line model read through GTK's own tree model calls, as a tree view reads
// it, and the changes it tells a view about. No display is needed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/gtk/line_model.h"

namespace {

// Each test gets a new model, and SetUp connects handlers that note the row of each insertion and
// deletion signal. The tests change the model through the line_model functions and read it back
// mostly through GTK's interface, with walked giving all lines at once. What the model holds and
// what it has told its views can thus be checked apart from each other.
struct LineModel : ::testing::Test {
    GtkTreeModel* model = line_model_new();
    std::vector<int> inserted; // row of each row-inserted, in order
    std::vector<int> deleted; // row of each row-deleted

    void SetUp() override
    {
        g_signal_connect(model, "row-inserted", G_CALLBACK(on_inserted), this);
        g_signal_connect(model, "row-deleted", G_CALLBACK(on_deleted), this);
    }
    // Gives up the reference line_model_new returned.
    void TearDown() override { g_object_unref(model); }

    // Static, because GTK calls a plain function: the fixture comes back as the last argument, as
    // given to g_signal_connect. The path belongs to the caller and is not freed here. In a flat
    // list its first index is the row.
    static void on_inserted(GtkTreeModel*, GtkTreePath* path, GtkTreeIter*, gpointer self)
    {
        static_cast<LineModel*>(self)->inserted.push_back(gtk_tree_path_get_indices(path)[0]);
    }
    // This signal passes no iterator, so its handler takes one argument fewer than the one for
    // insertions.
    static void on_deleted(GtkTreeModel*, GtkTreePath* path, gpointer self)
    {
        static_cast<LineModel*>(self)->deleted.push_back(gtk_tree_path_get_indices(path)[0]);
    }

    // Every line, walked from the first with iter_next, as a view builds its rows.
    std::vector<std::string> walked()
    {
        std::vector<std::string> lines;
        GtkTreeIter at;
        for (bool more = gtk_tree_model_get_iter_first(model, &at); more;
             more = gtk_tree_model_iter_next(model, &at)) {
            // gtk_tree_model_get hands out a copy of the string, which is freed below once it is
            // in lines. The -1 ends the list of columns.
            gchar* text = nullptr;
            gtk_tree_model_get(model, &at, 0, &text, -1);
            // A null text is made visible as "(null)", since a std::string cannot be made from a
            // null pointer.
            lines.push_back(text != nullptr ? text : "(null)");
            g_free(text);
        }
        return lines;
    }
};

TEST_F(LineModel, LinesComeBackInOrderThroughTheTreeModelCalls)
{
    // Masked, so the model may set other flags as well.
    EXPECT_EQ(gtk_tree_model_get_flags(model) & GTK_TREE_MODEL_LIST_ONLY, GTK_TREE_MODEL_LIST_ONLY);
    EXPECT_EQ(gtk_tree_model_get_n_columns(model), 1);
    EXPECT_EQ(gtk_tree_model_get_column_type(model, 0), G_TYPE_STRING);
    GtkTreeIter at;
    EXPECT_FALSE(gtk_tree_model_get_iter_first(model, &at));

    // An ordinary line, an empty one, one with a two-byte UTF-8 character and one of 300
    // characters.
    const std::vector<std::string> lines
        = { "a.bin - Mode 1 - 0x10", "", "caf\xc3\xa9.tim", std::string(300, 'x') };
    for (const std::string& line : lines)
        line_model_append(model, line.c_str(), true);
    EXPECT_EQ(walked(), lines);
    EXPECT_EQ(inserted, (std::vector<int> { 0, 1, 2, 3 }));
    EXPECT_EQ(gtk_tree_model_iter_n_children(model, nullptr), 4);
    EXPECT_EQ(line_model_count(model), 4);

    // A path leads to its row and back; there is nothing past the end, nor below a row.
    ASSERT_TRUE(gtk_tree_model_iter_nth_child(model, &at, nullptr, 2));
    // The path is newly made for the caller and has to be freed, like those made further down.
    GtkTreePath* path = gtk_tree_model_get_path(model, &at);
    EXPECT_EQ(gtk_tree_path_get_indices(path)[0], 2);
    GtkTreeIter again;
    ASSERT_TRUE(gtk_tree_model_get_iter(model, &again, path));
    gtk_tree_path_free(path);
    EXPECT_STREQ(line_model_text(model, 2), lines[2].c_str());
    EXPECT_TRUE(gtk_tree_model_iter_previous(model, &again));
    EXPECT_STREQ(line_model_text(model, 1), "");
    // The iterator at still stands on row 2. A row of a flat list has no children, however they
    // are asked for.
    EXPECT_FALSE(gtk_tree_model_iter_has_child(model, &at));
    EXPECT_EQ(gtk_tree_model_iter_n_children(model, &at), 0);
    GtkTreeIter child;
    EXPECT_FALSE(gtk_tree_model_iter_children(model, &child, &at));
    // Four lines have rows 0 to 3, so 4 is the first one past the end.
    EXPECT_FALSE(gtk_tree_model_iter_nth_child(model, &child, nullptr, 4));
    EXPECT_FALSE(gtk_tree_model_iter_nth_child(model, &child, nullptr, -1));
    EXPECT_EQ(line_model_text(model, 4), nullptr);
    path = gtk_tree_path_new_from_indices(4, -1);
    EXPECT_FALSE(gtk_tree_model_get_iter(model, &child, path));
    gtk_tree_path_free(path);
    // The path 0:0 means the first child of the first row. It must be refused although row 0
    // exists.
    path = gtk_tree_path_new_from_indices(0, 0, -1);
    EXPECT_FALSE(gtk_tree_model_get_iter(model, &child, path));
    gtk_tree_path_free(path);
}

TEST_F(LineModel, LinesAddedUnseenTellNoView)
{
    for (int i = 0; i < 1000; ++i)
        line_model_append(model, std::to_string(i).c_str(), false);
    EXPECT_TRUE(inserted.empty());
    EXPECT_EQ(line_model_count(model), 1000);
    EXPECT_STREQ(line_model_text(model, 999), "999");
    line_model_append(model, "seen", true);
    // The unseen lines count all the same, so the first one announced is row 1000 and not row 0.
    EXPECT_EQ(inserted, (std::vector<int> { 1000 }));
}

TEST_F(LineModel, RemovalTakesTheRowAtItsIndexAndTellsTheViews)
{
    // The first row, one in the middle and the last of four.
    struct {
        int index;
        std::vector<std::string> left;
    } cases[] = {
        { 0, { "b", "c", "d" } },
        { 2, { "a", "b", "d" } },
        { 3, { "a", "b", "c" } },
    };
    for (const auto& c : cases) {
        line_model_clear(model);
        // Emptied after the model, so that a deletion told while clearing does not count for the
        // case.
        deleted.clear();
        for (const char* line : { "a", "b", "c", "d" })
            line_model_append(model, line, false);
        GtkTreeIter before;
        ASSERT_TRUE(gtk_tree_model_get_iter_first(model, &before));
        EXPECT_TRUE(line_model_remove(model, c.index));
        EXPECT_EQ(walked(), c.left) << "removing " << c.index;
        EXPECT_EQ(deleted, (std::vector<int> { c.index }));
        // An iterator made before the removal leads nowhere.
        EXPECT_FALSE(gtk_tree_model_iter_next(model, &before));
    }
    // The last case left three lines, so 3 is one past the end. Neither refused call may send a
    // signal, and deleted still holds only the 3 from that case.
    EXPECT_FALSE(line_model_remove(model, 3));
    EXPECT_FALSE(line_model_remove(model, -1));
    EXPECT_EQ(deleted, (std::vector<int> { 3 }));
}

TEST_F(LineModel, ClearEmptiesTheListAndItFillsAgain)
{
    for (const char* line : { "one", "two" })
        line_model_append(model, line, true);
    line_model_clear(model);
    EXPECT_EQ(line_model_count(model), 0);
    EXPECT_TRUE(walked().empty());
    EXPECT_EQ(line_model_text(model, 0), nullptr);
    line_model_append(model, "three", true);
    EXPECT_EQ(walked(), (std::vector<std::string> { "three" }));
    // Rows are counted from 0 again after a clear.
    EXPECT_EQ(inserted, (std::vector<int> { 0, 1, 0 }));
}

} // namespace
