// The Create PPF job: one patch from the insert in the dialog or from the whole list.
#pragma once

#include "ui/platform.h"

// Builds the patch at patch_path (".ppf" is added when the name has no dot): from
// current_insert when the insert list is empty, otherwise from every entry in order.
// Every outcome is shown over owner; a failed build leaves the earlier file at the
// path as it was.
void build_patch(HWND owner);
