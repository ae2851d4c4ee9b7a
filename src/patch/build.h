// The Create PPF job: one patch from the insert in the dialog or from the whole list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "patch/header.h"
#include "platform/platform.h"

// A few bytes a build also places, after every insert, in the user data of one sector of
// the image: the size field of the directory record of a file that an insert replaces.
struct sector_edit {
    int64_t sector = -1; // none
    size_t offset = 0; // into the sector's user data
    unsigned char bytes[8] = {};
    size_t size = 0;
    // The list entry (from 0) whose file the record describes: an entry left out leaves
    // its record alone. -1 in a single-file build.
    int64_t entry = -1;
};

// What a build needs beyond the dialog's state; the dialog builds with none of it.
struct build_options {
    // The patch goes to this stream (standard output), which the build always closes,
    // instead of to patch_path, which then only names it in messages.
    FILE* stream = nullptr;
    bool add_extension = true; // ".ppf" is added to a patch_path without any '.'
    // The image the patch is for: the header carries its size and check block, every
    // byte must land inside it, and touched raw data sectors get their EDC and ECC.
    const char* image_path = nullptr;
    patch_format format = PATCH_PPF2;
    bool undo = false; // PPF 3.0 with an image: each record carries the bytes it replaces
    // An insert that names a folder, FIFO, socket or device says so, where the dialog
    // says "not found" of anything it cannot open as a file.
    bool names_non_files = false;
    std::vector<sector_edit> edits; // placed in order, once every insert is
    // The list entries (from 0; -1 in a single-file build), in increasing order, whose file
    // is an XA stream: sectors of 2336 bytes (subheader, data, check data), each replacing
    // bytes 16 to 2351 of one raw sector of the image from the entry's BIN sector on.
    std::vector<int64_t> xa_streams;
    // Sectors of the image before the sector 0 that sector positions and edits count
    // from: a cue sheet's data track lies after its pregap in its BIN file.
    int64_t first_sector = 0;
    // The trailer's text from this file, with no question asked, in place of a
    // file_id.diz in the current directory; nullptr for that.
    const char* diz_path = nullptr;
};

// Builds the patch at patch_path (".ppf" is added when the name has no dot, unless the
// options say not to) or to the options' stream: from
// current_insert when the insert list is empty, otherwise from every entry in order.
// Every outcome is shown over owner; a failed build leaves the earlier file at the
// path as it was.
void build_patch(HWND owner, const build_options& options = build_options {});
