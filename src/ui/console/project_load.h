// A project read into the insert list, as the dialog's Load Project reads it.
#pragma once

#include <string>

// Loads the project at path; false when the load told of a fault, or the file is not a
// project at all.
bool load_into_list(const std::string& path);
