// What apply and undo share: their options, the journal an unfinished run left beside the
// image, the new file for -o, and the words for every outcome of the engine.
#pragma once

#include <string>

#include "patch/apply.h"
#include "ui/console/option_reader.h"

// Rolls back what an apply in place left unfinished on image, and says so. False after
// telling why the image must not be used yet: a journal that is not the image's, one in
// use, or one that cannot be applied.
bool take_back_unfinished_apply(const std::string& image);

// The whole of apply PATCH IMAGE or undo PATCH IMAGE; gives the exit status.
int run_apply_command(command_call& call, apply_direction direction);
