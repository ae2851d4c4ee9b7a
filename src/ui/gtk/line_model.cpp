// The list box's lines as a GtkTreeModel of our own. GTK's list store spends a node of
// its sequence, a cell and a copy of the text on each row, and a signal on each insert;
// a loaded project's million lines are here one block of text and one offset each.
#include "ui/gtk/line_model.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

struct line_block {
    std::string text; // every line with its terminating zero, in the order added
    std::vector<size_t> starts; // where each line begins in text, in list order
    int stamp = 1; // iterators carry it; a removal makes the ones made before invalid
};

} // namespace

struct LineModel {
    GObject parent;
    line_block* lines;
};

struct LineModelClass {
    GObjectClass parent_class;
};

static void line_model_tree_model_init(GtkTreeModelIface* iface);

G_DEFINE_TYPE_WITH_CODE(LineModel, line_model, G_TYPE_OBJECT,
    G_IMPLEMENT_INTERFACE(GTK_TYPE_TREE_MODEL, line_model_tree_model_init))

namespace {

line_block& block_of(GtkTreeModel* model)
{
    return *reinterpret_cast<LineModel*>(model)->lines;
}

// The row an iterator stands for, -1 when it was made before a removal.
int row_of(GtkTreeModel* model, const GtkTreeIter* iter)
{
    return iter->stamp == block_of(model).stamp ? GPOINTER_TO_INT(iter->user_data) : -1;
}

gboolean set_row(GtkTreeModel* model, GtkTreeIter* iter, int row)
{
    line_block& lines = block_of(model);
    if (row < 0 || static_cast<size_t>(row) >= lines.starts.size()) {
        iter->stamp = 0;
        return FALSE;
    }
    iter->stamp = lines.stamp;
    iter->user_data = GINT_TO_POINTER(row);
    iter->user_data2 = nullptr;
    iter->user_data3 = nullptr;
    return TRUE;
}

GtkTreeModelFlags get_flags(GtkTreeModel*)
{
    return GTK_TREE_MODEL_LIST_ONLY;
}

gint get_n_columns(GtkTreeModel*)
{
    return 1;
}

GType get_column_type(GtkTreeModel*, gint)
{
    return G_TYPE_STRING;
}

gboolean get_iter(GtkTreeModel* model, GtkTreeIter* iter, GtkTreePath* path)
{
    if (gtk_tree_path_get_depth(path) != 1)
        return FALSE;
    return set_row(model, iter, gtk_tree_path_get_indices(path)[0]);
}

GtkTreePath* get_path(GtkTreeModel* model, GtkTreeIter* iter)
{
    int row = row_of(model, iter);
    return row >= 0 ? gtk_tree_path_new_from_indices(row, -1) : nullptr;
}

void get_value(GtkTreeModel* model, GtkTreeIter* iter, gint, GValue* value)
{
    g_value_init(value, G_TYPE_STRING);
    // The text stays where it is until the model changes, and whoever keeps a value
    // copies it before that.
    g_value_set_static_string(value, line_model_text(model, row_of(model, iter)));
}

gboolean iter_next(GtkTreeModel* model, GtkTreeIter* iter)
{
    int row = row_of(model, iter);
    return set_row(model, iter, row >= 0 ? row + 1 : -1);
}

gboolean iter_previous(GtkTreeModel* model, GtkTreeIter* iter)
{
    int row = row_of(model, iter);
    return set_row(model, iter, row >= 0 ? row - 1 : -1);
}

gboolean iter_nth_child(GtkTreeModel* model, GtkTreeIter* iter, GtkTreeIter* parent, gint n)
{
    if (parent != nullptr) {
        iter->stamp = 0;
        return FALSE;
    }
    return set_row(model, iter, n);
}

gboolean iter_children(GtkTreeModel* model, GtkTreeIter* iter, GtkTreeIter* parent)
{
    return iter_nth_child(model, iter, parent, 0);
}

gboolean iter_has_child(GtkTreeModel*, GtkTreeIter*)
{
    return FALSE;
}

gint iter_n_children(GtkTreeModel* model, GtkTreeIter* iter)
{
    return iter == nullptr ? line_model_count(model) : 0;
}

gboolean iter_parent(GtkTreeModel*, GtkTreeIter* iter, GtkTreeIter*)
{
    iter->stamp = 0;
    return FALSE;
}

void line_model_finalize(GObject* object)
{
    delete reinterpret_cast<LineModel*>(object)->lines;
    G_OBJECT_CLASS(line_model_parent_class)->finalize(object);
}

} // namespace

static void line_model_tree_model_init(GtkTreeModelIface* iface)
{
    iface->get_flags = get_flags;
    iface->get_n_columns = get_n_columns;
    iface->get_column_type = get_column_type;
    iface->get_iter = get_iter;
    iface->get_path = get_path;
    iface->get_value = get_value;
    iface->iter_next = iter_next;
    iface->iter_previous = iter_previous;
    iface->iter_children = iter_children;
    iface->iter_has_child = iter_has_child;
    iface->iter_n_children = iter_n_children;
    iface->iter_nth_child = iter_nth_child;
    iface->iter_parent = iter_parent;
}

static void line_model_class_init(LineModelClass* type)
{
    G_OBJECT_CLASS(type)->finalize = line_model_finalize;
}

static void line_model_init(LineModel* model)
{
    model->lines = new line_block;
}

GtkTreeModel* line_model_new()
{
    return GTK_TREE_MODEL(g_object_new(line_model_get_type(), nullptr));
}

int line_model_count(GtkTreeModel* model)
{
    return static_cast<int>(block_of(model).starts.size());
}

const char* line_model_text(GtkTreeModel* model, int index)
{
    line_block& lines = block_of(model);
    if (index < 0 || static_cast<size_t>(index) >= lines.starts.size())
        return nullptr;
    return lines.text.data() + lines.starts[index];
}

void line_model_append(GtkTreeModel* model, const char* text, bool tell_views)
{
    line_block& lines = block_of(model);
    lines.starts.push_back(lines.text.size());
    lines.text.append(text, std::strlen(text) + 1);
    if (!tell_views)
        return;
    // Iterators stay valid across an insert at the end: the stamp is kept.
    GtkTreeIter iter;
    set_row(model, &iter, line_model_count(model) - 1);
    GtkTreePath* path = gtk_tree_path_new_from_indices(line_model_count(model) - 1, -1);
    gtk_tree_model_row_inserted(model, path, &iter);
    gtk_tree_path_free(path);
}

bool line_model_remove(GtkTreeModel* model, int index)
{
    line_block& lines = block_of(model);
    if (index < 0 || static_cast<size_t>(index) >= lines.starts.size())
        return false;
    // The line's text stays in the block until the list is emptied: lines are removed
    // one by one by hand, and a whole list is emptied before it is filled again.
    lines.starts.erase(lines.starts.begin() + index);
    if (++lines.stamp == 0)
        lines.stamp = 1;
    GtkTreePath* path = gtk_tree_path_new_from_indices(index, -1);
    gtk_tree_model_row_deleted(model, path);
    gtk_tree_path_free(path);
    return true;
}

void line_model_clear(GtkTreeModel* model)
{
    line_block& lines = block_of(model);
    // Swapped out, not cleared: a million lines' memory goes back at once.
    std::string().swap(lines.text);
    std::vector<size_t>().swap(lines.starts);
    if (++lines.stamp == 0)
        lines.stamp = 1;
}
