// Project files (*.ppj, "ppj10"): an insert list and its patch description, kept
// between runs.
#pragma once

#include "platform/platform.h"

// Writes the list and patch_description to path, beside it first and then in its place.
// Tells the user of a failure and returns false; the earlier file at path is kept. A
// path that is one of the list's entries is refused before anything is written.
bool save_project(HWND owner, const char* path);

// Appends the entries stored at path to the insert list (which the caller has emptied,
// with its list box) and shows the stored description in the description box. With
// foreign_refused, a file that does not begin with the project magic loads nothing and
// is told as "File %s is not a project!".
void load_project(HWND owner, const char* path, bool foreign_refused = false);
