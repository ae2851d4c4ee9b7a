// What the command line adds to the dialog's messages: the whole path looked for and the
// system's reason, or where an insert would land and the limit it passes.
#pragma once

#include <string>

#include "patch/build.h"

// Has the console follow the dialog's texts with these details. build, while not null,
// is the build under way, run from the patch's folder: its layout and image give the
// limits an insert must keep to.
void explain_messages(const build_options* build);
