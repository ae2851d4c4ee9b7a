// The lines of a list box as its tree view reads them: one text column, kept as one
// block of text and an index into it, so that a million lines are quick to add and small
// to keep. Rows are known by their position only; every change tells the views, unless
// the caller says that none is attached.
#pragma once

#include <gtk/gtk.h>

GtkTreeModel* line_model_new();
int line_model_count(GtkTreeModel* model);
// The line at index, nullptr past the end.
const char* line_model_text(GtkTreeModel* model, int index);
// Adds a line (UTF-8) at the end; tell_views false only while no view shows the model.
void line_model_append(GtkTreeModel* model, const char* text, bool tell_views);
// False when there is no line at index.
bool line_model_remove(GtkTreeModel* model, int index);
// Every line gone at once, telling no view: for a model no view shows.
void line_model_clear(GtkTreeModel* model);
